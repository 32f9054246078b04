// demo/MeshDrawBench.cpp: the dynamic mesh's G-buffer and shadow draws alone, at fixed moments of the timeline, with
// the mesh's own programs and with the general forward and shadow programs, on the headless context. Beside the time
// it gives the application thread's CPU time per draw: the software renderer shades the vertices and sets up and bins
// the triangles on that thread alone, while its other threads only rasterize. Both forms leave the same bytes (the
// scene test checks that); the mesh is marched once per moment, outside the timed loop.
#include "DemoBenchScene.hpp"

#include "scenes/core/SceneUniforms.hpp"
#include "support/GLTestContext.hpp"

#include <benchmark/benchmark.h>

#include <time.h>   // for the thread's CPU clock

using namespace FW;

namespace
{

using Demo = DemoBenchScene;

F64 threadCpuSeconds(void)
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (F64)t.tv_sec + (F64)t.tv_nsec * 1e-9;
}

// Arguments: row, pass (0 G-buffer, 1 shadow map), own (1: the mesh's programs, 0: the general ones).
void BM_MeshDraw(benchmark::State& state)
{
    Demo& d = demoBenchScene();
    if (!d.ok)
    {
        state.SkipWithError(d.error.c_str());
        return;
    }
    bool gbuffer = state.range(1) == 0;
    bool own = state.range(2) != 0;
    CameraControls camera(nullptr, CameraControls::Feature_All & ~(U32)CameraControls::Feature_StereoControls);
    camera.m_keepAligned = true;
    camera.m_far = 200.0f;
    setMoment(d, camera, (F64)state.range(0));
    d.scene->resize(800, 600);
    GLTestContext::bindFramebuffer(800, 600);
    glViewport(0, 0, 800, 600);
    d.mesh->update(d.gl.get());
    if (d.mesh->m_numVertices <= 0)
    {
        state.SkipWithError("expected a marched mesh, got no vertices");
        GLTestContext::releaseFramebuffer();
        return;
    }
    const std::string& key = gbuffer ? (own ? d.scene->m_forwardMeshProgram : d.scene->m_forwardProgram)
                                     : (own ? d.scene->m_shadowMeshProgram : d.scene->m_shadowProgram);
    GLContext::Program* prog = GLContext::getProgram(key.c_str());
    if (!prog)
    {
        state.SkipWithError(("expected the program '" + key + "', got none").c_str());
        GLTestContext::releaseFramebuffer();
        return;
    }
    // The matrices and uniforms the scene's passes give the mesh.
    Mat4f toCamera = camera.getWorldToCamera();
    Mat4f toScreen = camera.getCameraToClip(d.scene->getSize()) * toCamera;
    Mat4f lightView, lightClip;
    computeLightMatrices(lightView, lightClip);
    Mat4f toWorld = makeTranslation(d.scene->m_dynamicMeshOffset);
    prog->use();
    setUniformMat4(prog, "toWorld", toWorld);
    setUniformMat4(prog, "normalToCamera", ((gbuffer ? toCamera : lightView) * toWorld).inverted().transposed());
    setUniformMat4(prog, "toScreen", (gbuffer ? toScreen : lightClip) * toWorld);
    setUniformMat4(prog, "toCamera", toCamera * toWorld);
    setUniform1i(prog, "bounceEffect", 0);
    glEnable(GL_DEPTH_TEST);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gbuffer ? d.scene->m_gbuffer->m_framebuffer : d.scene->m_shadowFbo);

    F64 appThread = 0.0;
    for (auto _ : state)
    {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        F64 start = threadCpuSeconds();
        if (gbuffer)
            d.mesh->draw(d.gl.get(), prog);
        else
            d.mesh->drawDepth(d.gl.get(), prog);
        glFinish();
        appThread += threadCpuSeconds() - start;
    }
    state.counters["app thread cpu_ms"] = appThread * 1e3 / (F64)state.iterations();
    state.counters["vertices"] = (F64)d.mesh->m_numVertices;
    GLTestContext::releaseFramebuffer();
}

BENCHMARK(BM_MeshDraw)->ArgsProduct({{22, 85, 225}, {0, 1}, {0, 1}})->ArgNames({"row", "pass", "own"})
    ->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
