// scenes/ForwardShadingScene.cpp: the forward-shading scene's passes, its SSAO kernel and its sample patterns.
#include "scenes/ForwardShadingScene.hpp"
#include "base/Random.hpp"
#include "base/Timer.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "mesh/Mesh.hpp"
#include "mesh/MeshDraw.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/ScreenQuad.hpp"
#include "scenes/passes/ShadedMesh.hpp"

#include <ctime>

namespace FW
{

namespace
{

// Renders deferred frames: simulation steps, a shadow map from a fixed overhead light, a G-buffer
// from the camera, then a full-screen pass that reads both and writes to the framebuffer bound on
// entry. The particle pass is told its draws and prepared before the targets are cleared, and it
// draws after the box and dynamic mesh. The light's matrices come from one function, so shadow
// drawing and shadow lookup agree. The targets share one size, kept in step by resize, and scoped
// clocks charge the stages of a frame to passes when timing is on.
const F32 KnobRanges[10][2] = {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

const S32 NumSsaoSamples = 16;
// The light's view and the camera's of the text and the vector-field particles.
const S32 NumParticleDraws = 4;

// Zero stands for no seed, so the low 32 bits of the tick counter are used; any other seed passes
// through and makes the sequence repeatable.
U32 tickSeed(U32 seed)
{
    return seed ? seed : (U32)Timer::queryTicks();
}

// Swaps neighbouring bits, then pairs, nibbles and bytes, and last the two halves, so bit 0 ends
// up as bit 31: 1 gives 0x80000000 and 2 gives 0x40000000. Read as a fraction of 2^32, the result
// is the base-2 radical inverse of x.
U32 reverseBits(U32 x)
{
    x = ((x >> 1) & 0x55555555u) | ((x & 0x55555555u) << 1);
    x = ((x >> 2) & 0x33333333u) | ((x & 0x33333333u) << 2);
    x = ((x >> 4) & 0x0F0F0F0Fu) | ((x & 0x0F0F0F0Fu) << 4);
    x = ((x >> 8) & 0x00FF00FFu) | ((x & 0x00FF00FFu) << 8);
    return (x >> 16) | (x << 16);
}

// A 32-bit fraction times c, kept below c: a fraction that rounds to 1.0 in float would put the point on the
// next cell's edge.
F32 cellOffset(U32 bits, F32 c)
{
    // A double holds the fraction exactly; the rounding happens in the cast. 0xFFFFFFFF becomes
    // 1.0f there and is then pulled down to the largest float below 1.
    F32 f = (F32)((F64)bits * (1.0 / 4294967296.0));
    if (f >= 1.0f)
        f = 0x1.fffffep-1f;
    return f * c;
}

// The program under the key, or the fallback when the cache has none; made current.
GLContext::Program* useProgramOr(const std::string& key, GLContext::Program* fallback)
{
    GLContext::Program* prog = GLContext::getProgram(key.c_str());
    if (!prog)
        prog = fallback;
    // The fallback is used without a check, so callers must pass a program that exists.
    prog->use();
    return prog;
}

// The position in the array is the output's colour number: diffuse 0, normal 1, position 2, depth
// 3.
void bindGBufferOutputs(GLContext::Program* prog)
{
    // Takes effect only at the next link; the shaders fix the same locations themselves.
    static const char* const outputs[4] = {"diffuse", "normal", "position", "depth"};
    for (S32 i = 0; i < 4; i++)
        glBindFragDataLocation(prog->getHandle(), (GLuint)i, outputs[i]);
}

// Times passes into ScenePassTimes when the scene has them: waits for the GL work before and after each.
class PassClock
{
public:
    // Times nothing until next.
    explicit PassClock(ScenePassTimes* times) : m_times(times) {}
    PassClock(ScenePassTimes* times, S32 pass) : m_times(times)
    {
        next(pass);
    }
    // Leaving the scope closes the running pass, so a block needs no explicit end. The clock must
    // therefore be declared after any work that should not be counted.
    ~PassClock()
    {
        stop();
    }
    // Ends the pass timed now, if any, and starts timing this one.
    void next(S32 pass)
    {
        if (!m_times)
            return;
        // Stopping the previous pass already waits for the GL work. The first pass has no
        // predecessor, so it waits here; otherwise work queued earlier would be charged to it.
        if (m_pass >= 0)
            stop();
        else
            glFinish();
        m_pass = pass;
        m_cpu = std::clock();
        m_wall.start();
    }
private:
    // Leaves m_pass as it is, so it must not run twice for one pass: next sets a new pass straight
    // after, and the destructor is the last use.
    void stop(void)
    {
        if (!m_times || m_pass < 0)
            return;
        glFinish();
        // Adds to the totals instead of setting them, because a pass can be timed in several
        // pieces: ClearTargets runs twice a frame, once for each set of targets.
        m_times->wall[m_pass] += m_wall.end();
        m_times->cpu[m_pass] += (F64)(std::clock() - m_cpu) / CLOCKS_PER_SEC;
    }
    ScenePassTimes* m_times;
    S32             m_pass  = -1;
    std::clock_t    m_cpu   = 0;
    Timer           m_wall;
};

} // namespace

// The table follows the order of the Pass enum, so a change to one needs the same change to the
// other. A number outside 0 to NumPasses - 1 gives an empty string.
const char* ScenePassTimes::name(S32 pass)
{
    static const char* const names[NumPasses] = {"text particles step", "dynamic mesh (count, scan, emit)",
        "shadow map: box and mesh", "shadow map: particles", "G-buffer: box and mesh", "G-buffer: particles",
        "lighting with SSAO", "clearing the shadow map and G-buffer"};
    return (pass >= 0 && pass < NumPasses) ? names[pass] : "";
}

//------------------------------------------------------------------------

SsaoKernel::SsaoKernel(S32 numSamples, U32 seed)
{
    Random random(tickSeed(seed));
    for (S32 i = 0; i < numSamples; i++)
    {
        // Three separate statements fix the order of the draws, so a given seed gives the same
        // kernel; as arguments of one call their order would be unspecified.
        U32 u1 = random.getU32();
        U32 u2 = random.getU32();
        U32 u3 = random.getU32();
        // z spans 0 to 1 while x and y span -1 to 1 (a fraction of 0.75 gives 0.5), so the point
        // lies in the half box above the xy plane. Dividing by its length then moves it onto the
        // unit hemisphere.
        F32 z = (F32)((F64)u1 * (1.0 / 4294967296.0));
        F32 y = (F32)((F64)u2 * (1.0 / 4294967296.0)) * 2.0f - 1.0f;
        F32 x = (F32)((F64)u3 * (1.0 / 4294967296.0)) * 2.0f - 1.0f;
        F32 len = sqrtf(x * x + y * y + z * z);
        // A point at the origin has no direction; it is stored as zero, since dividing by its
        // length would give NaN.
        if (len > 0.0f)
        {
            x /= len;
            y /= len;
            z /= len;
        }
        m_samples.push_back(Vec4f(x, y, z, 0.0f));
    }
    glGenBuffers(1, &m_buffer);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(m_samples.size() * sizeof(Vec4f)), m_samples.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

std::vector<Vec2f> generateLdSamples(S32 n, U32 seed)
{
    std::vector<Vec2f> out;
    if (n <= 0)
        return out;
    Random random(tickSeed(seed));
    // One scramble per axis serves the whole call. XOR with a constant permutes the binary
    // intervals without merging them, so the points stay as well spread as the unscrambled ones.
    U32 sx = random.getU32();
    U32 sy = random.getU32();
    out.reserve((size_t)n * (size_t)n);
    F32 c = 1.0f / (F32)n;
    F32 cellJ = 0.0f;
    for (S32 j = 0; j < n; j++, cellJ += c)
    {
        F32 cellK = 0.0f;
        for (S32 k = 0; k < n; k++, cellK += c)
        {
            // The cell's row-major index drives both coordinates. With n = 2, j = 1, k = 0 and
            // zero scrambles, i is 2: its reversed bits are 0.25 and the second dimension is 0.75.
            // Scaled by c = 0.5 and added to the cell corner (0.5, 0), the point is (0.625,
            // 0.375).
            U32 i = (U32)(j * n + k);
            U32 a = reverseBits(i) ^ sx;
            U32 b = sy;
            U32 v = 0x80000000u;
            // Walks the bits of i from the lowest, XORing in a direction number for each set bit.
            // v starts at 0x80000000 and becomes 0xC0000000 for bit 1, so i = 2 gives 0xC0000000,
            // or 0.75.
            for (U32 m = i; m; m >>= 1, v ^= v >> 1)
                if (m & 1)
                    b ^= v;
            out.push_back(Vec2f(cellJ + cellOffset(a, c), cellK + cellOffset(b, c)));
        }
    }
    return out;
}

// The view maps a world point (x, y, z) to (x, -z, y - 25). The light at (0, 25, 0) lands on the
// view origin and the world origin at (0, 0, -25), straight ahead along the view's -z axis.
void computeLightMatrices(Mat4f& view, Mat4f& clip)
{
    view = Mat4f();
    view.setCol(0, Vec4f(1.0f, 0.0f, 0.0f, 0.0f));
    view.setCol(1, Vec4f(0.0f, 0.0f, 1.0f, 0.0f));
    view.setCol(2, Vec4f(0.0f, -1.0f, 0.0f, 0.0f));
    view.setCol(3, Vec4f(0.0f, 0.0f, -25.0f, 1.0f));
    clip = makePerspective(90.0f, 0.01f, 200.0f) * view;
}

//------------------------------------------------------------------------

ForwardShadingScene::ForwardShadingScene(const std::string& name, GLContext* gl, S32 width, S32 height)
:   KnobScene(KnobRanges),
    m_name(name),
    m_forwardProgram(name),
    m_forwardMeshProgram(name + "_mesh"),
    // The members are made in declaration order: shaders and G-buffer first, then the kernel and the blur pass,
    // so that the pool's slots come G-buffer, blur target, shadow map.
    m_gbuffer(loadShadersAndMakeGBuffer(gl, width, height)),
    m_ssaoKernel(NumSsaoSamples),
    m_blurPass(gl, Vec2i(width, height)),
    m_particlePass(gl, NumParticleDraws),
    m_size(width, height)
{
    glGenFramebuffers(1, &m_shadowFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_shadowFbo);
    m_shadowTexture = g_texturePool->acquire({GL_R32F, width, height, GL_RED, GL_FLOAT});
    // A depth buffer of the shadow pass's own, so that the G-buffer's box and mesh can be drawn before the
    // shadow map's particles (whose sorts run meanwhile): each pass clears its depth before it draws, so the
    // shadow map is what it would be with the G-buffer's depth buffer shared.
    glGenTextures(1, &m_shadowDepth);
    sizeShadowDepth(width, height);
    attachShadowTargets();
    GLContext::checkErrors();
}

// Runs from the initializer list, so it may read only members declared before m_gbuffer, such as
// the program keys. It calls loadSceneShaders and not loadShaders, because m_particlePass is not
// constructed yet at this point.
GBuffer* ForwardShadingScene::loadShadersAndMakeGBuffer(GLContext* gl, S32 width, S32 height)
{
    loadSceneShaders(gl);
    return new GBuffer(width, height);
}

// Gives the same texture name new storage. The 2D binding of the active unit is saved and put
// back, so the caller's texture state survives.
void ForwardShadingScene::sizeShadowDepth(S32 width, S32 height)
{
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, m_shadowDepth);
    // Only level 0 is given storage, and the default minifying filter expects mipmaps, which would
    // leave the texture incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
}

// Ends with draw framebuffer 0 bound, whatever was bound before, so a caller that needs its own
// binding must save it, as resize does.
void ForwardShadingScene::attachShadowTargets(void)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_shadowFbo);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT3, GL_TEXTURE_2D, m_shadowTexture->texture, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_shadowDepth, 0);
    GLenum buffer = GL_COLOR_ATTACHMENT3;
    glDrawBuffers(1, &buffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void ForwardShadingScene::resize(S32 width, S32 height)
{
    // render calls this on every frame, so an unchanged size has to return before anything is
    // reallocated. A zero or negative size, as a window without client area may report, keeps the
    // old targets.
    if (width <= 0 || height <= 0 || Vec2i(width, height) == m_size)
        return;
    m_size = Vec2i(width, height);
    // Attaching the new storage binds the scene's own framebuffers; the caller may be drawing into another.
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
    m_gbuffer->resize(width, height);
    g_texturePool->resize(m_shadowTexture, width, height);
    sizeShadowDepth(width, height);
    m_blurPass.resize(m_size);
    // Attaches again only after both the colour and the depth texture have their new size, so the
    // framebuffer's attachments match.
    attachShadowTargets();
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)drawFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)readFramebuffer);
    GLContext::checkErrors();
}

