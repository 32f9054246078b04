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
    // Makes no context current on the thread, so that a window's context can be made current again.
    static void         release         (void);
    // GL_VERSION of the shared context ("" when there is none).
    static const char*  getVersion      (void);

    // Creates and binds an RGBA8 + depth24/stencil8 framebuffer of the given size to draw into and
    // read back from (the surfaceless context has no default one); the previous one is deleted.
    static void         bindFramebuffer (int width, int height);
    // Deletes the framebuffer of bindFramebuffer and binds 0.
    static void         releaseFramebuffer(void);
};

// Fixture for GL tests: SetUp acquires the context, and fails the test without one (a GL test never skips).
class GLTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace FW

// For TEST() bodies that do not use the fixture: fails the test without a context.
#define FW_REQUIRE_GL() \
    do { \
        std::string fwGlReason_; \
        if (!::FW::GLTestContext::acquire(&fwGlReason_)) \
            FAIL() << "expected a headless GL context, got none: " << fwGlReason_; \
    } while (0)
