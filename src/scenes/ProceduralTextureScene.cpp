// scenes/ProceduralTextureScene.cpp: the procedural program, its framebuffer and the texture save.
#include "scenes/ProceduralTextureScene.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/Window.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/PostPass.hpp"
#include "scenes/passes/ScreenQuad.hpp"

namespace FW
{

// Draws one knob-driven shader over a full-screen quad, either into the bound framebuffer or into
// a texture supplied by the caller. The constructor builds the program and, when there is a target
// texture, a framebuffer for it. renderToTexture wraps renderFrame: it binds that framebuffer,
// attaches the target, draws, and goes back to framebuffer 0.
static const F32 s_knobRangeTable[10][2] = {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

ProceduralTextureScene::ProceduralTextureScene(const std::string& name, GLContext* gl, const Vec2i& size, U32 targetTexture)
:   TexturePassScene(name, size, s_knobRangeTable),
    m_targetTexture(targetTexture)
{
    // A virtual call inside a constructor runs this class's version, even when the object is of a
    // derived class.
    loadShaders(gl);
    if (m_targetTexture != 0)
        makePassFramebuffer(m_size, m_framebuffer, m_renderbuffer);
}

void ProceduralTextureScene::loadShaders(GLContext* gl)
{
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"},
        ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/raymarch/hg_sdf.glsl",
                    "shaders/raymarch/knobs.glsl", m_name},
        m_name);
}

bool ProceduralTextureScene::renderFrame(GLContext* gl)
{
    setUniforms();
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), prog->getAttribLoc("texAttrib"), QuadV::Down);
    return true;
}

void ProceduralTextureScene::renderToTexture(Window& window, const CameraControls& camera)
{
    (void)camera;
    renderToTexture(window.getGL());
}

void ProceduralTextureScene::renderToTexture(GLContext* gl)
{
    if (m_targetTexture == 0 || m_framebuffer == 0)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    // Attached on each call, so the draw follows the current value of the public m_targetTexture.
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targetTexture, 0);
    renderFrame(gl);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool ProceduralTextureScene::saveTexture(void)
{
    // Checked first, because savedTexture() would return 0 here and there is no picture to write.
    if (m_targetTexture == 0)
    {
        setError("ProceduralTextureScene::saveTexture(): expected a target texture, got none");
        return false;
    }
    return TexturePassScene::saveTexture();
}

} // namespace FW