// Needs a current context for the texture deletion. The particle systems are not owned and are
// left alone, so whoever set them must release them.
ForwardShadingScene::~ForwardShadingScene(void)
{
    glDeleteTextures(1, &m_shadowDepth);
    delete m_shadedMesh;
    delete m_dynamicMesh;
    delete m_gbuffer;
    delete m_mesh;
}

// Passing the mesh already held keeps it; deleting it first would leave m_mesh pointing at freed
// memory. Null drops the old mesh and leaves none to draw.
void ForwardShadingScene::setMesh(MeshBase* mesh)
{
    if (mesh != m_mesh)
        delete m_mesh;
    m_mesh = mesh;
}

void ForwardShadingScene::setDynamicMesh(DynamicMesh* mesh)
{
    if (mesh != m_dynamicMesh)
        delete m_dynamicMesh;
    m_dynamicMesh = mesh;
}

void ForwardShadingScene::loadShaders(GLContext* gl)
{
    loadSceneShaders(gl);
    m_particlePass.reloadShaders(gl);
}

void ForwardShadingScene::loadSceneShaders(GLContext* gl)
{
    loadShaderProgram(gl,
        {"shaders/raymarch/decl.glsl", "shaders/raymarch/hg_sdf.glsl", "shaders/raymarch/knobs.glsl",
         "shaders/shading_comparison/bounce.glsl", "shaders/shading_comparison/vertex_interface.glsl",
         "shaders/shading_comparison/vertex_transform.glsl"},
        {"shaders/raymarch/decl.glsl", "shaders/shading_comparison/forward_fragment.glsl"}, m_forwardProgram);
    GLContext::checkErrors();
    loadShaderProgram(gl, "shaders/raymarch/quad.vertex", "shaders/postprocess/ssao.glsl", m_ssaoProgram);
    GLContext::checkErrors();
    loadShaderProgram(gl,
        {"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", "shaders/shading_comparison/bounce.glsl",
         "shaders/shading_comparison/vertex_interface.glsl", "shaders/shading_comparison/shadowmap_vert.glsl"},
        {"shaders/shading_comparison/shadowmap_frag.glsl"}, m_shadowProgram);
    GLContext::checkErrors();
    loadShaderProgram(gl, {"shaders/raymarch/decl.glsl", "shaders/shading_comparison/vertex_interface.glsl",
                           "shaders/shading_comparison/mesh_vertex_transform.glsl"},
        {"shaders/raymarch/decl.glsl", "shaders/shading_comparison/mesh_varyings.glsl",
         "shaders/shading_comparison/forward_fragment.glsl"}, m_forwardMeshProgram);
    GLContext::checkErrors();
    loadShaderProgram(gl,
        {"shaders/raymarch/decl.glsl", "shaders/shading_comparison/no_bounce.glsl",
         "shaders/shading_comparison/vertex_interface.glsl", "shaders/shading_comparison/shadowmap_vert.glsl"},
        {"shaders/shading_comparison/shadowmap_frag.glsl"}, m_shadowMeshProgram);
    GLContext::checkErrors();

    // Four calls of 2 x 2 points give 16 samples, each call with fresh scrambles. They are mapped
    // from [0, 1) to [-1, 1), so 0.625 becomes 0.25. A program keeps its uniform values until it
    // is linked again, so uploading them here, after each build, is enough.
    std::vector<Vec2f> samples;
    for (S32 call = 0; call < 4; call++)
        for (const Vec2f& p : generateLdSamples(2))
            samples.push_back(p * 2.0f - 1.0f);
    GLContext::Program* prog = GLContext::getProgram(m_ssaoProgram.c_str());
    FW_ASSERT(prog && "ForwardShadingScene::loadShaders: the lighting program was not built");
    // glUniform2fv writes to the program in use, so the lighting program must be current before
    // the upload.
    prog->use();
    // An array: no setter takes one.
    S32 loc = prog->getUniformLoc("ldSamples");
    // The location is -1 when the linked shader has no active array of this name, and the upload
    // is then skipped.
    if (loc >= 0)
        glUniform2fv(loc, (GLsizei)samples.size(), &samples[0].x);
    GLContext::checkErrors();
}

