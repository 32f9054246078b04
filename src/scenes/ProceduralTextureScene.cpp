// scenes/ProceduralTextureScene.cpp: the procedural program, its framebuffer and the texture save.
#include "scenes/ProceduralTextureScene.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "gui/Window.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/ScreenQuad.hpp"

namespace FW
{

static const F32 s_knobRangeTable[10][2] = {{-40, 40}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 1}, {0, 1}};

ProceduralTextureScene::ProceduralTextureScene(const std::string& name, GLContext* gl, const Vec2i& size, U32 targetTexture)
:   TexturePassScene(s_knobRangeTable),
    m_name(name),
    m_size(size),
    m_targetTexture(targetTexture)
{
    loadShaders(gl);
    if (m_targetTexture == 0)
        return;
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glGenRenderbuffers(1, &m_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, m_renderbuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, m_size.x, m_size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void ProceduralTextureScene::loadShaders(GLContext* gl)
{
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"},
        ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/raymarch/hg_sdf.glsl",
                    "shaders/raymarch/knobs.glsl", m_name},
        m_name);
}

void ProceduralTextureScene::setUniforms(GLContext* gl)
{
    (void)gl;
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    if (!prog)
        return;
    prog->use();
    setKnobUniforms(prog, m_knobs);
}

void ProceduralTextureScene::render(Window& window, const CameraControls& camera)
{
    (void)camera;
    renderFrame(window.getGL());
}

void ProceduralTextureScene::renderFrame(GLContext* gl)
{
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    if (!prog)
        return;
    setUniforms(gl);
    prog->use();
    drawScreenQuad(gl, prog->getAttribLoc("posAttrib"), prog->getAttribLoc("texAttrib"), QuadV::Down);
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
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_targetTexture, 0);
    renderFrame(gl);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

bool ProceduralTextureScene::saveTexture(void)
{
    if (m_targetTexture == 0)
    {
        setError("ProceduralTextureScene::saveTexture(): expected a target texture, got none");
        return false;
    }
    return FW::saveTexture(m_targetTexture, m_size, m_name + ".png");
}

} // namespace FW
