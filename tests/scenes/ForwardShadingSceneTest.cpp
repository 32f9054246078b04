// scenes/ForwardShadingSceneTest.cpp: sample patterns, the SSAO kernel, the light, and whole frames read back (their
// particles drawn by compute against the plain draws too).
#include "scenes/ForwardShadingScene.hpp"
#include "gui/CameraControls.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TexturePool.hpp"
#include "PassTestSupport.hpp"
#include "SphereMesh.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

namespace FW
{

namespace
{

const S32 W = 160;
const S32 H = 120;

// The six faces of the box from lo to hi into the submesh.
void addBox(Mesh<ObjVertex>* mesh, Vec3f lo, Vec3f hi, S32 submesh)
{
    static const Vec3f normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (S32 f = 0; f < 6; f++)
    {
        Vec3f n = normals[f];
        S32 axis = (n.x != 0.0f) ? 0 : (n.y != 0.0f) ? 1 : 2;
        S32 u = (axis + 1) % 3, v = (axis + 2) % 3;
        S32 base = mesh->numVertices();
        for (S32 c = 0; c < 4; c++)
        {
            Vec3f p;
            p[axis] = (n[axis] > 0.0f) ? hi[axis] : lo[axis];
            p[u] = (c == 1 || c == 2) ? hi[u] : lo[u];
            p[v] = (c >= 2) ? hi[v] : lo[v];
            ObjVertex vx;
            vx.p = p;
            vx.n = n;
            vx.t = Vec2f(0.0f);
            mesh->addVertex(vx);
        }
        // Either winding: the fragment stage flips back faces.
        mesh->mutableIndices(submesh).add(Vec3i(base, base + 1, base + 2));
        mesh->mutableIndices(submesh).add(Vec3i(base, base + 2, base + 3));
    }
}

// A floor and one block, the demo's box scene in small.
MeshBase* makeBoxScene(void)
{
    Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
    mesh->addSubmesh();
    mesh->addSubmesh();
    mesh->material(0).diffuse = Vec4f(0.55f, 0.52f, 0.5f, 1.0f);
    mesh->material(1).diffuse = Vec4f(0.8f, 0.35f, 0.25f, 1.0f);
    addBox(mesh, Vec3f(-30.0f, -1.0f, -30.0f), Vec3f(30.0f, 0.0f, 30.0f), 0);
    addBox(mesh, Vec3f(-4.0f, 0.0f, -4.0f), Vec3f(4.0f, 8.0f, 4.0f), 1);
    return mesh;
}

// A sphere of the radius around the centre, in a warm grey.
MeshBase* makeSphereScene(const Vec3f& centre, F32 radius, S32 rings, S32 segments)
{
    MeshBase* mesh = makeSphereMesh(centre, radius, rings, segments);
    mesh->material(0).diffuse = Vec4f(0.7f, 0.6f, 0.5f, 1.0f);
    return mesh;
}

std::vector<U8> readTexture(GLuint texture, GLenum format, S32 bytesPerTexel, Vec2i size = Vec2i(W, H))
{
    std::vector<U8> bytes((size_t)size.x * size.y * (size_t)bytesPerTexel);
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_FLOAT, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return bytes;
}

struct Frame
{
    std::vector<U32> pixels;
    size_t distinct(void) const { return std::set<U32>(pixels.begin(), pixels.end()).size(); }
};

class ForwardShadingSceneTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        if (!g_texturePool)
            g_texturePool = new TexturePool;
        GLTestContext::bindFramebuffer(W, H);
        glViewport(0, 0, W, H);
        m_camera.m_position = Vec3f(0.0f, 22.0f, 34.0f);
        m_camera.m_forward = normalize(Vec3f(0.0f, -22.0f, -34.0f));
        m_camera.m_up = Vec3f(0.0f, 1.0f, 0.0f);
        m_camera.m_fov = 60.0f;
        m_camera.m_near = 0.1f;
        m_camera.m_far = 200.0f;
    }