void ForwardShadingScene::setUniforms(GLContext* gl)
{
    (void)gl;
    GLContext::Program* prog = GLContext::getProgram(m_forwardProgram.c_str());
    FW_ASSERT(prog && "ForwardShadingScene::setUniforms: the forward program, built at construction, is missing");
    prog->use();
    setKnobUniforms(prog, m_knobs);
    setUniform1f(prog, "bounceTime", m_bounceTime);
    setUniform1f(prog, "bouncePeriod", m_bouncePeriod);
    setUniform1f(prog, "bounceScale", m_bounceScale);
}

void ForwardShadingScene::render(Window& window, const CameraControls& camera)
{
    // The targets follow the window's client size (full screen, every resize); the frame covers all of it.
    GLContext* gl = window.getGL();
    Vec2i size = window.getSize();
    resize(size.x, size.y);
    // renderFrame takes the current viewport as the area for the lighting pass, so it has to be
    // set first. With an empty client size the frame still runs, at the old target size and
    // viewport.
    if (size.x > 0 && size.y > 0)
        glViewport(0, 0, size.x, size.y);
    renderFrame(gl, camera);
}

void ForwardShadingScene::renderFrame(GLContext* gl, const CameraControls& camera)
{
    // The shadow and G-buffer passes bind their own framebuffers and viewport, so the caller's are
    // saved here and bound again just before lighting, the one pass that draws into them.
    GLint target = 0;
    GLint viewport[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &target);
    glGetIntegerv(GL_VIEWPORT, viewport);

    if (m_passTimes)
        m_passTimes->frames++;
    if (m_textParticles)
    {
        PassClock clock(m_passTimes, ScenePassTimes::TextStep);
        m_textParticles->update(gl);
    }
    {
        PassClock clock(m_passTimes, ScenePassTimes::MeshStep);
        if (m_dynamicMesh && m_showDynamicMesh)
            m_dynamicMesh->update(gl);
        else if (m_dynamicMesh && m_vectorFieldParticles)
        {
            // While the mesh is hidden it is not updated, and the particles take its place, one
            // for each of its vertices. The count is read anew each frame, before the update that
            // uses it.
            m_vectorFieldParticles->m_numParticles = (U32)m_dynamicMesh->m_numVertices;
            m_vectorFieldParticles->setMotion(0.0f, 1.0f, 0.0f, true);
            m_vectorFieldParticles->update(gl);
        }
    }

    setUniforms(gl);

    Mat4f toCamera = camera.getWorldToCamera();
    // Fitted to the targets' shape; the light's square shadow map keeps its own projection.
    Mat4f toScreen = camera.getCameraToClip(m_size) * toCamera;
    Mat4f lightView, lightClip;
    computeLightMatrices(lightView, lightClip);

    glViewport(0, 0, m_size.x, m_size.y);
    // The particles' colours and sorted points before anything is drawn: a compute dispatch between the draws would
    // wait for all drawing before it.
    addParticleDraws(lightClip, toScreen);
    {
        PassClock clock(m_passTimes);
        // The clock starts idle, and each call back switches it to the pass named, so particle
        // work is charged to the step of its own system.
        m_particlePass.prepare([&](S32 pass) { clock.next(pass); });
    }
    glEnable(GL_DEPTH_TEST);
    {
        PassClock clock(m_passTimes, ScenePassTimes::ClearTargets);
        // renderShadowMap neither binds nor clears a target; it draws into what is bound here, so
        // this block must come first.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_shadowFbo);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    renderShadowMap(gl);

    {
        PassClock clock(m_passTimes, ScenePassTimes::ClearTargets);
        // drawGeometry likewise relies on this binding and clear. The time adds to the
        // ClearTargets total begun by the shadow map's clear.
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_gbuffer->m_framebuffer);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    drawGeometry(gl, toCamera, toScreen);

    // The particles last in each target: their sorts run on other threads while the box and mesh are drawn.
    {
        PassClock clock(m_passTimes);
        ParticlePass::Hook next = [&](S32 pass) { clock.next(pass); };
        m_particlePass.drawInto(m_shadowFbo, next);
        m_particlePass.drawInto(m_gbuffer->m_framebuffer, next);
    }

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, (GLuint)target);
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // Lives until the function returns, so the lighting pass below is timed as a whole.
    PassClock clock(m_passTimes, ScenePassTimes::Lighting);
    drawLighting(gl, toCamera, toScreen);
}

