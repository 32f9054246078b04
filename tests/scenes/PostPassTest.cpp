// scenes/PostPassTest.cpp: the passes' shared wiring on its own: the display program shown flipped, the quad drawn
// into a texture upright, the depth test and bindings as they were, the pass framebuffer and the texture check.
#include "scenes/passes/PostPass.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/SceneUniforms.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace FW
{
namespace
{

// Draws a 4 by 4 texture of known colours through the passes' helpers and compares the result with
// the source texel by texel. The fixture makes the context, the display program and the input
// texture, then binds a cleared framebuffer of the texture's size, so one pixel answers to one
// texel. One test draws to that framebuffer and expects the rows reversed; the next draws into a
// second texture and expects them in place. The texture check works on bare numbers and needs no
// context.
const Vec2i Size(4, 4);

// Byte-exact colours, a different one in every texel, so that any flip or shift shows.
Vec4f texel(S32 x, S32 y) { return Vec4f((F32)(40 * x + 10) / 255.0f, (F32)(50 * y + 20) / 255.0f, 128.0f / 255.0f, 1.0f); }
// The same integers that texel() divides by 255, so an 8-bit framebuffer gives them back exactly:
// texel (1, 2) is red 50, green 120, blue 128.
U32 texelBytes(S32 x, S32 y) { return abgr(40 * x + 10, 50 * y + 20, 128); }

class PostPassTest : public SceneGLTest
{
protected:
    void setUpGL() override
    {
        m_gl.reset(new GLContext(Size));
        clearError();
        // The program has to be loaded before getProgram can find it under its key.
        loadDisplayProgram(m_gl.get());
        m_display = GLContext::getProgram(g_displayImageKey);
        m_input = makeFloatTexture(Size, texel);
        GLTestContext::bindFramebuffer(Size.x, Size.y);
        glViewport(0, 0, Size.x, Size.y);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    void TearDown() override
    {
        // A setup that stopped early leaves m_input at 0, which glDeleteTextures ignores.
        glDeleteTextures(1, &m_input);
        GLTestContext::releaseFramebuffer();
        m_gl.reset();
        clearError();
        GLTest::TearDown();
    }

    std::unique_ptr<GLContext>  m_gl;
    GLContext::Program*         m_display = nullptr;
    GLuint                      m_input = 0;
};

} // namespace

TEST_F(PostPassTest, DisplayShowsTheTextureUpsideDownAndLeavesTheDepthTestAsItWas)
{
    ASSERT_NE(nullptr, m_display);
    for (bool depthOn : { false, true })
    {
        // A depth test that would reject every fragment: the pass draws anyway.
        glClear(GL_COLOR_BUFFER_BIT);
        glDepthFunc(GL_NEVER);
        if (depthOn)
            glEnable(GL_DEPTH_TEST);
        else
            glDisable(GL_DEPTH_TEST);
        displayTexture(m_gl.get(), g_displayImageKey, m_input);
        // Both starting states are tried, since a pass that merely left the test off, or on, would
        // pass one round.
        EXPECT_EQ(depthOn, glIsEnabled(GL_DEPTH_TEST) == GL_TRUE);
        EXPECT_FALSE(anyAttribArrayEnabled());
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

        CapturedFrame f = captureFrame(Size.x, Size.y);
        // Framebuffer row 0 must hold texel row 3 (green 170) and row 3 texel row 0 (green 20).
        for (S32 y = 0; y < Size.y; y++)
            for (S32 x = 0; x < Size.x; x++)
                EXPECT_EQ(texelBytes(x, Size.y - 1 - y), f.at(x, y)) << "depth test " << depthOn << ", pixel " << x << ", " << y;
    }
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
}

TEST_F(PostPassTest, DrawIntoTextureIsUprightAndRebindsTheFramebufferItFound)
{
    GLuint fbo = 0, rbo = 0;
    makePassFramebuffer(Size, fbo, rbo);
    // makePassFramebuffer leaves 0 bound, not the framebuffer from the setup, so the test binds
    // its own again before it draws.
    EXPECT_EQ(0, getGLInteger(GL_FRAMEBUFFER_BINDING));
    EXPECT_EQ(0, getGLInteger(GL_RENDERBUFFER_BINDING));
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE, framebufferStatus());
    glBindRenderbuffer(GL_RENDERBUFFER, rbo);
    GLint w = 0, h = 0;
    ::glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &w);
    ::glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    EXPECT_EQ(Size, Vec2i(w, h));

    // The output starts at zero while the input's blue is 128/255 throughout, so a texel the draw
    // missed shows.
    GLuint output = makeFloatTexture(Size, [](S32, S32) { return Vec4f(0.0f); });
    GLTestContext::bindFramebuffer(Size.x, Size.y);
    GLint test = getGLInteger(GL_DRAW_FRAMEBUFFER_BINDING);
    m_display->use();
    setSampler(m_display, "inImage", 0, m_input);
    drawIntoTexture(m_gl.get(), m_display->getHandle(), fbo, output);
    EXPECT_EQ(test, getGLInteger(GL_DRAW_FRAMEBUFFER_BINDING));
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    std::vector<Vec4f> out = readFloatTexture(output, Size);
    for (S32 y = 0; y < Size.y; y++)
        for (S32 x = 0; x < Size.x; x++)
        {
            // Row y is compared with row y, with no flip here; alpha is left out.
            Vec4f want = texel(x, y);
            Vec4f got = out[(size_t)y * Size.x + x];
            EXPECT_EQ(Vec3f(want.x, want.y, want.z), Vec3f(got.x, got.y, got.z)) << "texel " << x << ", " << y;
        }
    glDeleteTextures(1, &output);
    glDeleteRenderbuffers(1, &rbo);
    glDeleteFramebuffers(1, &fbo);
}

TEST(PostPass, TextureCheckRefusesNoOutputAndAFeedbackLoop)
{
    struct Case { GLuint input, output; const char* error; };
    // A missing input is accepted. The output is checked for 0 before the two are compared, so 0
    // and 0 gives the first message and not the one about a shared texture.
    const Case cases[] = {
        { 3, 4, nullptr },
        { 0, 4, nullptr },
        { 3, 0, "Bloom: expected an output texture, got texture 0" },
        { 0, 0, "Bloom: expected an output texture, got texture 0" },
        { 5, 5, "Bloom: expected an output texture other than the input, got texture 5 for both" },
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, or the message of the case before could stand in for this one's.
        clearError();
        EXPECT_EQ(c.error == nullptr, checkPassTextures("Bloom", c.input, c.output)) << c.input << " -> " << c.output;
        EXPECT_STREQ(c.error ? c.error : "", getError().getPtr()) << c.input << " -> " << c.output;
    }
    clearError();
}

} // namespace FW
