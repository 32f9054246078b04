// scenes/DynamicMeshTest.cpp: marching tetrahedra on the GPU over known distance fields and the demo's sheet, the clamped count and drawing.
#include "scenes/compute/DynamicMesh.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/compute/PrefixSum.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

using namespace FW;
namespace fs = std::filesystem;

namespace
{

struct Record
{
    F32 p[4], d[4], n[4], s[4];
};
static_assert(sizeof(Record) == 64, "the vertex record is 64 bytes");

// Ball at sync1.xyz with radius sync1.w: moving it out of the grid empties the field.
const char* SphereScene =
    "uniform vec4 sync1;\n"
    "float sceneDistance(vec3 p) { return length(p - sync1.xyz) - sync1.w; }\n";

// A sign picked at random for every grid corner: nearly every tetrahedron is cut, far beyond the buffer's room.
const char* NoiseScene =
    "float sceneDistance(vec3 p) { vec3 c = floor(p * 3.2 + 0.5);\n"
    "  return fract(sin(dot(c, vec3(12.9898, 78.233, 37.719))) * 43758.5453) - 0.5; }\n";

// Stands in for the forward pass's fragment stage while that file does not exist: "dmt_render" must link.
const char* StubForwardFragment =
    "layout(location = 0) in vec3 cameraPosVarying;\n"
    "layout(location = 0) out vec4 diffuse;\n"
    "void main() { diffuse = vec4(cameraPosVarying, 1.0); }\n";

// Runs the tests in a copy of the repository's shader tree (links to its files), with test scenes beside it.
class DynamicMeshTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        m_oldDir = fs::current_path();
        const char* source = std::getenv("FW_SOURCE_DIR");
        fs::path repo = source ? fs::path(source) : m_oldDir;
        m_dir = m_tmp.dir();
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(repo / "shaders"))
        {
            fs::path rel = fs::relative(e.path(), repo);
            if (e.is_directory())
                fs::create_directories(m_dir / rel);
            else
                fs::create_symlink(e.path(), m_dir / rel);
        }
        fs::path forward = m_dir / "shaders/shading_comparison/forward_fragment.glsl";
        if (!fs::exists(forward))
            std::ofstream(forward) << StubForwardFragment;
        write("sphere.glsl", SphereScene);
        write("noise.glsl", NoiseScene);
        fs::current_path(m_dir);
    }
    void TearDown() override
    {
        if (!m_oldDir.empty())
        {
            fs::current_path(m_oldDir);
        }
        GLTest::TearDown();
    }
    void write(const char* name, const char* text) { std::ofstream(m_dir / name) << text; }

    static std::vector<Record> readVertices(const DynamicMesh& mesh)
    {
        std::vector<Record> v((size_t)mesh.m_numVertices);
        glBindBuffer(GL_ARRAY_BUFFER, mesh.m_vertexBuffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(v.size() * sizeof(Record)), v.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return v;
    }

    TempDir m_tmp{"dynamicmesh"};
    fs::path m_oldDir;
    fs::path m_dir;
};

const Vec4f DemoCubes(-10.0f, -10.0f, -10.0f, 0.3125f);

Vec3f pos(const Record& r) { return Vec3f(r.p[0], r.p[1], r.p[2]); }
Vec3f nrm(const Record& r) { return Vec3f(r.n[0], r.n[1], r.n[2]); }

// A program that shows the material colour where the mesh covers the view (x, y from -10 to 10).
GLContext::Program* makeFlatProgram(void)
{
    GLContext::Program* p = new GLContext::Program(
        "#version 430\nlayout(location = 0) in vec3 positionAttrib;\nlayout(location = 1) in vec3 normalAttrib;\n"
        "void main() { gl_Position = vec4(positionAttrib.xy * 0.1, 0.0, 1.0); }\n",
        "#version 430\nuniform vec4 diffuseUniform;\nlayout(location = 0) out vec4 color;\n"
        "void main() { color = diffuseUniform; }\n", true);
    GLContext::setProgram("dynamic_mesh_test_flat", p);
    return p;
}

U32 centrePixel(void)
{
    U32 px = 0;
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    return px;
}

} // namespace