void ForwardShadingScene::addParticleDraws(const Mat4f& lightClip, const Mat4f& toScreen)
{
    m_particlePass.beginFrame();
    // The same condition under which renderFrame updated these particles, so they are drawn only
    // in frames that moved them.
    bool field = !m_showDynamicMesh && m_dynamicMesh && m_vectorFieldParticles;
    const Vec4i viewport(0, 0, m_size.x, m_size.y);
    // Two views of up to two systems make at most four draws, the NumParticleDraws given to the
    // particle pass at construction. Another system or view would need that number raised.
    for (bool shadow : { true, false })
    {
        const Mat4f& clip = shadow ? lightClip : toScreen;
        GLuint framebuffer = shadow ? m_shadowFbo : m_gbuffer->m_framebuffer;
        if (field)
            m_particlePass.addDraw({ m_vectorFieldParticles, clip, framebuffer, viewport, ScenePassTimes::MeshStep,
                                     shadow ? ScenePassTimes::ShadowScene : ScenePassTimes::GBufferScene });
        if (m_textParticles)
            m_particlePass.addDraw({ m_textParticles, clip, framebuffer, viewport, ScenePassTimes::TextStep,
                                     shadow ? ScenePassTimes::ShadowParticles : ScenePassTimes::GBufferParticles });
    }
}