    // The floor below the horizon, a ball of text particles in the sky above it (the ball itself is not drawn), seen
    // from the front.
    struct SkyParticles
    {
        std::unique_ptr<MeshBase> ball;
        ParticleSystem  text;
        SkyParticles(ForwardShadingSceneTest& test, ForwardShadingScene& scene, GLContext& gl)
        :   ball(makeSphereScene(Vec3f(0.0f, 11.0f, 0.0f), 3.0f, 8, 16)),
            text(&gl, GpuBvhBuffers(), "shaders/shading_comparison/move_lights.glsl", 20000, ball.get())
        {
            scene.setMesh(makeBoxScene());
            text.setMotion(0.0f, 0.0f, 0.0f, true);
            scene.m_textParticles = &text;
            test.m_camera.m_position = Vec3f(0.0f, 4.0f, 40.0f);
            test.m_camera.m_forward = Vec3f(0.0f, 0.0f, -1.0f);
        }
    };

    Frame render(ForwardShadingScene& scene, GLContext& gl)
    {
        GLTestContext::bindFramebuffer(W, H);
        glViewport(0, 0, W, H);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.renderFrame(&gl, m_camera);
        Frame f;
        f.pixels.resize((size_t)W * H);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.pixels.data());
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        return f;
    }

    // The picture, the G-buffer's four targets and the shadow map of a frame, as raw bytes.
    std::vector<U8> renderBytes(ForwardShadingScene& scene, GLContext& gl)
    {
        std::vector<U8> bytes;
        Frame f = render(scene, gl);
        bytes.insert(bytes.end(), (const U8*)f.pixels.data(), (const U8*)(f.pixels.data() + f.pixels.size()));
        for (const PooledTexture* t : {scene.m_gbuffer->m_diffuse, scene.m_gbuffer->m_normal, scene.m_gbuffer->m_position})
        {
            std::vector<U8> texels = readTexture(t->texture, GL_RGBA, 16);
            bytes.insert(bytes.end(), texels.begin(), texels.end());
        }
        for (const PooledTexture* t : {scene.m_gbuffer->m_depthColor, scene.m_shadowTexture})
        {
            std::vector<U8> texels = readTexture(t->texture, GL_RED, 4);
            bytes.insert(bytes.end(), texels.begin(), texels.end());
        }
        return bytes;
    }

    CameraControls m_camera{nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls};
};

size_t countDifferent(const std::vector<U8>& a, const std::vector<U8>& b)
{
    size_t n = (a.size() == b.size()) ? 0 : std::max(a.size(), b.size());
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++)
        n += (a[i] != b[i]);
    return n;
}

template <class T> std::vector<T> readTargetAs(const PooledTexture* target, GLenum format, Vec2i size = Vec2i(W, H))
{
    std::vector<U8> bytes = readTexture(target->texture, format, (S32)sizeof(T), size);
    std::vector<T> out((size_t)size.x * size.y);
    memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// What the lighting pass shows for a linear colour: the tone curve, then gamma, in bytes.
Vec3f shownBytes(const Vec3f& c)
{
    Vec3f out;
    for (S32 i = 0; i < 3; i++)
        out[i] = min(std::pow(c[i] / (1.0f + c[i] * 0.25f), 1.0f / 2.2f), 1.0f) * 255.0f;
    return out;
}

F64 meanLuma(const Frame& f)
{
    F64 sum = 0.0;
    for (U32 p : f.pixels)
        sum += (F64)(p & 0xFF) + (F64)((p >> 8) & 0xFF) + (F64)((p >> 16) & 0xFF);
    return sum / (3.0 * (F64)f.pixels.size());
}

} // namespace

//------------------------------------------------------------------------

TEST_F(ForwardShadingSceneTest, LdSamplesPutOnePointInEveryCell)
{
    for (S32 n : {1, 2, 4, 7})
        for (U32 seed : {1u, 77u, 0xFFFFFFFFu})
        {
            std::vector<Vec2f> s = generateLdSamples(n, seed);
            ASSERT_EQ((size_t)(n * n), s.size());
            std::set<S32> cells;
            for (const Vec2f& p : s)
            {
                ASSERT_TRUE(p.x >= 0.0f && p.x < 1.0f && p.y >= 0.0f && p.y < 1.0f) << "n " << n << ": got " << p.x << ", " << p.y;
                cells.insert((S32)(p.x * (F32)n) * n + (S32)(p.y * (F32)n));
            }
            EXPECT_EQ((size_t)(n * n), cells.size()) << "n " << n << " seed " << seed;
        }
    EXPECT_TRUE(generateLdSamples(0, 1).empty());
}

