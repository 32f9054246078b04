// scenes/SceneUniformsTest.cpp: every uniform setter read back from a program that has the name, nothing done where it
// has not, the sampler's unit, the knob count and the ray-march camera's basis.
#include "scenes/core/SceneUniforms.hpp"
#include "PassTestSupport.hpp"
#include "gpu/GLContext.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace FW
{
namespace
{

// Every uniform feeds the output, so the linker keeps them all.
const char* const VertexSource = R"(#version 430
uniform uint u1ui;
uniform float u1f;
uniform vec2 u2f;
uniform ivec2 u2i;
uniform vec3 u3f;
uniform ivec3 u3i;
uniform vec4 u4f;
uniform ivec4 u4i;
uniform mat4 uMat;
uniform vec4 knob1, knob2, knob3, knob4;
uniform vec2 windowSize;
uniform vec3 center, horizontal, vertical, direction;
layout(location = 0) out vec4 sum;
void main()
{
    sum = vec4(float(u1ui) + u1f, u2f + vec2(u2i), 0.0) + vec4(u3f + vec3(u3i), 0.0) + u4f + vec4(u4i)
        + knob1 + knob2 + knob3 + knob4 + vec4(windowSize, 0.0, 0.0)
        + vec4(center + horizontal + vertical + direction, 0.0);
    gl_Position = uMat * vec4(0.0, 0.0, 0.0, 1.0);
}
)";

// Sampling image keeps the sampler active next to the vertex stage's uniforms; a uniform the
// linker dropped would have location -1, and its read-back would show nothing.
const char* const FragmentSource = R"(#version 430
layout(location = 0) in vec4 sum;
uniform sampler2D image;
layout(location = 0) out vec4 color;
void main()
{
    color = sum + texture(image, vec2(0.5));
}
)";

// Googletest makes a new fixture for each test, so each one links its own program and starts with
// its uniforms at zero, as GL sets them on linking. The knob test depends on that.
class SceneUniformsTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        try
        {
            m_prog.reset(new GLContext::Program(VertexSource, FragmentSource, true));
        }
        catch (const GLContext::Program::ShaderCompilationException& e)
        {
            // FAIL returns from setUpGL, so use() below is not reached with a null program.
            FAIL() << e.msg.getPtr();
        }
        // Stays current for the whole test, since glUniform calls act on the current program; the
        // read-backs name theirs by handle.
        m_prog->use();
    }
    void TearDown() override
    {
        // GL only marks a program for deletion while it is current, so it is unbound first, and
        // released before the base class tears down.
        glUseProgram(0);
        m_prog.reset();
        GLTest::TearDown();
    }

    // Gives -1 for a name the program lacks or the linker removed.
    GLint loc(const char* name) const { return glGetUniformLocation(m_prog->getHandle(), name); }
    // The uniform's values, zeros after its last component.
    Vec4f floats(const char* name) const
    {
        // GL writes as many floats as the uniform has, up to 16 for a mat4, so the buffer has room
        // for the largest here although only four are returned.
        F32 v[16] = {};
        ::glGetUniformfv(m_prog->getHandle(), loc(name), v);
        return Vec4f(v[0], v[1], v[2], v[3]);
    }
    Vec4i ints(const char* name) const
    {
        // Four suffice for an ivec4; a sampler fills just the first, with its unit.
        GLint v[4] = {};
        ::glGetUniformiv(m_prog->getHandle(), loc(name), v);
        return Vec4i(v[0], v[1], v[2], v[3]);
    }

    std::unique_ptr<GLContext::Program> m_prog;
};

} // namespace