void ForwardShadingScene::drawGeometry(GLContext* gl, const Mat4f& toCamera, const Mat4f& toScreen)
{
    GLContext::Program* prog = GLContext::getProgram(m_forwardProgram.c_str());
    FW_ASSERT(prog && "ForwardShadingScene::renderFrame: the forward program, built at construction, is missing");
    PassClock clock(m_passTimes, ScenePassTimes::GBufferScene);
    prog->use();
    setUniformMat4(prog, "toCamera", toCamera);
    setUniformMat4(prog, "toScreen", toScreen);
    // Normals need the inverse transpose to stay perpendicular to their surfaces if the matrix
    // scales unevenly; for a pure rotation it equals the rotation itself.
    setUniformMat4(prog, "normalToCamera", toCamera.inverted().transposed());

    if (m_mesh)
    {
        bindGBufferOutputs(prog);
        setUniform1f(prog, "ssaoMask", 1.0f);
        setUniformMat4(prog, "toWorld", Mat4f());
        setUniform1i(prog, "bounceEffect", 1);
        drawMesh(gl, m_mesh, prog);
    }

    if (m_showDynamicMesh && m_dynamicMesh)
    {
        // Falls back to the forward program still holding the box's uniforms, so every matrix is
        // set again below, whichever program was chosen.
        prog = useProgramOr(m_forwardMeshProgram, prog);
        bindGBufferOutputs(prog);
        Mat4f toWorld = makeTranslation(m_dynamicMeshOffset);
        setUniformMat4(prog, "toWorld", toWorld);
        setUniformMat4(prog, "normalToCamera", (toCamera * toWorld).inverted().transposed());
        // The right-hand factor acts first: with an offset of (0, 2, 0), vertex (1, 0, 0) moves to
        // (1, 2, 0) in the world and only then goes to clip space.
        setUniformMat4(prog, "toScreen", toScreen * toWorld);
        setUniformMat4(prog, "toCamera", toCamera * toWorld);
        setUniform1f(prog, "ssaoMask", 1.0f);
        // Matters when the fallback is in use: the forward program can bounce its vertices, and
        // the dynamic mesh must not.
        setUniform1i(prog, "bounceEffect", 0);
        m_dynamicMesh->draw(gl, prog);
    }
}