TEST_F(ForwardShadingSceneTest, LightLooksDownFromAbove)
{
    Mat4f view, clip;
    computeLightMatrices(view, clip);
    Vec3f p = view.transformPoint(Vec3f(3.0f, 2.0f, -5.0f));
    EXPECT_FLOAT_EQ(3.0f, p.x);
    EXPECT_FLOAT_EQ(5.0f, p.y);
    EXPECT_FLOAT_EQ(-23.0f, p.z);
    Vec4f c = clip * Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ(25.0f, c.w);            // the floor's centre lies 25 units in front of the light
    EXPECT_NEAR(0.0f, c.x / c.w, 1e-6f);
}

TEST_F(ForwardShadingSceneTest, KernelIsUnitHemisphereInItsBuffer)
{
    SsaoKernel kernel(16, 1234);
    ASSERT_EQ(16u, kernel.m_samples.size());
    std::vector<Vec4f> stored(16);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, kernel.m_buffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 256, stored.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_EQ(256, size);
    for (S32 i = 0; i < 16; i++)
    {
        const Vec4f& v = kernel.m_samples[i];
        EXPECT_NEAR(1.0f, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z), 1e-5f) << "sample " << i;
        EXPECT_GE(v.z, 0.0f);
        EXPECT_EQ(0.0f, v.w);
        EXPECT_EQ(v.x, stored[i].x);
        EXPECT_EQ(v.z, stored[i].z);
    }
}

TEST_F(ForwardShadingSceneTest, ForwardFragmentAlsoFollowsTheMarchFiles)
{
    loadShaderProgram(nullptr,
        {"shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/noise.glsl", "shaders/tetrahedra_march/dynamic_vertex_transform.glsl"},
        {"shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/noise.glsl", "shaders/shading_comparison/forward_fragment.glsl"},
        "forward_test_dmt_render");
    EXPECT_NE(nullptr, GLContext::getProgram("forward_test_dmt_render"));
    GLContext::setProgram("forward_test_dmt_render", nullptr);
}

TEST_F(ForwardShadingSceneTest, RendersLitShadowedBoxSceneAndFadesOut)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_test", &gl, W, H);
    EXPECT_EQ(GLContext::getProgram("forward_shading_test"), GLContext::getProgram(scene.m_forwardProgram.c_str()));
    for (const std::string& key : {scene.m_forwardProgram, scene.m_ssaoProgram, scene.m_shadowProgram, scene.m_blurPass.m_program})
        EXPECT_NE(nullptr, GLContext::getProgram(key.c_str())) << key;

    Frame empty = render(scene, gl);
    for (size_t i = 0; i < empty.pixels.size(); i += 97)
        ASSERT_NE(0xFFFF00FFu, empty.pixels[i]) << "the lighting pass covers the frame; pixel " << i << " kept the clear colour";

    scene.setMesh(makeBoxScene());
    Frame lit = render(scene, gl);
    EXPECT_GT(lit.distinct(), 50u) << "expected a shaded scene, got " << lit.distinct() << " colours";
    EXPECT_GT(meanLuma(lit), meanLuma(empty) + 10.0);

    scene.m_bounceScale = 0.8f;
    scene.m_bouncePeriod = 4.0f;
    scene.m_bounceTime = 0.0f;
    Frame bounced = render(scene, gl);
    EXPECT_NE(lit.pixels, bounced.pixels) << "the bounce moves the blocks";

    // The knobs reach the forward and the shadow programs: knob1.x adds to the stretch of a beat.
    for (const std::string& key : {scene.m_forwardProgram, scene.m_shadowProgram})
        EXPECT_GE(GLContext::getProgram(key.c_str())->getUniformLoc("knob1"), 0) << key;
    scene.m_knobs[0] = Vec4f(30.0f, 0.0f, 0.0f, 0.0f);
    Frame knobbed = render(scene, gl);
    EXPECT_NE(bounced.pixels, knobbed.pixels) << "knob1 moves nothing";
    scene.m_knobs[0] = Vec4f(0.0f);
    EXPECT_EQ(bounced.pixels, render(scene, gl).pixels) << "knobs at 0 must leave the picture as it was";

    // The fade scales the brightness shown, down to black on the last frame (0.99 ends the show).
    struct Fade { F32 blurOut; F64 lo, hi; };
    const Fade fades[] = {{0.5f, 0.4, 0.6}, {0.99f, 0.0, 0.02}, {1.0f, 0.0, 0.0}};
    for (const Fade& fade : fades)
    {
        scene.m_blurOut = fade.blurOut;
        F64 ratio = meanLuma(render(scene, gl)) / meanLuma(lit);
        EXPECT_GE(ratio, fade.lo) << "blurOut " << fade.blurOut;
        EXPECT_LE(ratio, fade.hi) << "blurOut " << fade.blurOut << ": expected at most " << fade.hi
                                  << " of the brightness, got " << ratio;
    }
}

