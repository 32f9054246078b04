// gpu/GLContextTest.cpp: tests of OpenGL contexts: start-up, pixel-format scoring, error checks.
#include "support/GLTestContext.hpp"
#include "base/Imports.hpp"

#include <cstdio>

namespace FW
{

class GLContextTest : public GLTest {};

TEST_F(GLContextTest, HeadlessContextIsCompatibility43OrLater)
{
    int major = 0, minor = 0;
    ASSERT_EQ(2, sscanf(GLTestContext::getVersion(), "%d.%d", &major, &minor)) << GLTestContext::getVersion();
    EXPECT_GE(major * 10 + minor, 43) << "expected GL 4.3 or later, got " << GLTestContext::getVersion();
    EXPECT_TRUE(isAvailable_glDispatchCompute());

    GLTestContext::bindFramebuffer(4, 4);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    U8 px[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    EXPECT_EQ(0, px[0]);
    EXPECT_EQ(255, px[1]);
    EXPECT_EQ(GL_NO_ERROR, (int)glGetError());
}

} // namespace FW
