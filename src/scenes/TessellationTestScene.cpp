// scenes/TessellationTestScene.cpp: the G-buffer pass with patches and the three blits to the window.
#include "scenes/TessellationTestScene.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "mesh/Mesh.hpp"
#include "mesh/MeshDraw.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/GBuffer.hpp"

namespace FW
{

// Draws a mesh as tessellated patches into a G-buffer and copies three of its colour attachments,
// shrunk, into three quarters of the framebuffer that was bound on entry. The constructor builds
// the program and then the G-buffer. For a frame, render passes the window's context and size to
// renderFrame, which calls setUniforms, draws, and blits. The program is looked up by its key in
// each frame, so one rebuilt by loadShaders is picked up by the next. The viewport is read but not
// set here, so the caller must have set it.
static const F32 s_knobRangeTable[10][2] = {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

// Neighbouring quarters share their edges, so an odd size leaves no gap: 1025 x 601 gives hw = 512
// and hh = 300, and the right column is 513 wide, the upper row 301 high.
TessellationQuarters tessellationQuarters(const Vec2i& size)
{
    S32 hw = (S32)((F32)size.x * 0.5f);
    S32 hh = (S32)((F32)size.y * 0.5f);
    TessellationQuarters q;
    q.diffuse = Vec4i(0, 0, hw, hh);
    q.normal = Vec4i(hw, 0, size.x, hh);
    q.position = Vec4i(hw, hh, size.x, size.y);
    return q;
}

TessellationTestScene::TessellationTestScene(const std::string& name, GLContext* gl, S32 width, S32 height)
:   KnobScene(s_knobRangeTable),
    m_name(name),
    m_programKey(name)
{
    // Needs m_programKey, which the initializer list has set by now.
    loadShaders(gl);
    m_gbuffer = new GBuffer(width, height);
}

TessellationTestScene::~TessellationTestScene(void)
{
    delete m_gbuffer;
    delete m_mesh;
}

void TessellationTestScene::loadShaders(GLContext* gl)
{
    // GLSL wants a name declared above its use, so the evaluation stage's own file comes last,
    // after the three it is joined to.
    loadTessellationProgram(gl,
        ShaderFiles{"shaders/tessellation/simple_vertex.glsl"},
        ShaderFiles{"shaders/tessellation/simple_tess_control.glsl"},
        ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/raymarch/knobs.glsl",
                    "shaders/tessellation/simple_tess_eval.glsl"},
        ShaderFiles{"shaders/tessellation/simple_fragment.glsl"},
        m_programKey);
    GLContext::checkErrors();
}

void TessellationTestScene::setUniforms(const CameraControls& camera)
{
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    FW_ASSERT(prog && "TessellationTestScene: the tessellation program is missing (the constructor builds it)");
    prog->use();
    Mat4f toCamera = camera.getWorldToCamera();
    setUniformMat4(prog, "toCamera", toCamera);
    // The patches fill the viewport, which the blits then show whole in each quarter: fit its shape.
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    setUniformMat4(prog, "toScreen", camera.getCameraToClip(Vec2i(viewport[2], viewport[3])) * toCamera);
    // The inverse transpose keeps normals perpendicular to their surface even when the matrix
    // scales unevenly.
    setUniformMat4(prog, "normalToCamera", toCamera.inverted().transposed());
    setKnobUniforms(prog, m_knobs);
    setUniform1f(prog, "time", g_demoTimer.getElapsed());
}

void TessellationTestScene::render(Window& window, const CameraControls& camera)
{
    renderFrame(window.getGL(), camera, window.getSize());
}

void TessellationTestScene::renderFrame(GLContext* gl, const CameraControls& camera, const Vec2i& windowSize)
{
    GLint window = 0;
    // Must come before the first bind below: the frame goes back to this framebuffer, which need
    // not be the window's own.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
    setUniforms(camera);
    GLContext::Program* prog = GLContext::getProgram(m_programKey.c_str());
    S32 w = windowSize.x;
    S32 h = windowSize.y;

    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_gbuffer->m_framebuffer);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.5f, 0.3f, 0.4f, 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    prog->use();
    // "diffuse", "normal" and "position" sit at layout(location = 0, 1, 2) in the fragment stage: a
    // glBindFragDataLocation now would only take effect at a later link.
    if (m_mesh)
        drawMeshPatches(gl, m_mesh, prog, 3);

    // GL_FRAMEBUFFER binds for both drawing and reading, so the G-buffer is bound again for
    // reading before the blits. The white clear is what remains visible in the quarter that no
    // blit covers.
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)window);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    TessellationQuarters q = tessellationQuarters(windowSize);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, m_gbuffer->m_framebuffer);
    const GLenum sources[3] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2};
    const Vec4i targets[3] = {q.diffuse, q.normal, q.position};
    for (S32 i = 0; i < 3; i++)
    {
        // The read buffer is state of the framebuffer bound for reading, so it is chosen after the
        // G-buffer is bound there.
        glReadBuffer(sources[i]);
        // The source is a window-sized rectangle from the G-buffer's lower-left corner, so the
        // G-buffer should be at least that large. At 800 x 600 it shrinks to 400 x 300, with
        // linear filtering.
        glBlitFramebuffer(0, 0, w, h, targets[i].x, targets[i].y, targets[i].z, targets[i].w, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    // Reading goes back to the window, so that a screenshot after the frame saves what is shown.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Comes after the glReadBuffer above, which thus still applies to the G-buffer; the default
    // framebuffer has no GL_COLOR_ATTACHMENT0 and would raise a GL error.
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)window);
}

} // namespace FW