// The closing defocus blends in taps around each pixel: one past the picture reads its edge, so that the sky at the
// right edge looks like the sky beside it, not like the wall at the left edge (the targets wrap).
TEST_F(ForwardShadingSceneTest, TheFadesTapsPastThePictureReadItsEdge)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_fade_edge", &gl, W, H);
    Mesh<ObjVertex>* wall = new Mesh<ObjVertex>;
    wall->addSubmesh();
    wall->material(0).diffuse = Vec4f(0.9f, 0.9f, 0.9f, 1.0f);
    addBox(wall, Vec3f(-80.0f, -80.0f, -1.0f), Vec3f(0.0f, 80.0f, 0.0f), 0);
    scene.setMesh(wall);
    m_camera.m_position = Vec3f(0.0f, 0.0f, 30.0f);
    m_camera.m_forward = Vec3f(0.0f, 0.0f, -1.0f);
    // The defocus taps straight right, left, up and down (entries 0, 5, 10 and 15).
    Vec2f samples[16] = {};
    samples[0] = Vec2f(1.0f, 0.0f);
    samples[5] = Vec2f(-1.0f, 0.0f);
    samples[10] = Vec2f(0.0f, 1.0f);
    samples[15] = Vec2f(0.0f, -1.0f);
    GLContext::Program* lighting = GLContext::getProgram(scene.m_ssaoProgram.c_str());
    lighting->use();
    glUniform2fv(lighting->getUniformLoc("ldSamples"), 16, &samples[0].x);
    scene.m_blurOut = 0.4f;    // taps 9.6 pixels out, blended in at 0.8

    Frame f = render(scene, gl);
    std::vector<F32> depth = readTargetAs<F32>(scene.m_gbuffer->m_depthColor, GL_RED);
    ASSERT_GT(depth[(size_t)(H / 2) * W], 0.0f) << "expected the wall at the left edge";
    ASSERT_EQ(0.0f, depth[(size_t)(H / 2) * W + W - 1]) << "expected sky at the right edge";
    S32 wrong = 0;
    for (S32 y = 0; y < H; y++)
    {
        // The background depends on the row alone: the edge's sky is the sky 30 pixels in.
        U32 inside = f.pixels[(size_t)y * W + W - 30];
        for (S32 x = W - 12; x < W; x++)
        {
            U32 p = f.pixels[(size_t)y * W + x];
            S32 most = 0;
            for (S32 c = 0; c < 24; c += 8)
                most = std::max(most, std::abs((S32)((p >> c) & 0xFF) - (S32)((inside >> c) & 0xFF)));
            if (most > 1 && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): expected " << std::hex << inside << ", the sky beside it, got " << p;
        }
    }
    EXPECT_EQ(0, wrong);
}