// Expects the shadow framebuffer bound and cleared, the viewport set and the depth test on, as
// renderFrame arranges before the call.
void ForwardShadingScene::renderShadowMap(GLContext* gl)
{
    GLContext::Program* prog = GLContext::getProgram(m_shadowProgram.c_str());
    FW_ASSERT(prog && "ForwardShadingScene::renderShadowMap: the shadow program, built at construction, is missing");
    Mat4f view, clip;
    computeLightMatrices(view, clip);
    PassClock clock(m_passTimes, ScenePassTimes::ShadowScene);
    prog->use();
    setUniformMat4(prog, "toScreen", clip);
    // The blocks' shapes follow the knobs in the shadow as they do in the G-buffer.
    setKnobUniforms(prog, m_knobs);

    if (m_mesh)
    {
        glBindFragDataLocation(prog->getHandle(), 3, "depth");
        setUniformMat4(prog, "toWorld", Mat4f());
        setUniform1i(prog, "bounceEffect", 1);
        // The same bounce values that setUniforms gives the forward program. If the two differed,
        // the shadow would drift away from the box that casts it.
        setUniform1f(prog, "bounceTime", m_bounceTime);
        setUniform1f(prog, "bouncePeriod", m_bouncePeriod);
        setUniform1f(prog, "bounceScale", m_bounceScale);
        drawMeshDepth(gl, m_mesh, prog);
    }

    if (m_showDynamicMesh && m_dynamicMesh)
    {
        prog = useProgramOr(m_shadowMeshProgram, prog);
        glBindFragDataLocation(prog->getHandle(), 3, "depth");
        Mat4f toWorld = makeTranslation(m_dynamicMeshOffset);
        setUniformMat4(prog, "toWorld", toWorld);
        setUniformMat4(prog, "normalToCamera", (view * toWorld).inverted().transposed());
        // Uses the offset that drawGeometry applies, so the mesh and its shadow stay together.
        setUniformMat4(prog, "toScreen", clip * toWorld);
        setUniform1i(prog, "bounceEffect", 0);
        m_dynamicMesh->drawDepth(gl, prog);
    }
}

