// scenes/ScenePassBench.cpp: wall time of one 800 x 600 frame of the tessellation test scene, the bright pass, the
// bloom, the tone mapper and the snake effect. Run from the repository root (shader and table paths).
// Each iteration ends with glFinish, so the time covers the whole GPU work (on llvmpipe, the CPU's).
#include "scenes/BloomFilter.hpp"
#include "scenes/BrightPassFilter.hpp"
#include "scenes/compute/SnakeEffect.hpp"
#include "scenes/TessellationTestScene.hpp"
#include "scenes/core/TexturePool.hpp"
#include "scenes/ToneMapper.hpp"
#include "base/Imports.hpp"
#include "geometry/BvhTriangle.hpp"
#include "geometry/SplitBvh.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "mesh/Mesh.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

using namespace FW;

namespace
{

// The textures, the framebuffer and the viewport all take this size. The benchmark names at the
// end spell out 800x600 by hand, so they must be edited along with it.
const Vec2i FrameSize(800, 600);

// Returns false once the benchmark is marked as skipped. gl is then left unset, so the caller must
// return before using it.
bool prepare(benchmark::State& state, GLContext*& gl)
{
    static GLContext* s_gl = nullptr;
    std::string reason;
    if (!GLTestContext::acquire(&reason))
    {
        state.SkipWithError(("no GL context: " + reason).c_str());
        return false;
    }
    // Reached only when acquire has succeeded. The context object and the global texture pool are
    // made together once and never deleted, so later benchmarks in the process share them.
    if (!s_gl)
    {
        s_gl = new GLContext(FrameSize);
        g_texturePool = new TexturePool;
    }
    gl = s_gl;
    return true;
}

// A scene-linear image with bright spots on a ramp: the input of the passes.
GLuint makeHdrTexture(void)
{
    std::vector<Vec4f> texels((size_t)FrameSize.x * FrameSize.y);
    for (S32 y = 0; y < FrameSize.y; y++)
        for (S32 x = 0; x < FrameSize.x; x++)
        {
            // The exponent runs from -6 to almost 3 across the width: x = 0 gives 1/64, x = 400
            // about 0.35 and x = 799 about 7.9. The ramp passes 1.0 near x = 533, so the image has
            // values on both sides of it.
            F32 v = std::exp2(-6.0f + 9.0f * (F32)x / (F32)FrameSize.x);
            // Spots of 3 x 3 texels repeat every 50 texels both ways, 16 x 12 = 192 of them in the
            // frame.
            bool spot = ((x % 50) < 3) && ((y % 50) < 3);
            texels[(size_t)y * FrameSize.x + x] = spot ? Vec4f(8.0f, 6.0f, 3.0f, 1.0f) : Vec4f(v, v * 0.8f, v * 0.6f, 1.0f);
        }
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, FrameSize.x, FrameSize.y, 0, GL_RGBA, GL_FLOAT, texels.data());
    // The default minifying filter wants mipmaps, and only level 0 exists here; without this line
    // the texture would be incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// The null pointer reserves storage without filling it, so the contents are undefined until a pass
// writes them. The caller deletes the texture.
GLuint makeEmptyTexture(void)
{
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, FrameSize.x, FrameSize.y, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

// Builds a latitude-longitude grid of (rings + 1) x (segments + 1) vertices. The last column
// repeats the positions of the first, so that the texture coordinate can reach 1 at the seam. Both
// counts are divisors and must be at least 1. The caller receives a raw pointer from new.
MeshBase* makeSphere(S32 rings, S32 segments)
{
    Mesh<ObjVertex>* mesh = new Mesh<ObjVertex>;
    for (S32 j = 0; j <= rings; j++)
        for (S32 i = 0; i <= segments; i++)
        {
            F32 theta = (F32)j / (F32)rings * 3.14159265f;
            F32 phi = (F32)i / (F32)segments * 6.2831853f;
            Vec3f n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
            // The radius is 1, so the same vector serves as position and normal.
            mesh->addVertex({n, n, Vec2f((F32)i / (F32)segments, (F32)j / (F32)rings)});
        }
    S32 s = mesh->addSubmesh();
    for (S32 j = 0; j < rings; j++)
        for (S32 i = 0; i < segments; i++)
        {
            // Each row holds segments + 1 vertices. With 64 segments, j = 1 and i = 2 give a = 67,
            // and the quad 67, 68, 132, 133 becomes triangles (67, 132, 68) and (68, 132, 133). At
            // the poles one triangle of each quad has no area.
            S32 a = j * (segments + 1) + i;
            mesh->mutableIndices(s).add(Vec3i(a, a + segments + 1, a + 1));
            mesh->mutableIndices(s).add(Vec3i(a + 1, a + segments + 1, a + segments + 2));
        }
    return mesh;
}

// One shared object whose pose is set again on each call, so every frame sees the same view even
// if something moved the camera in between.
CameraControls& camera(void)
{
    static CameraControls c(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    c.m_position = Vec3f(0.0f, 0.0f, 3.0f);
    c.m_forward = Vec3f(0.0f, 0.0f, -1.0f);
    c.m_up = Vec3f(0.0f, 1.0f, 0.0f);
    c.m_fov = 60.0f;
    c.m_near = 0.1f;
    c.m_far = 50.0f;
    return c;
}

// Call this after the pass is built and its textures are set. It runs one untimed frame as a
// check, then the measured loop. On a GL error it skips the benchmark but returns normally, so the
// caller's cleanup still runs.
template <class F> void timeFrames(benchmark::State& state, F frame)
{
    // The constructors bind framebuffer 0, which the surfaceless context lacks: the target comes after them.
    GLTestContext::bindFramebuffer(FrameSize.x, FrameSize.y);
    glViewport(0, 0, FrameSize.x, FrameSize.y);
    glDisable(GL_DEPTH_TEST);
    // Reading the error also clears it, which separates errors left by the setup from those raised
    // by the first frame.
    GLenum before = glGetError();
    // Work that happens only on first use falls into this frame and stays out of the timing.
    frame();
    glFinish();
    GLenum after = glGetError();
    if (after != GL_NO_ERROR || before != GL_NO_ERROR)
    {
        char text[96];
        snprintf(text, sizeof(text), "GL error 0x%04x before the first frame, 0x%04x after it", before, after);
        state.SkipWithError(text);
        return;
    }
    for (auto _ : state)
    {
        frame();
        glFinish();
    }
    state.counters["pixels"] = (double)FrameSize.x * FrameSize.y;
}

void BM_TessellationTestScene_Frame(benchmark::State& state)
{
    GLContext* gl;
    if (!prepare(state, gl))
        return;
    TessellationTestScene scene("bench_tessellation", gl, FrameSize.x, FrameSize.y);
    scene.m_mesh = makeSphere(32, 64);
    scene.m_knobs[0] = Vec4f(3.0f);
    scene.m_knobs[1] = Vec4f(0.15f);
    timeFrames(state, [&] { scene.renderFrame(gl, camera(), FrameSize); });
    // Rings x segments x 2 = 4096 triangles in the input mesh, before tessellation. Keep the
    // numbers equal to the arguments of makeSphere above.
    state.counters["triangles"] = 32.0 * 64.0 * 2.0;
}

void BM_BrightPassFilter_Frame(benchmark::State& state)
{
    GLContext* gl;
    if (!prepare(state, gl))
        return;
    BrightPassFilter pass(gl, FrameSize);
    pass.m_inputTexture = makeHdrTexture();
    pass.m_outputTexture = makeEmptyTexture();
    pass.m_knobs[0] = Vec4f(1.0f);
    timeFrames(state, [&] { pass.renderFrame(gl); });
    GLuint t[2] = {pass.m_inputTexture, pass.m_outputTexture};
    glDeleteTextures(2, t);
}

void BM_BloomFilter_Frame(benchmark::State& state)
{
    GLContext* gl;
    if (!prepare(state, gl))
        return;
    GLuint t[4] = {makeHdrTexture(), makeEmptyTexture(), makeEmptyTexture(), makeEmptyTexture()};
    BloomFilter pass(gl, FrameSize, t[1]);
    pass.m_sourceTexture = t[0];
    pass.m_scratchTexture = t[2];
    pass.m_outputTexture = t[3];
    pass.m_knobs[0] = Vec4f(1.0f);
    pass.m_knobs[1] = Vec4f(1.0f);
    pass.m_knobs[3] = Vec4f(0.5f);
    timeFrames(state, [&] { pass.renderFrame(gl); });
    // Counts a square kernel of radius m_intKnob.x: a radius of 3 would give 7 x 7 = 49. The
    // radius is not set here, so it is read from the pass itself.
    state.counters["taps"] = (double)((2 * pass.m_intKnob.x + 1) * (2 * pass.m_intKnob.x + 1));
    glDeleteTextures(4, t);
}

void BM_ToneMapper_Frame(benchmark::State& state)
{
    GLContext* gl;
    if (!prepare(state, gl))
        return;
    ToneMapper pass(gl, FrameSize);
    // Tested before the textures are made, so this early return has none to delete.
    if (!pass.m_filmLutTexture)
    {
        state.SkipWithError("no assets/FilmLut.tga (scripts/content.sh makes it)");
        return;
    }
    pass.m_inputTexture = makeHdrTexture();
    pass.m_outputTexture = makeEmptyTexture();
    timeFrames(state, [&] { pass.renderFrame(gl); });
    GLuint t[2] = {pass.m_inputTexture, pass.m_outputTexture};
    glDeleteTextures(2, t);
}

void BM_SnakeEffect_Frame(benchmark::State& state)
{
    GLContext* gl;
    if (!prepare(state, gl))
        return;
    // The BVH is given a pointer to this vector, so the vector has to outlive it.
    static std::vector<BvhTriangle> triangles;
    Mesh<ColoredVertex> box;
    box.addBox(box.addSubmesh(), Vec3f(-20.0f, -2.0f, -20.0f), Vec3f(20.0f, 30.0f, 20.0f), Vec4f(1.0f));
    std::vector<const Material*> materials;
    // The benchmark library may call this function several times while it looks for an iteration
    // count; without the clear, triangles of the previous call would still be in the static
    // vector.
    triangles.clear();
    meshToTriangles(box, triangles, materials);
    SplitBvh bvh(&triangles, 16, 4);
    // The GpuBvh is a temporary that is gone after this statement. The three buffer names it
    // returns are deleted at the end of the function.
    GpuBvhBuffers buffers = GpuBvh(bvh).upload();
    SnakeEffect snake(gl, buffers, Vec3f(0.0f, 5.0f, 0.0f), Vec3f(4.0f, 1.0f, 2.0f));
    timeFrames(state, [&] {
        glClear(GL_COLOR_BUFFER_BIT);
        snake.update(gl);
        snake.draw(gl, nullptr, camera());
    });
    GLuint names[3] = {buffers.nodes, buffers.triangles, buffers.triangleIndices};
    glDeleteBuffers(3, names);
}

} // namespace

// With real time, wall time decides the iteration count; CPU time of the calling thread would
// leave out work done on the GPU or in driver threads. Each benchmark runs for at least about a
// second.
BENCHMARK(BM_TessellationTestScene_Frame)->Name("BM_TessellationTestScene_Frame/800x600")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BrightPassFilter_Frame)->Name("BM_BrightPassFilter_Frame/800x600")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_BloomFilter_Frame)->Name("BM_BloomFilter_Frame/800x600")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ToneMapper_Frame)->Name("BM_ToneMapper_Frame/800x600")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SnakeEffect_Frame)->Name("BM_SnakeEffect_Frame/800x600")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
