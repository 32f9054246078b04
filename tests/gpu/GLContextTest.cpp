// gpu/GLContextTest.cpp: tests of OpenGL contexts: start-up, pixel-format scoring, error checks.
#include "base/Imports.hpp"
#include "support/GLTestContext.hpp"

#include <cstdio>


namespace FW
{

// Checks that the headless context can render and read back, and tests the decisions GLContext
// makes around start-up: which pixel format wins, which version strings pass, and how GL errors
// are named and reported. Scoring, version and name tests feed plain values to static functions
// and compare the answers, mostly from tables. The fatal error path ends the process, so it runs
// as a death test.
class GLContextTest : public GLTest {};

TEST_F(GLContextTest, HeadlessContextIsCompatibility43OrLater)
{
    int major = 0, minor = 0;
    // Both numbers must be parsed, or the comparison below would work on the zeros they start
    // with.
    ASSERT_EQ(2, sscanf(GLTestContext::getVersion(), "%d.%d", &major, &minor)) << GLTestContext::getVersion();
    // Joins the version into one number, so 4.3 gives 43 and 4.6 gives 46; this holds while the
    // minor number has one digit.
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

#include "gpu/GLContext.hpp"
#include "platform/GLSystem.hpp"
#include "support/Output.hpp"

namespace FW
{

namespace
{

// The baseline that passes the required rows. The formats below are copies with one or a few
// fields changed, so a result can be traced to those fields.
platform::PixelFormat goodFormat(void)
{
    platform::PixelFormat f;
    f.drawToWindow = f.rgba = f.doubleBuffer = f.supportGL = 1;
    f.depthBits = 24;
    f.stencilBits = 8;
    f.redBits = f.greenBits = f.blueBits = f.alphaBits = 8;
    return f;
}

} // namespace

TEST_F(GLContextTest, PixelFormatScoring)
{
    GLContext::Config mono;
    GLContext::Config stereo;
    stereo.isStereo = true;
    GLContext::Config ms4;
    ms4.numSamples = 4;

    platform::PixelFormat single = goodFormat();
    single.doubleBuffer = 0;
    platform::PixelFormat slow = goodFormat();
    slow.acceleration = 1;
    platform::PixelFormat shallow = goodFormat();
    shallow.depthBits = 16;
    platform::PixelFormat noAlpha = goodFormat();
    noAlpha.alphaBits = 0;
    platform::PixelFormat multi = goodFormat();
    multi.samples = 4;
    platform::PixelFormat stereoFmt = goodFormat();
    stereoFmt.stereo = 1;
    // Starts from the rejected single-buffered format, so the next line has to restore double
    // buffering before the rest is made worse.
    platform::PixelFormat poor = single;   // only the required rows pass, everything else is far off
    poor.doubleBuffer = 1;
    poor.acceleration = 2;
    poor.depthBits = poor.stencilBits = 0;
    poor.redBits = poor.greenBits = poor.blueBits = poor.alphaBits = 0;
    poor.accumBits = 64;

    // The expected value is the index of the winning format, or -1 when none passes the required
    // rows.
    struct Case { const char* what; Array<platform::PixelFormat> formats; GLContext::Config config; S32 expected; };
    const platform::PixelFormat good = goodFormat();
    Case cases[] =
    {
        { "required rows reject", Array<platform::PixelFormat>(&single, 1), mono, -1 },
        { "only the required rows pass", Array<platform::PixelFormat>(&poor, 1), mono, 0 },
        { "acceleration outweighs depth", {}, mono, 1 },
        { "ties go to the lowest index", {}, mono, 0 },
        { "alpha weighs least", {}, mono, 1 },
        { "samples are matched", {}, ms4, 1 },
        { "stereo is required both ways", {}, stereo, 1 },
        { "no stereo format", Array<platform::PixelFormat>(&good, 1), stereo, -1 },
    };
    // The numbers here are row positions in the table above, so a row inserted there shifts them.
    // In this case index 1 wins: 16 depth bits with the better acceleration beat 24 bits without
    // it.
    cases[2].formats.add(slow);     cases[2].formats.add(shallow);
    cases[3].formats.add(good);     cases[3].formats.add(good);
    // Index 1 wins, as missing all 8 alpha bits costs less than missing 8 of 24 depth bits.
    cases[4].formats.add(shallow);  cases[4].formats.add(noAlpha);
    cases[5].formats.add(good);     cases[5].formats.add(multi);
    cases[6].formats.add(good);     cases[6].formats.add(stereoFmt);
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, GLContext::scorePixelFormats(c.formats.getPtr(), c.formats.getSize(), c.config)) << c.what;
}

TEST_F(GLContextTest, VersionTestReadsTheWholeMajorNumber)
{
    struct Case { const char* version; bool ok; };
    // "10.0" would fail if only the first digit were read, as 1 is too low. "4" and ".5" lack a
    // number on one side of the dot and are refused, and the ES strings show that leading text is
    // skipped.
    const Case cases[] =
    {
        { "4.5 (Compatibility Profile) Mesa 22.3.6", true }, { "2.0", true }, { "3.3.0 NVIDIA", true },
        { "10.0", true }, { "1.5", false }, { "1.1.0", false }, { "4", false }, { ".5", false }, { "", false },
        { "OpenGL ES 3.2 Mesa", true }, { "OpenGL ES 1.1", false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, GLContext::isVersionSupported(c.version)) << "version \"" << c.version << "\"";
    EXPECT_FALSE(GLContext::isVersionSupported(nullptr));
}

TEST_F(GLContextTest, ErrorNames)
{
    EXPECT_STREQ("GL_INVALID_ENUM", GLContext::getErrorName(0x500));
    EXPECT_STREQ("GL_INVALID_FRAMEBUFFER_OPERATION", GLContext::getErrorName(0x506));
    EXPECT_STREQ("GL_OUT_OF_MEMORY", GLContext::getErrorName(0x505));
    EXPECT_STREQ("unknown", GLContext::getErrorName(0x507));
}

TEST_F(GLContextTest, PendingErrorIsFatalWithItsName)
{
    GLContext::staticInit();
    GLContext::checkErrors();   // nothing pending: returns
    // The block runs in a child process, so its exit does not end the test run. Only stderr is
    // matched, hence the redirection first. 0x1234 is no valid capability, so glEnable leaves
    // GL_INVALID_ENUM pending for checkErrors to find.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            glEnable(0x1234);
            GLContext::checkErrors();
        },
        testing::ExitedWithCode(1), "Caught GL error 0x0500 \\(GL_INVALID_ENUM\\)!");
}

TEST_F(GLContextTest, NoStereoWithoutStereoFormats)
{
    // The headless context offers no configuration list; stereo therefore cannot be had.
    EXPECT_FALSE(GLContext::isStereoAvailable());
    // Starts at 7 so that the -1 below must have been written by the call, which succeeds even
    // without a list to choose from.
    S32 format = 7;
    GLContext::Config mono;
    EXPECT_TRUE(GLContext::choosePixelFormat(format, mono));
    EXPECT_EQ(-1, format);
}

} // namespace FW