void ForwardShadingScene::drawLighting(GLContext* gl, const Mat4f& toCamera, const Mat4f& toScreen)
{
    GLContext::Program* prog = GLContext::getProgram(m_ssaoProgram.c_str());
    FW_ASSERT(prog && "ForwardShadingScene::renderFrame: the lighting program, built at construction, is missing");
    Mat4f view, clip;
    computeLightMatrices(view, clip);
    prog->use();
    setUniformMat4(prog, "toCamera", toCamera);
    setUniformMat4(prog, "normalToCamera", toCamera.inverted().transposed());
    setUniformMat4(prog, "toScreen", toScreen);
    // The five maps take texture units 0 to 4, one each; a further sampler would need a unit of
    // its own.
    setSampler(prog, "normalMap", 0, m_gbuffer->m_normal->texture);
    setSampler(prog, "depthMap", 1, m_gbuffer->m_depthColor->texture);
    setSampler(prog, "positionMap", 2, m_gbuffer->m_position->texture);
    setSampler(prog, "diffuseMap", 3, m_gbuffer->m_diffuse->texture);
    setSampler(prog, "shadowMapSampler", 4, m_shadowTexture->texture);
    // Taken from the kernel itself, so the shader's loop count cannot exceed the samples in the
    // buffer bound below.
    setUniform1i(prog, "numSSAOSamples", (S32)m_ssaoKernel.m_samples.size());
    // The matrix the shadow map was drawn with, so a surface point projects to the place in the
    // map where its own depth was written.
    setUniformMat4(prog, "toLightClip", clip);
    setUniform1f(prog, "blurOut", m_blurOut);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_ssaoKernel.m_buffer);
    // The quad has to cover every pixel whatever depth the caller's framebuffer holds. Turning the
    // test off also stops depth writes, so that depth is left unchanged.
    glDisable(GL_DEPTH_TEST);
    drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), prog->getAttribLoc("texAttrib"));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glEnable(GL_DEPTH_TEST);
    // Leaves unit 0 active, so later code that binds a texture without choosing a unit does not
    // replace one on a higher unit.
    glActiveTexture(GL_TEXTURE0);
}

} // namespace FW