// The lighting pass writes every pixel of the target, whatever it held: the demo leaves the window's colour
// uncleared under this scene.
TEST_F(ForwardShadingSceneTest, FrameDoesNotDependOnWhatTheTargetHeld)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_cover", &gl, W, H);
    scene.setMesh(makeBoxScene());
    scene.m_blurOut = 0.5f;
    std::vector<U32> frames[2];
    const Vec4f clears[2] = {Vec4f(1.0f, 0.0f, 1.0f, 1.0f), Vec4f(0.0f, 1.0f, 0.0f, 0.0f)};
    for (S32 i = 0; i < 2; i++)
    {
        GLTestContext::bindFramebuffer(W, H);
        glViewport(0, 0, W, H);
        glClearColor(clears[i].x, clears[i].y, clears[i].z, clears[i].w);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.renderFrame(&gl, m_camera);
        frames[i].resize((size_t)W * H);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, frames[i].data());
    }
    size_t differ = 0;
    for (size_t p = 0; p < frames[0].size(); p++)
        differ += (frames[0][p] != frames[1][p]);
    EXPECT_EQ(0u, differ) << differ << " pixels show the colour the target held";
}

// The camera passes project into the targets' shape with the camera's vertical field of view: a sphere is as wide as
// high, and as many pixels high for a given height of target, at every shape.
TEST_F(ForwardShadingSceneTest, SphereIsAsWideAsHighAtEveryShape)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_aspect", &gl, W, H);
    const F32 radius = 1.0f, distance = 5.0f;
    scene.setMesh(makeSphereScene(Vec3f(0.0f), radius, 48, 96));
    m_camera.m_position = Vec3f(0.0f, 0.0f, distance);
    m_camera.m_forward = Vec3f(0.0f, 0.0f, -1.0f);
    m_camera.m_fov = 40.0f;
    // The sphere's outline seen from the distance, as a share of the view's height.
    const F32 share = std::tan(std::asin(radius / distance)) / std::tan(20.0f * 3.14159265f / 180.0f);
    for (Vec2i size : {Vec2i(400, 400), Vec2i(400, 300), Vec2i(640, 360)})
    {
        scene.resize(size.x, size.y);
        GLTestContext::bindFramebuffer(size.x, size.y);
        glViewport(0, 0, size.x, size.y);
        scene.renderFrame(&gl, m_camera);
        ASSERT_EQ((GLenum)GL_NO_ERROR, glGetError());
        std::vector<F32> depth = readTargetAs<F32>(scene.m_gbuffer->m_depthColor, GL_RED, size);
        S32 x0 = size.x, x1 = -1, y0 = size.y, y1 = -1;
        for (S32 y = 0; y < size.y; y++)
            for (S32 x = 0; x < size.x; x++)
                if (depth[(size_t)y * size.x + x] > 0.0f)
                {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y);
                }
        S32 wide = x1 - x0 + 1, high = y1 - y0 + 1;
        EXPECT_LE(std::abs(wide - high), 2) << size.x << "x" << size.y << ": expected a round sphere, got " << wide
                                             << " x " << high << " pixels";
        EXPECT_NEAR(share * (F32)size.y, (F32)high, 2.0f) << size.x << "x" << size.y;
    }
}