TEST_F(DynamicMeshTest, SphereFieldGivesAClosedSphere)
{
    DynamicMesh mesh(nullptr, DemoCubes, "sphere.glsl");
    ASSERT_FALSE(hasError()) << getError().getPtr();
    const Vec3f c(0.1f, -0.2f, 0.3f);
    const F32 r = 4.0f;
    mesh.m_sync[0] = Vec4f(c.x, c.y, c.z, r);
    S32 n = mesh.update(nullptr);
    EXPECT_EQ(n, mesh.m_numVertices);
    ASSERT_GT(n, 0);
    EXPECT_EQ(n % 3, 0);
    EXPECT_LT(n, DynamicMesh::MaxVertices);

    std::vector<Record> v = readVertices(mesh);
    F64 area = 0.0;
    F32 worstRadius = 0.0f, worstNormal = 1.0f;
    // Every edge of a closed, consistently wound mesh is used once in each direction.
    std::map<std::pair<std::vector<U32>, std::vector<U32>>, int> edges;
    auto key = [](const Record& rec) { std::vector<U32> k(3); std::memcpy(k.data(), rec.p, 12); return k; };
    for (size_t t = 0; t < v.size(); t += 3)
    {
        for (int k = 0; k < 3; k++)
        {
            const Record& rec = v[t + k];
            Vec3f radial = pos(rec) - c;
            worstRadius = std::max(worstRadius, std::fabs(length(radial) - r));
            worstNormal = std::min(worstNormal, dot(nrm(rec), radial / length(radial)));
            ASSERT_EQ(rec.p[3], 1.0f);
            ASSERT_EQ(std::memcmp(rec.p, rec.s, 16), 0) << "start must equal position";
            edges[{ key(v[t + k]), key(v[t + (k + 1) % 3]) }]++;
        }
        Vec3f a = pos(v[t]), b = pos(v[t + 1]), d = pos(v[t + 2]);
        Vec3f face = cross(b - a, d - a);
        area += 0.5 * length(face);
        if (length(face) > 1e-6f)
        {
            ASSERT_GT(dot(face, (a + b + d) / 3.0f - c), 0.0f) << "triangle " << t / 3 << " faces inwards";
        }
    }
    EXPECT_LT(worstRadius, 0.02f) << "vertices must lie on the sphere";
    EXPECT_GT(worstNormal, 0.99f) << "normals must be radial";
    EXPECT_NEAR(area, 4.0 * 3.14159265 * r * r, 0.02 * 4.0 * 3.14159265 * r * r);
    int unmatched = 0;
    for (const auto& e : edges)
        if (e.second != 1 || edges.count({ e.first.second, e.first.first }) != 1)
            unmatched++;
    EXPECT_EQ(unmatched, 0) << "the mesh must be closed and consistently wound";
}

