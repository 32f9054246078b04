// scenes/BrightPassFilter.cpp: the filter pass into the output texture and the display pass.
#include "scenes/BrightPassFilter.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/passes/PostPass.hpp"

namespace FW
{

// Runs one filter shader from the input texture into the output texture through the pass's own
// framebuffer, then displays the output.
static const F32 s_knobRangeTable[10][2] = {{0, 1}, {0, 1}, {-1, 1}, {0, 1}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}, {0, 10}};

BrightPassFilter::BrightPassFilter(GLContext* gl, const Vec2i& size)
:   TexturePassScene("bright_pass_filter", size, s_knobRangeTable)
{
    loadShaders(gl);
    makePassFramebuffer(size, m_framebuffer, m_renderbuffer);
}

void BrightPassFilter::loadShaders(GLContext* gl)
{
    loadFilterPrograms(gl, "shaders/postprocess/brightpass.glsl", m_name);
}

bool BrightPassFilter::renderFrame(GLContext* gl)
{
    // This check comes before the uniforms and draws, so a refused frame does no GL work of its
    // own here.
    if (!checkPassTextures("BrightPassFilter", m_inputTexture, m_outputTexture))
        return false;
    setUniforms();
    // Looked up by key on every frame, so no program pointer is held across a shader reload.
    GLContext::Program* filter = GLContext::getProgram(m_name.c_str());
    setSampler(filter, "inImage", 0, m_inputTexture);
    drawIntoTexture(gl, filter->getHandle(), m_framebuffer, m_outputTexture);
    displayTexture(gl, m_displayKey, m_outputTexture);
    return true;
}

} // namespace FW