// Where no surface was drawn the picture is the background gradient, darker at the bottom; text particles over it
// add their own colour to it, as bright as they are.
TEST_F(ForwardShadingSceneTest, SkyShowsTheBackgroundAndParticlesOverItGlow)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_sky", &gl, W, H);
    SkyParticles particles(*this, scene, gl);

    Frame f = render(scene, gl);
    std::vector<F32> depth = readTargetAs<F32>(scene.m_gbuffer->m_depthColor, GL_RED);
    std::vector<Vec4f> diffuse = readTargetAs<Vec4f>(scene.m_gbuffer->m_diffuse, GL_RGBA);
    S32 sky = 0, glowing = 0, wrong = 0;
    for (S32 y = 0; y < H; y++)
        for (S32 x = 0; x < W; x++)
        {
            size_t i = (size_t)y * W + x;
            if (depth[i] > 0.0f)
                continue;
            sky++;
            F32 v = ((F32)y + 0.5f) / (F32)H;
            Vec3f background = Vec3f(0.05f, 0.04f, 0.08f) * (1.0f - v) + Vec3f(0.16f, 0.12f, 0.2f) * v;
            Vec3f expected = shownBytes(background + diffuse[i].getXYZ());
            glowing += (max(diffuse[i].x, diffuse[i].y, diffuse[i].z) > 0.05f);
            U32 p = f.pixels[i];
            Vec3f got((F32)(p & 0xFF), (F32)((p >> 8) & 0xFF), (F32)((p >> 16) & 0xFF));
            if (std::fabs(got.x - expected.x) > 2.0f || std::fabs(got.y - expected.y) > 2.0f || std::fabs(got.z - expected.z) > 2.0f)
                if (wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << "): expected " << expected.x << " " << expected.y
                                  << " " << expected.z << ", got " << got.x << " " << got.y << " " << got.z;
        }
    EXPECT_GT(sky, W * H / 4) << "expected sky over the horizon";
    EXPECT_GT(glowing, 100) << "expected particles over the sky";
    EXPECT_EQ(0, wrong) << "of " << sky << " sky pixels";
}

// A reload builds the particle splat's programs again, and the splat's frame after it, its points placed anew by
// them, is still the plain draws' frame (the reload draws new lighting samples, so the frame itself changes).
TEST_F(ForwardShadingSceneTest, AReloadReachesTheParticleSplat)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_reload", &gl, W, H);
    SkyParticles sky(*this, scene, gl);
    ParticleSystem& text = sky.text;
    const char* keys[] = { PointSplat::PointsProgram, PointSplat::RgbaProgram, PointSplat::RedProgram, PointSplat::DepthProgram };

    renderBytes(scene, gl);
    ASSERT_TRUE(scene.m_particlePass.drewByCompute(&text)) << "expected the splat to draw the particles";
    std::vector<GLContext::Program*> old;
    for (const char* key : keys)
        old.push_back(GLContext::getProgram(key));
    {
        ShaderReload reload;
        scene.loadShaders(&gl);
        EXPECT_TRUE(reload.getFailures().empty());
    }
    for (size_t i = 0; i < old.size(); i++)
        EXPECT_NE(old[i], GLContext::getProgram(keys[i])) << "expected " << keys[i] << " built again";
    std::vector<U8> splat = renderBytes(scene, gl);
    EXPECT_TRUE(scene.m_particlePass.drewByCompute(&text));
    scene.m_particlePass.m_drawByCompute = false;
    std::vector<U8> plain = renderBytes(scene, gl);
    EXPECT_EQ(0u, countDifferent(plain, splat)) << "expected the plain draws' bytes";
}

