// scenes/BrightPassFilter.cpp: the filter pass into the output texture and the display pass.
#include "scenes/BrightPassFilter.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/Window.hpp"
#include "scenes/passes/PostPass.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/core/ShaderLoader.hpp"

namespace FW
{

static const F32 s_knobRangeTable[10][2] = {{0, 1}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}};

BrightPassFilter::BrightPassFilter(GLContext* gl, const Vec2i& size)
:   TexturePassScene(s_knobRangeTable),
    m_size(size)
{
    loadShaders(gl);
    makePassFramebuffer(size, m_framebuffer, m_renderbuffer);
}

void BrightPassFilter::loadShaders(GLContext* gl)
{
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"},
                      ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", "shaders/postprocess/brightpass.glsl"},
                      m_name);
    loadDisplayProgram(gl);
}

void BrightPassFilter::setUniforms(void)
{
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    if (!prog)
        return;
    prog->use();
    setKnobUniforms(prog, m_knobs);
}

void BrightPassFilter::render(Window& window, const CameraControls& camera)
{
    (void)camera;
    renderFrame(window.getGL());
}

bool BrightPassFilter::renderFrame(GLContext* gl)
{
    GLContext::Program* filter = GLContext::getProgram(m_name.c_str());
    GLContext::Program* display = GLContext::getProgram(m_displayKey.c_str());
    if (!filter || !display || !checkPassTextures("BrightPassFilter", m_inputTexture, m_outputTexture))
        return false;
    setUniforms();

    GLint loc = filter->getUniformLoc("inImage");
    if (loc >= 0)
        glUniform1i(loc, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, m_inputTexture);
    drawIntoTexture(gl, filter->getHandle(), m_framebuffer, m_outputTexture);

    displayTexture(gl, m_outputTexture);
    return true;
}

bool BrightPassFilter::saveTexture(void)
{
    return FW::saveTexture(m_inputTexture, m_size, m_name + ".png");
}

} // namespace FW