TEST_F(SceneUniformsTest, EachSetterWritesItsUniformAndMissingNamesAreNoError)
{
    // Above 2147483647, the largest signed 32-bit value, so the upper half of the unsigned range
    // is covered.
    setUniform1ui(m_prog.get(), "u1ui", 4000000000u);
    setUniform1f(m_prog.get(), "u1f", -2.5f);
    setUniform2f(m_prog.get(), "u2f", Vec2f(1.5f, -0.25f));
    setUniform2i(m_prog.get(), "u2i", Vec2i(-7, 8));
    setUniform3f(m_prog.get(), "u3f", Vec3f(1, 2, 3));
    setUniform3i(m_prog.get(), "u3i", Vec3i(-1, -2, -3));
    setUniform4f(m_prog.get(), "u4f", Vec4f(0.5f, 1.5f, 2.5f, 3.5f));
    setUniform4i(m_prog.get(), "u4i", Vec4i(9, -9, 99, -99));
    Mat4f m;
    // Gives -3, -2, 1, 6 and so on up to 222, all different, so a transposed matrix shows: element
    // 1 is -2 but element 4 is 13.
    for (int i = 0; i < 16; i++)
        m.getPtr()[i] = (F32)(i * i) - 3.0f;
    setUniformMat4(m_prog.get(), "uMat", m);
    // Checked before the read-backs, so that an error here comes from the setters and not from a
    // query.
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    GLuint ui = 0;
    ::glGetUniformuiv(m_prog->getHandle(), loc("u1ui"), &ui);
    EXPECT_EQ(4000000000u, ui);
    // Exact comparison is sound, as these values are binary fractions that a float holds without
    // rounding.
    EXPECT_EQ(Vec4f(-2.5f, 0, 0, 0), floats("u1f"));
    EXPECT_EQ(Vec4f(1.5f, -0.25f, 0, 0), floats("u2f"));
    EXPECT_EQ(Vec4i(-7, 8, 0, 0), ints("u2i"));
    EXPECT_EQ(Vec4f(1, 2, 3, 0), floats("u3f"));
    EXPECT_EQ(Vec4i(-1, -2, -3, 0), ints("u3i"));
    EXPECT_EQ(Vec4f(0.5f, 1.5f, 2.5f, 3.5f), floats("u4f"));
    EXPECT_EQ(Vec4i(9, -9, 99, -99), ints("u4i"));
    F32 back[16] = {};
    ::glGetUniformfv(m_prog->getHandle(), loc("uMat"), back);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m.getPtr()[i], back[i]) << "element " << i << ": column-major as Mat4f holds it";

    // A name the program lacks: nothing set, no GL error, the others untouched.
    setUniform1ui(m_prog.get(), "absent", 1u);
    setUniform1f(m_prog.get(), "absent", 1.0f);
    setUniform2f(m_prog.get(), "absent", Vec2f(1.0f));
    setUniform2i(m_prog.get(), "absent", Vec2i(1));
    setUniform3f(m_prog.get(), "absent", Vec3f(1.0f));
    setUniform3i(m_prog.get(), "absent", Vec3i(1));
    setUniform4f(m_prog.get(), "absent", Vec4f(1.0f));
    setUniform4i(m_prog.get(), "absent", Vec4i(1));
    setUniformMat4(m_prog.get(), "absent", Mat4f());
    setSampler(m_prog.get(), "absent", 2, 0);
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    EXPECT_EQ(Vec4f(0.5f, 1.5f, 2.5f, 3.5f), floats("u4f"));
    // Later GL work starts from unit 0, whichever unit the setSampler call above left active.
    glActiveTexture(GL_TEXTURE0);
}

TEST_F(SceneUniformsTest, SamplerTakesTheUnitAndTheUnitTheTextureLeftActive)
{
    GLuint tex = makeFloatTexture(Vec2i(1, 1), [](S32, S32) { return Vec4f(1.0f); });
    setSampler(m_prog.get(), "image", 3, tex);
    // A sampler uniform holds the unit's index, 3, not the enum GL_TEXTURE3 or the texture's name.
    EXPECT_EQ(Vec4i(3, 0, 0, 0), ints("image"));
    EXPECT_EQ(GL_TEXTURE0 + 3, getGLInteger(GL_ACTIVE_TEXTURE));
    // This query answers for the active unit, so it speaks of unit 3 only because the check above
    // holds.
    EXPECT_EQ((GLint)tex, getGLInteger(GL_TEXTURE_BINDING_2D));
    // Unbinds while unit 3 is still active; after the switch to unit 0 it would clear the wrong
    // unit's binding.
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteTextures(1, &tex);
}