// The pool's slots come in construction order: the G-buffer's five, the blur target, the shadow map. A new size
// gives all seven new storage in the same slots, and the next frame covers the new size.
TEST_F(ForwardShadingSceneTest, TargetsComeInOrderAndFollowANewSize)
{
    GLContext gl(Vec2i(W, H));
    TexturePool* shared = g_texturePool;
    g_texturePool = new TexturePool;
    {
        ForwardShadingScene scene("forward_shading_resize", &gl, W, H);
        ASSERT_EQ(g_texturePool->getCount(), 7u);
        const PooledTexture* expected[7] = {
            scene.m_gbuffer->m_depthColor, scene.m_gbuffer->m_depthBuffer, scene.m_gbuffer->m_diffuse,
            scene.m_gbuffer->m_normal, scene.m_gbuffer->m_position, scene.m_blurPass.m_intermediate, scene.m_shadowTexture,
        };
        PooledTexture* first = g_texturePool->acquire({GL_RGBA32F, W, H, GL_RGBA, GL_FLOAT}) - 7;
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(expected[i], first + i) << "slot " << i;

        scene.setMesh(makeBoxScene());
        const S32 W2 = 200, H2 = 90;
        GLTestContext::bindFramebuffer(W2, H2);
        GLint target = getGLInteger(GL_FRAMEBUFFER_BINDING);
        scene.resize(W2, H2);
        EXPECT_EQ(target, getGLInteger(GL_FRAMEBUFFER_BINDING)) << "the caller's framebuffer stays bound";
        EXPECT_EQ(g_texturePool->getCount(), 8u) << "a new size takes no new slots";
        for (const PooledTexture* t : expected)
            EXPECT_TRUE(t->desc.width == W2 && t->desc.height == H2);
        EXPECT_EQ(scene.m_blurPass.m_size, Vec2i(W2, H2));
        EXPECT_EQ(scene.getSize(), Vec2i(W2, H2));

        glViewport(0, 0, W2, H2);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        scene.renderFrame(&gl, m_camera);
        std::vector<U32> px((size_t)W2 * H2);
        glReadPixels(0, 0, W2, H2, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
        for (S32 y : {0, H2 / 2, H2 - 1})
            for (S32 x : {0, W2 / 2, W2 - 1})
                EXPECT_NE(0xFFFF00FFu, px[(size_t)y * W2 + x]) << "pixel (" << x << ", " << y << ") kept the clear colour";
        // The box fills the middle of the frame at the new size as it did at the old one.
        EXPECT_GT(std::set<U32>(px.begin(), px.end()).size(), 50u);
    }
    delete g_texturePool;
    g_texturePool = shared;
}

// A triangle wound the wrong way (a sliver of the dynamic mesh can come out so) whose normals face the viewer keeps
// them in the G-buffer; a face really seen from behind turns its normal to the viewer.
TEST_F(ForwardShadingSceneTest, WrongWoundFaceKeepsNormalsThatFaceTheViewer)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_winding", &gl, W, H);
    struct Case { Vec3f normal; bool clockwise; F32 expectedY; };
    const Case cases[] = {
        { Vec3f(0, 1, 0), false, 1.0f },    // front face, normal up to the viewer
        { Vec3f(0, 1, 0), true, 1.0f },     // wound the wrong way, normal still up to the viewer
        { Vec3f(0, -1, 0), true, 1.0f },    // seen from behind: its normal turned to the viewer
    };
    for (const Case& c : cases)
    {
        Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
        const Vec3f corners[4] = {Vec3f(-30, 0, -30), Vec3f(30, 0, -30), Vec3f(30, 0, 30), Vec3f(-30, 0, 30)};
        for (const Vec3f& p : corners)
        {
            ObjVertex v;
            v.p = p;
            v.n = c.normal;
            v.t = Vec2f(0.0f);
            mesh->addVertex(v);
        }
        S32 sm = mesh->addSubmesh();
        mesh->material(sm).diffuse = Vec4f(0.5f, 0.5f, 0.5f, 1.0f);
        // Seen from above, (0, 3, 2) runs counter-clockwise and (0, 1, 2) clockwise.
        mesh->mutableIndices(sm).add(c.clockwise ? Vec3i(0, 1, 2) : Vec3i(0, 3, 2));
        mesh->mutableIndices(sm).add(c.clockwise ? Vec3i(0, 2, 3) : Vec3i(0, 2, 1));
        scene.setMesh(mesh);
        render(scene, gl);
        std::vector<Vec4f> normals((size_t)W * H);
        glBindTexture(GL_TEXTURE_2D, scene.m_gbuffer->m_normal->texture);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, normals.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        Vec4f centre = normals[(size_t)(H / 2) * W + W / 2];
        EXPECT_NEAR(centre.y, c.expectedY, 1e-3f) << "normal (" << c.normal.y << "), clockwise " << c.clockwise;
    }
}

