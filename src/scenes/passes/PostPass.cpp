// scenes/passes/PostPass.cpp: the programs, the pass quads and the texture check of the post-processing passes.
#include "scenes/passes/PostPass.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/passes/ScreenQuad.hpp"

namespace FW
{

// Runs the drawing common to the post-processing passes. A pass builds its own program and the
// shared display program through loadFilterPrograms, then draws into a texture with
// drawIntoTexture or to the bound framebuffer with displayTexture; both end in drawPassQuad.
// Neither drawIntoTexture nor drawPassQuad calls use(), so their caller must already have the
// program in use with its uniforms set.
const char* const g_displayImageKey = "display_image";

void loadDisplayProgram(GLContext* gl)
{
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"},
                      ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", "shaders/postprocess/display.glsl"},
                      g_displayImageKey);
}

void loadFilterPrograms(GLContext* gl, const std::string& fragmentFile, const std::string& key)
{
    loadShaderProgram(gl, ShaderFiles{"shaders/raymarch/quad.vertex"},
                      ShaderFiles{"shaders/raymarch/decl.glsl", "shaders/raymarch/knobs.glsl", fragmentFile}, key);
    loadDisplayProgram(gl);
}

void drawPassQuad(GLContext* gl, GLuint program, bool flipped)
{
    // A scene drawn before (the G-buffer passes) may leave depth testing on; a pass covers the whole target.
    GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
    glDisable(GL_DEPTH_TEST);
    // The program handle serves only to look up the attributes. A name the linked program does not
    // use gives location -1, which drawScreenQuad skips.
    drawScreenQuad(gl, glGetAttribLocation(program, "posAttrib"), glGetAttribLocation(program, "texAttrib"),
                   flipped ? QuadV::Down : QuadV::Up);
    if (depthTest)
        glEnable(GL_DEPTH_TEST);
}

void makePassFramebuffer(const Vec2i& size, GLuint& framebuffer, GLuint& renderbuffer)
{
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glGenRenderbuffers(1, &renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    // This storage makes the framebuffer usable before any texture exists; drawIntoTexture later
    // attaches its output at the same attachment point.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA, size.x, size.y);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void drawIntoTexture(GLContext* gl, GLuint program, GLuint framebuffer, GLuint output)
{
    GLint window = 0;
    // The caller may itself be drawing into a framebuffer other than 0, so the current one is
    // remembered instead of assuming the window's.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &window);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    drawPassQuad(gl, program, false);
    glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)window);
}

void displayTexture(GLContext* gl, const std::string& displayKey, GLuint texture)
{
    GLContext::Program* prog = GLContext::getProgram(displayKey.c_str());
    FW_ASSERT(prog && "displayTexture: the display program is missing (loadDisplayProgram builds it)");
    // Must precede the draw, because drawPassQuad draws with whatever program is current.
    prog->use();
    setSampler(prog, "inImage", 0, texture);
    drawPassQuad(gl, prog->getHandle(), true);
}

bool checkPassTextures(const char* pass, GLuint input, GLuint output)
{
    // Tested first, so that 0 for both textures is reported as a missing output and not as a
    // feedback loop.
    if (output == 0)
    {
        setError("%s: expected an output texture, got texture 0", pass);
        return false;
    }
    if (input == output)
    {
        setError("%s: expected an output texture other than the input, got texture %u for both", pass, (unsigned)output);
        return false;
    }
    return true;
}

} // namespace FW