TEST_F(DynamicMeshTest, DrawsTheMeshAndNothingForAnEmptyField)
{
    DynamicMesh mesh(nullptr, DemoCubes, "sphere.glsl");
    GLContext::Program* flat = makeFlatProgram();
    GLTestContext::bindFramebuffer(16, 16);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    mesh.m_sync[0] = Vec4f(0.0f, 0.0f, 0.0f, 4.0f);
    ASSERT_GT(mesh.update(nullptr), 0);
    glClear(GL_COLOR_BUFFER_BIT);
    mesh.draw(nullptr, flat);
    U32 px = centrePixel();
    const int want[4] = { 153, 153, 178, 229 };   // the material colour (0.6, 0.6, 0.7, 0.9)
    for (int k = 0; k < 4; k++)
        EXPECT_NEAR((int)((px >> (8 * k)) & 0xFF), want[k], 1) << "channel " << k << " of the centre pixel";
    for (GLuint a = 0; a < 2; a++)
        EXPECT_FALSE(isAttribArrayEnabled(a)) << "attribute array " << a << " left enabled";

    // The ball leaves the grid: no vertices, and the old ones in the buffer are not drawn.
    mesh.m_sync[0] = Vec4f(100.0f, 0.0f, 0.0f, 4.0f);
    EXPECT_EQ(mesh.update(nullptr), 0);
    EXPECT_EQ(mesh.m_numVertices, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    GLuint query = 0;
    glGenQueries(1, &query);
    glBeginQuery(GL_PRIMITIVES_GENERATED, query);
    mesh.draw(nullptr, flat);
    mesh.drawDepth(nullptr, flat);
    glEndQuery(GL_PRIMITIVES_GENERATED);
    GLint primitives = 1;
    glGetQueryObjectiv(query, GL_QUERY_RESULT, &primitives);
    EXPECT_EQ(primitives, 0);
    EXPECT_EQ(centrePixel(), 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    GLTestContext::releaseFramebuffer();
    GLContext::setProgram("dynamic_mesh_test_flat", nullptr);
}

TEST_F(DynamicMeshTest, CountBeyondTheBufferIsClamped)
{
    DynamicMesh mesh(nullptr, DemoCubes, "noise.glsl");
    S32 n = mesh.update(nullptr);
    S32 total = readGpuPrefixSumTotal(nullptr, mesh.m_blockSumBuffer);
    ASSERT_GT(total, DynamicMesh::MaxVertices) << "the field must ask for more vertices than fit";
    EXPECT_EQ(n, DynamicMesh::MaxVertices);
    EXPECT_EQ(mesh.m_numVertices, DynamicMesh::MaxVertices);

    // The last triangle that fits was written whole.
    Record last[3];
    glBindBuffer(GL_ARRAY_BUFFER, mesh.m_vertexBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, (GLintptr)(DynamicMesh::VertexBufferBytes - 3 * 64), 3 * 64, last);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    for (const Record& rec : last)
    {
        EXPECT_EQ(rec.p[3], 1.0f);
        EXPECT_LE(std::fabs(rec.p[0]), 10.0f);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(DynamicMeshTest, DemoSceneStaysInTheGridAndTheBuffer)
{
    DynamicMesh mesh(nullptr, DemoCubes, "shaders/tetrahedra_march/scene.glsl");
    // At rest: the flat sheet, 0.5 thick around y = 0.
    S32 rest = mesh.update(nullptr);
    ASSERT_GT(rest, 0);
    for (const Record& rec : readVertices(mesh))
        ASSERT_LE(std::fabs(rec.p[1]), 0.26f);

    // Every control far up its range at once.
    const Vec4f busy[4] = { Vec4f(-3.0f, 2.0f, 1.0f, 4.0f), Vec4f(4.0f, -3.0f, -2.0f, 3.0f),
                            Vec4f(2.0f, 1.5f, 2.0f, 3.0f), Vec4f(1.0f, 4.0f, 2.0f, 1.0f) };
    for (int i = 0; i < 4; i++)
        mesh.m_sync[i] = busy[i];
    S32 n = mesh.update(nullptr);
    EXPECT_GT(n, rest);
    EXPECT_LT(n, DynamicMesh::MaxVertices / 2) << "the demo's shape must leave room in the buffer";
    EXPECT_EQ(n % 3, 0);
    for (const Record& rec : readVertices(mesh))
        for (int k = 0; k < 3; k++)
        {
            ASSERT_TRUE(std::isfinite(rec.p[k]) && std::isfinite(rec.n[k]));
            ASSERT_LE(std::fabs(rec.p[k]), 10.0f);
        }
}

// The count pass in a program of its own and the emit pass spread over the group give the mesh of the one program
// that counts and emits in the same loop, vertex for vertex, in the same order. Whether a crossing is searched along
// its edge rests on the scene evaluated in each program, whose inlined code may round differently: a borderline one
// is searched in one program only, so positions agree to within the search's tolerance (a tenth of a cube edge).
TEST_F(DynamicMeshTest, SplitProgramsGiveTheOneProgramMeshVertexForVertex)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    fs::path reference = fs::path(source ? source : m_oldDir.c_str()) / "tests/scenes/data/march_one_program.glsl";
    ASSERT_TRUE(fs::exists(reference)) << reference;
    fs::create_symlink(reference, m_dir / "march_one_program.glsl");

    DynamicMesh mesh(nullptr, DemoCubes, "shaders/tetrahedra_march/scene.glsl");
    ASSERT_NE(GLContext::getProgram(mesh.m_countProgram.c_str()), nullptr);
    const Vec4f busy[4] = { Vec4f(-3.0f, 2.0f, 1.0f, 4.0f), Vec4f(4.0f, -3.0f, -2.0f, 3.0f),
                            Vec4f(2.0f, 1.5f, 2.0f, 3.0f), Vec4f(1.0f, 4.0f, 2.0f, 1.0f) };
    for (int i = 0; i < 4; i++)
        mesh.m_sync[i] = busy[i];
    S32 n = mesh.update(nullptr);
    ASSERT_GT(n, 1000);
    std::vector<Record> split = readVertices(mesh);

    // The one program under the main key, and no count program: it counts and emits alone.
    loadComputeProgram(nullptr, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl",
        "shaders/raymarch/noise.glsl", mesh.m_sceneFile, "march_one_program.glsl" }, mesh.m_sceneFile);
    GLContext::setProgram(mesh.m_countProgram.c_str(), nullptr);
    ASSERT_EQ(mesh.update(nullptr), n);
    std::vector<Record> one = readVertices(mesh);
    for (size_t i = 0; i < one.size(); i++)
    {
        ASSERT_LT(length(pos(split[i]) - pos(one[i])), 0.1f * DemoCubes.w) << "vertex " << i;
        ASSERT_GT(dot(nrm(split[i]), nrm(one[i])), 0.9f) << "vertex " << i;
    }
}

// The demo's close-ups of the sheet, about one cube edge and a half thick: no pixel may see the underside through
// the top (the dark specks along the crests), whether through a pit of the top face dipping into the sheet or a hole
// lined with walls from face to face. The moments are the demo's own: the four sync vectors, the sheet's height in
// the world and the camera (eye; forward; right and up scaled by the tangents of the half angles of view).
TEST_F(DynamicMeshTest, DemoCloseUpsShowNoUndersideThroughTheTop)
{
    struct Moment { int row; Vec4f sync[4]; F32 height; Vec3f eye, forward, right, up; };
    const Moment moments[] = {
        { 36, { Vec4f(-0.6641f, -0.525f, -4.8744f, 2.5f), Vec4f(3.8456f, 1.125f, 0.9641f, 2.0f),
                Vec4f(1.6613f, 0.8226f, 10.7692f, 1.6199f), Vec4f(0.0f, 6.1538f, 0.0f, 0.0f) }, 1.1393f,
          Vec3f(22.3268f, 14.4388f, 38.9768f), Vec3f(-0.2244f, -0.1143f, -0.9678f), Vec3f(0.6821f, 0.0f, -0.1582f),
          Vec3f(-0.0181f, 0.6956f, -0.078f) },
        { 44, { Vec4f(4.17f, 0.3f, -2.465f, 2.5f), Vec4f(1.74f, 0.3f, 3.525f, 2.0f),
                Vec4f(1.9194f, 0.9387f, 13.1624f, 1.7961f), Vec4f(0.0f, 7.5214f, 0.0f, 0.0f) }, 1.7602f,
          Vec3f(21.7004f, 12.5985f, 35.5403f), Vec3f(-0.1505f, -0.087f, -0.9848f), Vec3f(0.6922f, 0.0f, -0.1058f),
          Vec3f(-0.0092f, 0.6976f, -0.0602f) },
        { 52, { Vec4f(4.325f, 0.3f, 2.18f, 2.5f), Vec4f(-1.095f, 0.3f, 3.775f, 2.0f),
                Vec4f(2.1774f, 1.0548f, 15.5556f, 1.9303f), Vec4f(0.0f, 8.8889f, 0.0f, 0.0f) }, 2.5099f,
          Vec3f(16.9914f, 11.427f, 32.7711f), Vec3f(-0.0598f, -0.0538f, -0.9968f), Vec3f(0.699f, 0.0f, -0.0419f),
          Vec3f(-0.0023f, 0.6992f, -0.0376f) },
        { 60, { Vec4f(0.5f, 1.55f, 4.82f, 3.0f), Vec4f(-3.355f, -0.45f, 2.05f, 2.5f),
                Vec4f(2.4355f, 1.171f, 17.9487f, 1.9969f), Vec4f(0.0f, 10.2564f, 0.0f, 0.0f) }, 2.9761f,
          Vec3f(12.2734f, 11.018f, 31.095f), Vec3f(-0.0029f, -0.0333f, -0.9994f), Vec3f(0.7002f, 0.0f, -0.002f),
          Vec3f(-0.0001f, 0.6998f, -0.0233f) },
    };
    // Red where the first hit is a face turned to the eye whose normals point away from it (clearly, not a grazing
    // silhouette), or lies inside the sheet: below 0.05 (about a third of a cube edge along the normal, where an
    // interpolated face stays within a tenth). Only 3 units or more inside the grid's sides: where the grid cuts the
    // sheet open, the eye may rightly see into it and its underside through the cut. Depth from 1 to 100.
    write("facing_vertex.glsl",
        "layout(location = 0) in vec3 positionAttrib;\nlayout(location = 1) in vec3 normalAttrib;\n"
        "uniform vec3 eye, forward, right, up;\nout vec3 position;\nout vec3 normal;\n"
        "void main() { vec3 v = positionAttrib - eye; float z = dot(v, forward);\n"
        "  gl_Position = vec4(dot(v, right), dot(v, up), z * (101.0 / 99.0) - 200.0 / 99.0, z);\n"
        "  position = positionAttrib; normal = normalAttrib; }\n");
    write("facing_fragment.glsl",
        "uniform vec3 eye;\nin vec3 position;\nin vec3 normal;\nlayout(location = 0) out vec4 color;\n"
        "void main() { bool away = gl_FrontFacing && dot(normalize(normal), normalize(eye - position)) < -0.2;\n"
        "  bool inside = sceneDistance(position) < -0.05;\n"
        "  bool inner = max(abs(position.x), abs(position.z)) < 7.0;\n"
        "  color = vec4((inner && (away || inside)) ? 1.0 : 0.0, 1.0, 0.0, 1.0); }\n");
    const char* sceneFile = "shaders/tetrahedra_march/scene.glsl";
    loadShaderProgram(nullptr, ShaderFiles{ "shaders/raymarch/decl.glsl", "facing_vertex.glsl" },
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/noise.glsl",
            sceneFile, "facing_fragment.glsl" }, "dynamic_mesh_test_facing");
    GLContext::Program* facing = GLContext::getProgram("dynamic_mesh_test_facing");
    ASSERT_NE(facing, nullptr);
    const int w = 800, h = 600;
    GLTestContext::bindFramebuffer(w, h);
    glViewport(0, 0, w, h);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);

    DynamicMesh mesh(nullptr, DemoCubes, sceneFile);
    std::vector<U32> pixels((size_t)w * h);
    for (const Moment& m : moments)
    {
        for (int i = 0; i < 4; i++)
            mesh.m_sync[i] = m.sync[i];
        ASSERT_GT(mesh.update(nullptr), 0) << "row " << m.row;
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        facing->use();
        // The mesh's own frame: the eye lowered by the sheet's height in the world.
        Vec3f eye = m.eye - Vec3f(0.0f, m.height, 0.0f);
        glUniform3f(facing->getUniformLoc("eye"), eye.x, eye.y, eye.z);
        glUniform3f(facing->getUniformLoc("forward"), m.forward.x, m.forward.y, m.forward.z);
        Vec3f right = m.right / lenSqr(m.right), up = m.up / lenSqr(m.up);
        glUniform3f(facing->getUniformLoc("right"), right.x, right.y, right.z);
        glUniform3f(facing->getUniformLoc("up"), up.x, up.y, up.z);
        static const char* const syncNames[4] = { "sync1", "sync2", "sync3", "sync4" };
        for (int i = 0; i < 4; i++)
            glUniform4f(facing->getUniformLoc(syncNames[i]), m.sync[i].x, m.sync[i].y, m.sync[i].z, m.sync[i].w);
        mesh.drawDepth(nullptr, facing);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        int sheet = 0, under = 0;
        for (U32 px : pixels)
        {
            sheet += (px & 0xFFFFFFu) != 0u;
            under += (px & 0xFFu) != 0u;
        }
        EXPECT_GT(sheet, 10000) << "row " << m.row << ": the sheet must fill the close-up";
        EXPECT_EQ(under, 0) << "row " << m.row << ": expected no pixel to see the underside through the top, got "
                            << under << " of " << sheet;
    }
    glDisable(GL_DEPTH_TEST);
    GLTestContext::releaseFramebuffer();
    GLContext::setProgram("dynamic_mesh_test_facing", nullptr);
}