// The dynamic mesh's own forward and shadow programs leave the bytes of the general ones in the G-buffer, the shadow
// map and the picture: a marched sheet and ball, moved by the mesh offset, over the box.
TEST_F(ForwardShadingSceneTest, MeshProgramsLeaveTheBytesOfTheGeneralPrograms)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_meshprog", &gl, W, H);
    for (const std::string& key : {scene.m_forwardMeshProgram, scene.m_shadowMeshProgram})
        ASSERT_NE(nullptr, GLContext::getProgram(key.c_str())) << key;
    EXPECT_NE(GLContext::getProgram(scene.m_forwardMeshProgram.c_str()), GLContext::getProgram(scene.m_forwardProgram.c_str()));
    EXPECT_NE(GLContext::getProgram(scene.m_shadowMeshProgram.c_str()), GLContext::getProgram(scene.m_shadowProgram.c_str()));

    scene.setMesh(makeBoxScene());
    DynamicMesh* mesh = new DynamicMesh(&gl, Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), "shaders/tetrahedra_march/scene.glsl");
    scene.setDynamicMesh(mesh);
    mesh->m_sync[0] = Vec4f(1.0f, 2.0f, 0.0f, 4.0f);    // a ball through the sheet
    mesh->m_sync[2] = Vec4f(1.0f, 1.0f, 0.5f, 2.0f);    // waves
    mesh->m_sync[3] = Vec4f(0.5f, 0.0f, 0.8f, 0.0f);    // wrinkles and a swirl
    scene.m_dynamicMeshOffset = Vec3f(1.5f, 3.0f, -2.0f);
    scene.m_bounceScale = 0.8f;
    scene.m_bouncePeriod = 4.0f;
    scene.m_bounceTime = 1.0f;

    std::vector<U8> own = renderBytes(scene, gl);
    ASSERT_GT(mesh->m_numVertices, 3000) << "expected a marched surface";
    scene.m_forwardMeshProgram = scene.m_forwardProgram;
    scene.m_shadowMeshProgram = scene.m_shadowProgram;
    std::vector<U8> general = renderBytes(scene, gl);
    ASSERT_EQ(own.size(), general.size());
    size_t differ = countDifferent(own, general);
    EXPECT_EQ(0u, differ) << "expected the general programs' bytes, got " << differ << " of " << own.size() << " bytes different";
}

// The particles drawn by compute leave the frame of the plain draws: the text particles over the box in both passes,
// and the vector-field particles over the marched mesh's vertices in its place.
TEST_F(ForwardShadingSceneTest, ParticlesByComputeLeaveThePlainFrame)
{
    GLContext gl(Vec2i(W, H));
    ForwardShadingScene scene("forward_shading_particles", &gl, W, H);
    MeshBase* box = makeBoxScene();
    scene.setMesh(box);
    DynamicMesh* mesh = new DynamicMesh(&gl, Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), "shaders/tetrahedra_march/scene.glsl");
    scene.setDynamicMesh(mesh);
    mesh->m_sync[0] = Vec4f(1.0f, 2.0f, 0.0f, 4.0f);
    ParticleSystem text(&gl, GpuBvhBuffers(), "shaders/shading_comparison/move_lights.glsl", 20000, box);
    text.setMotion(0.0f, 0.0f, 0.0f, true);
    ParticleSystem field(&gl, GpuBvhBuffers(), "shaders/shading_comparison/move_lights_vec_field.glsl", mesh->m_vertexBuffer);
    field.m_pointSize = 9.8f;
    scene.m_textParticles = &text;
    scene.m_vectorFieldParticles = &field;

    // A frame with the mesh marches it; the next one steps and draws the vector-field particles on its vertices.
    auto frames = [&](bool compute)
    {
        scene.m_particlePass.m_drawByCompute = compute;
        scene.m_showDynamicMesh = true;
        std::vector<U8> bytes = renderBytes(scene, gl);
        EXPECT_EQ(scene.m_particlePass.drewByCompute(&text), compute && text.m_enabled);
        scene.m_showDynamicMesh = false;
        std::vector<U8> more = renderBytes(scene, gl);
        EXPECT_EQ(scene.m_particlePass.drewByCompute(&field), compute);
        bytes.insert(bytes.end(), more.begin(), more.end());
        return bytes;
    };
    std::vector<U8> plain = frames(false);
    ASSERT_GT(mesh->m_numVertices, 3000) << "expected a marched surface";
    std::vector<U8> compute = frames(true);
    size_t differ = countDifferent(plain, compute);
    EXPECT_EQ(0u, differ) << "expected the plain draws' bytes, got " << differ << " of " << plain.size() << " bytes different";
    text.setMotion(0.0f, 0.0f, 0.0f, false);
    EXPECT_NE(plain, frames(true)) << "the particles show in the frame";
}

} // namespace FW