TEST_F(SceneUniformsTest, KnobsUpToTheCountAndNoFurther)
{
    Vec4f knobs[10];
    // Each component differs within a knob and between neighbours, as knobs[2] is (2, 2.25, 2.5,
    // 2.75), so a shifted index or swapped component fails.
    for (int i = 0; i < 10; i++)
        knobs[i] = Vec4f((F32)i, (F32)i + 0.25f, (F32)i + 0.5f, (F32)i + 0.75f);
    setKnobUniforms(m_prog.get(), knobs, 3);
    EXPECT_EQ(knobs[0], floats("knob1"));
    EXPECT_EQ(knobs[1], floats("knob2"));
    EXPECT_EQ(knobs[2], floats("knob3"));
    // Still the zero from linking; knobs[3] starts at 3, so a write past the count would show.
    EXPECT_EQ(Vec4f(0.0f), floats("knob4")) << "past the count";
    setKnobUniforms(m_prog.get(), knobs);
    EXPECT_EQ(knobs[3], floats("knob4"));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError()) << "knob5 to knob10 are absent: no error";
}

TEST_F(SceneUniformsTest, CameraBasisFromForwardAndUp)
{
    struct Case
    {
        const char* name;
        Vec3f       forward;
        Vec3f       up;
        Vec3f       horizontal;
        Vec3f       vertical;
    };
    // For the second case, forward x up is (3, 0, 0) x (0, 2, 0) = (0, 0, 6), normalised to (0, 0,
    // 1); that crossed with the unit forward gives (0, 1, 0). In the third the vectors are
    // parallel and their cross product is zero, so zeros are expected. They must really be
    // written, since the second case left other values in the same program.
    const Case cases[] = {
        { "down -z",            Vec3f(0, 0, -1), Vec3f(0, 1, 0),  Vec3f(1, 0, 0),  Vec3f(0, 1, 0) },
        { "unnormalised +x",    Vec3f(3, 0, 0),  Vec3f(0, 2, 0),  Vec3f(0, 0, 1),  Vec3f(0, 1, 0) },
        { "forward along up",   Vec3f(0, 5, 0),  Vec3f(0, 1, 0),  Vec3f(0.0f),     Vec3f(0.0f) },
    };
    for (const Case& c : cases)
    {
        CameraControls camera = testCamera(Vec3f(1, 2, 3), c.forward, 100.0f);
        camera.m_up = c.up;
        setCameraUniforms(m_prog.get(), Vec2i(640, 360), camera);
        EXPECT_EQ(Vec4f(640, 360, 0, 0), floats("windowSize")) << c.name;
        EXPECT_EQ(Vec4f(1, 2, 3, 0), floats("center")) << c.name;
        // In the second case this stays (3, 0, 0), while the two basis vectors have unit length.
        EXPECT_EQ(Vec4f(c.forward, 0.0f), floats("direction")) << c.name << ": the forward vector as given";
        Vec4f h = floats("horizontal"), v = floats("vertical");
        for (int i = 0; i < 3; i++)
        {
            // The tolerance allows for rounding in the normalisation; a NaN from dividing by a
            // zero length would still fail.
            EXPECT_NEAR(c.horizontal[i], h[i], 1e-6f) << c.name << ", horizontal " << i;
            EXPECT_NEAR(c.vertical[i], v[i], 1e-6f) << c.name << ", vertical " << i;
        }
    }
    // One check after the loop is enough, as GL keeps an error pending until it is read.
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

} // namespace FW
