// scenes/passes/BlurPass.cpp: the two-direction blur.
#include "scenes/passes/BlurPass.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/ScreenQuad.hpp"

namespace FW
{

// Blurs a picture by drawing full-screen quads back and forth between the target and one
// intermediate texture. The constructor sets up what apply reuses on each call: the pool slot, the
// program and the framebuffer, so g_texturePool must exist first. The slot's storage and m_size
// have to agree, because apply derives its sampling step from m_size; resize therefore changes
// both and keeps the slot pointer valid.
BlurPass::BlurPass(GLContext* gl, const Vec2i& size)
:   m_size(size)
{
    m_intermediate = g_texturePool->acquire({GL_RGBA32F, size.x, size.y, GL_RGBA, GL_FLOAT});
    loadShaderProgram(gl, "shaders/raymarch/quad.vertex", "shaders/postprocess/fast_gaussian.glsl", m_program);
    glGenFramebuffers(1, &m_framebuffer);
}

void BlurPass::apply(GLContext* gl, GLuint source, GLuint target, S32 iterations)
{
    GLContext::Program* prog = GLContext::getProgram(m_program.c_str());
    FW_ASSERT(prog && "BlurPass::apply: the blur program is missing (the constructor builds it)");
    GLint oldTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
    // A tap past the picture reads its edge: GL_CLAMP would blend in the border colour there.
    const GLuint textures[3] = {source, m_intermediate->texture, target};
    for (GLuint t : textures)
    {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    prog->use();
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glActiveTexture(GL_TEXTURE0);
    S32 posLoc = prog->getAttribLoc("posAttrib");
    S32 texLoc = prog->getAttribLoc("texAttrib");
    setUniform1i(prog, "inImage", 0);
    GLuint src = source;
    // With zero iterations nothing is drawn and target keeps its contents; three iterations make
    // six draws.
    for (S32 i = 0; i < iterations; i++)
    {
        // From the second iteration on src is target, so the intermediate must replace it as the
        // attachment before the draw samples it.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_intermediate->texture, 0);
        glBindTexture(GL_TEXTURE_2D, src);
        setUniform2f(prog, "dir", Vec2f(1.0f, 0.0f));
        // One texel in texture coordinates: a width of 800 gives 0.00125.
        setUniform1f(prog, "step", 1.0f / (F32)m_size.x);
        drawScreenQuad(gl, posLoc, texLoc);
        glBindTexture(GL_TEXTURE_2D, m_intermediate->texture);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
        setUniform2f(prog, "dir", Vec2f(0.0f, 1.0f));
        setUniform1f(prog, "step", 1.0f / (F32)m_size.y);
        drawScreenQuad(gl, posLoc, texLoc);
        src = target;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)oldTexture);
}

void BlurPass::resize(const Vec2i& size)
{
    // Keeps both sides of m_size positive, since apply divides by them.
    if (size.x <= 0 || size.y <= 0)
        return;
    g_texturePool->resize(m_intermediate, size.x, size.y);
    m_size = size;
}

} // namespace FW
