// support/GLTestContext.hpp: the shared headless OpenGL context (EGL surfaceless) for GL tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace FW
{

// One process-wide context: OpenGL 4.5 compatibility (or the highest of 4.4, 4.3 that works) on an
// EGL surfaceless display, with no default framebuffer and no X server. Once made it stays current
// on the main thread until the process ends; the GL imports are initialised through eglGetProcAddress.
class GLTestContext
{
public:
    // Makes the shared context current, creating it on first use. Returns false and stores the
    // reason when no context can be had; later calls give the same answer without retrying.
    static bool         acquire         (std::string* reason = nullptr);
    // GL_VERSION of the shared context ("" when there is none).
    static const char*  getVersion      (void);
    // Whether a missing context must fail the test (CI=true in the environment) instead of skipping.
    static bool         isRequired      (void);

    // Creates and binds an RGBA8 + depth24/stencil8 framebuffer of the given size to draw into and
    // read back from (the surfaceless context has no default one); the previous one is deleted.
    static void         bindFramebuffer (int width, int height);
    // Deletes the framebuffer of bindFramebuffer and binds 0.
    static void         releaseFramebuffer(void);
};

// Fixture for GL tests: SetUp acquires the context, and skips the test (or fails it in CI) without one.
class GLTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace FW

// For TEST() bodies that do not use the fixture: ends the test (skip, or failure in CI) without a context.
#define FW_REQUIRE_GL() \
    do { \
        std::string fwGlReason_; \
        if (!::FW::GLTestContext::acquire(&fwGlReason_)) { \
            if (::FW::GLTestContext::isRequired()) FAIL() << "no GL context in CI: " << fwGlReason_; \
            else GTEST_SKIP() << "no GL context: " << fwGlReason_; \
        } \
    } while (0)
