// geometry/SimpleObjectTest.cpp: deep copies, moves, self-assignment and the material draw of a mesh object.
#include "geometry/SimpleObject.hpp"

#include "geometry/ObjectTestSupport.hpp"

#include <memory>

using namespace FW;

namespace
{

// Tests who owns the mesh through copies, moves and assignments, then what a draw puts on screen.
// The ownership test compares mesh pointers and needs no GL context. The draw test uses its own
// shader pair, because the material uniforms and the extra vertex attributes have to exist in the
// program.
class SimpleObjectGL : public GLTest {};

// The 1e-6 terms keep the normal and texture coordinate attributes in use, since a GLSL compiler
// may drop inputs that do not affect the output. They are too small to change an 8-bit colour.
const char* const s_vertex = R"(#version 330
layout(location = 0) in vec3 positionAttrib;
in vec3 normalAttrib;
in vec4 vcolorAttrib;
in vec2 texCoordAttrib;
out vec4 color;
void main()
{
    gl_Position = vec4(positionAttrib, 1.0);
    color = vcolorAttrib + vec4(normalAttrib, 0.0) * 1e-6 + vec4(texCoordAttrib, 0.0, 0.0) * 1e-6;
}
)";

// The same trick keeps the specular, glossiness and texture switch uniforms active.
const char* const s_fragment = R"(#version 330
uniform vec4 diffuseUniform;
uniform vec3 specularUniform;
uniform float glossiness;
uniform bool useDiffuseTexture;
uniform bool useNormalMap;
in vec4 color;
layout(location = 0) out vec4 outColor;
void main()
{
    outColor = diffuseUniform * color + vec4(specularUniform, glossiness) * 1e-6
             + vec4(float(useDiffuseTexture) + float(useNormalMap)) * 1e-6;
}
)";

// A quad over the left half of clip space, in a blue material.
Mesh<ObjVertex>* makeLeftHalf(void)
{
    // The caller passes this pointer to a SimpleObject and does not delete it.
    Mesh<ObjVertex>* m = new Mesh<ObjVertex>;
    addRect(*m, -1, -1, 0, 1, 0);
    m->material(0).diffuse = Vec4f(0, 0, 1, 1);
    return m;
}

} // namespace

TEST(SimpleObject, CopiesAreDeepAndMovesEmptyTheSource)
{
    SimpleObject a(makeQuad());
    a.transform = makeTranslation(Vec3f(1, 2, 3));

    SimpleObject copy(a);
    ASSERT_NE(nullptr, copy.getMesh());
    EXPECT_NE(a.getMesh(), copy.getMesh()) << "its own mesh";
    EXPECT_EQ(4, copy.getMesh()->numVertices());
    EXPECT_EQ(2, copy.getMesh()->numTriangles());
    EXPECT_EQ(Mat4f(), copy.transform) << "a copy starts at the identity";

    SimpleObject b(nullptr);
    b.transform = makeScale(Vec3f(2.0f));
    b = a;
    EXPECT_NE(a.getMesh(), b.getMesh());
    EXPECT_EQ(2, b.getMesh()->numTriangles());
    EXPECT_EQ(makeScale(Vec3f(2.0f)), b.transform) << "assigning keeps the transform";

    // Comparing the pointer, not just the counts, also catches an assignment that frees the mesh
    // and builds an equal one.
    MeshBase* own = b.getMesh();
    SimpleObject& alias = b;
    b = alias;
    EXPECT_EQ(own, b.getMesh()) << "self-assignment changes nothing";
    EXPECT_EQ(2, b.getMesh()->numTriangles());
    b = std::move(alias);
    EXPECT_EQ(own, b.getMesh()) << "self-move changes nothing";

    SimpleObject moved(std::move(a));
    EXPECT_EQ(nullptr, a.getMesh());
    // The source had a translation, so this shows that a move, like a copy, does not carry the
    // transform along.
    EXPECT_EQ(Mat4f(), moved.transform);
    b = std::move(moved);
    EXPECT_EQ(nullptr, moved.getMesh());
    EXPECT_EQ(4, b.getMesh()->numVertices());
    b = SimpleObject(nullptr);
    EXPECT_EQ(nullptr, b.getMesh());
}

TEST_F(SimpleObjectGL, DrawsWithTheMaterialAndCleansUp)
{
    GLContext::Program prog(s_vertex, s_fragment);
    SimpleObject obj(makeLeftHalf());
    clearTarget(16);
    obj.draw(headlessGLContext(), &prog, Mat4f());
    // Pixel 3 of 16 has its centre at x = -0.56, inside the quad; pixel 12 is at 0.56, where the
    // clear colour must remain.
    EXPECT_EQ(Vec4i(0, 0, 255, 255), readPixel(3, 8));
    EXPECT_EQ(Vec4i(0, 0, 0, 0), readPixel(12, 8));
    expectCleanState("SimpleObject::draw");
    // The texture binding query in expectCleanState sees just the active unit, so that unit must
    // be checked too.
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(GL_TEXTURE0, active);

    // The copy is made after a draw and before the move, so it must work without the GL state or
    // mesh of its source.
    SimpleObject copy(obj);
    SimpleObject taken(std::move(obj));
    clearTarget(16);
    obj.draw(headlessGLContext(), &prog, Mat4f());
    EXPECT_EQ(0, countLitPixels(16)) << "a moved-from object draws nothing";
    copy.draw(headlessGLContext(), &prog, Mat4f());
    // Half of the 16 columns times 16 rows gives 128 lit pixels.
    EXPECT_EQ(16 * 8, countLitPixels(16)) << "the copy draws its own mesh";
    expectCleanState("copy draw");
}
