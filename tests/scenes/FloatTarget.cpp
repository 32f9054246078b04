// scenes/FloatTarget.cpp: the particle draws' test framebuffer.
#include "FloatTarget.hpp"
#include "support/GLState.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace FW
{

// Allocates a colour and a depth texture behind one framebuffer, gives them a known starting
// picture and copies them back to the CPU for comparison. Tests call clear, draw, then read, and
// pass two such results to countDifferent. The constructor and clear leave the framebuffer bound,
// so draws that follow land in it. All of it needs a current GL context, the destructor included.
FloatTarget::FloatTarget(S32 w, S32 h, GLenum colorFormat, GLenum depthFormat) : width(w), height(h), format(colorFormat)
{
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(2, textures);
    glBindTexture(GL_TEXTURE_2D, textures[0]);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)format, w, h, 0, (format == GL_R32F) ? GL_RED : GL_RGBA, GL_FLOAT, nullptr);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[0], 0);
    glBindTexture(GL_TEXTURE_2D, textures[1]);
    glTexImage2D(GL_TEXTURE_2D, 0, (GLint)depthFormat, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, textures[1], 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLenum target = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &target);
    EXPECT_EQ(framebufferStatus(), (GLenum)GL_FRAMEBUFFER_COMPLETE);
}

FloatTarget::~FloatTarget(void)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(2, textures);
    glDeleteFramebuffers(1, &fbo);
}

void FloatTarget::clear(void) const
{
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, width, height);
    glClearColor(0.125f, 0.25f, 0.375f, 0.5f);
    glClearDepth(1.0);
    // Obeys the scissor test and the write masks, so the scissor must be off and depth writes on
    // at entry.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The default mesh covers x 90 to 159 and y 40 to 99.
    glScissor(mesh.x, mesh.y, mesh.z, mesh.w);
    glClearDepth(0.45);
    glClear(GL_DEPTH_BUFFER_BIT);
    glClearDepth(1.0);
    glDisable(GL_SCISSOR_TEST);
}

std::vector<F32> FloatTarget::read(void) const
{
    // Five floats a pixel: at 160 x 120 that is 96000, with depth starting at 76800.
    std::vector<F32> v((size_t)width * height * 5);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // For a GL_R32F target GL fills in green 0, blue 0 and alpha 1.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, v.data());
    glReadPixels(0, 0, width, height, GL_DEPTH_COMPONENT, GL_FLOAT, v.data() + (size_t)width * height * 4);
    return v;
}

size_t countDifferent(const std::vector<F32>& a, const std::vector<F32>& b)
{
    size_t n = 0;
    // Comparing bits counts 0.0 against -0.0 as different and identical NaNs as equal; b must be
    // at least as long as a.
    for (size_t i = 0; i < a.size(); i++)
        n += (std::memcmp(&a[i], &b[i], sizeof(F32)) != 0);
    return n;
}

} // namespace FW
