// scenes/BrightPassFilterTest.cpp: the filter into the output, the flipped display, refusals, and saving the input.
#include "scenes/BrightPassFilter.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace FW
{
namespace
{

// Also a template argument of the fixture below, so the pass, its textures and the expected values
// share one size.
const Vec2i Size(64, 48);

// Red rises with x and green with y. Dividing by the size less one makes the last texel reach
// exactly 1: (63, 47) gives (1, 1, 0.25).
Vec4f gradient(S32 x, S32 y)
{
    return Vec4f((F32)x / (F32)(Size.x - 1), (F32)y / (F32)(Size.y - 1), 0.25f, 1.0f);
}

// Rec. 709 weights, which sum to one. The constant blue adds only 0.25 x 0.0722 = 0.018, so the
// gradient's luma runs from about 0.02 to 0.95 and crosses both thresholds tested.
F32 luma(const Vec4f& c)
{
    return c.x * 0.2126f + c.y * 0.7152f + c.z * 0.0722f;
}

// Clamps before scaling, so values outside 0 to 1 cannot spill into a neighbouring channel, and
// rounds to nearest: 0.25 gives 63.75, then 64. Alpha is always 255, whatever the input holds.
U32 toBytes(const Vec4f& c)
{
    auto b = [](F32 v) { return (U32)std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f); };
    return abgr(b(c.x), b(c.y), b(c.z), 255);
}

using BrightPassFilterTest = FilterPassTest<BrightPassFilter, Size, gradient>;

} // namespace

TEST_F(BrightPassFilterTest, KeepsTheBrightPartAndShowsItFlipped)
{
    m_pass->m_knobs[0] = Vec4f(0.5f);   // threshold
    // Depth testing left on by a scene, against a depth buffer that would reject every fragment.
    glEnable(GL_DEPTH_TEST);
    // With the depth buffer at 0 and the default less-than test, no fragment can pass, so the pass
    // draws only if it turns the test off itself.
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // The clear value is context state; back at 1, later depth clears work as usual.
    glClearDepth(1.0);
    ASSERT_TRUE(m_pass->renderFrame(m_gl)) << getError().getPtr();
    ASSERT_EQ((GLenum)GL_NO_ERROR, glGetError());
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST)) << "depth testing is restored";
    // Switched off only after the check, so the setting does not reach later tests.
    glDisable(GL_DEPTH_TEST);

    std::vector<Vec4f> out = readFloatTexture(m_pass->m_outputTexture, Size);
    CapturedFrame screen = captureFrame(Size.x, Size.y);
    // Counts the bright texels compared, so the loop cannot succeed on a picture where everything
    // was cut.
    S32 kept = 0;
    for (S32 y = 0; y < Size.y; y++)
        for (S32 x = 0; x < Size.x; x++)
        {
            Vec4f in = gradient(x, y);
            F32 l = luma(in);
            if (std::fabs(l - 0.5f) < 0.02f)
                continue;   // the cut itself, where filtering may fall either side
            // Cut texels become opaque black, not transparent.
            Vec4f expected = (l > 0.5f) ? in : Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
            const Vec4f& got = out[(size_t)y * Size.x + x];
            ASSERT_NEAR(expected.x, got.x, 1e-3f) << "texel " << x << ", " << y;
            ASSERT_NEAR(expected.y, got.y, 1e-3f) << "texel " << x << ", " << y;
            kept += (l > 0.5f);
            // The display maps the output's row 0 to the top of the screen (GL's last row).
            U32 shown = screen.at(x, Size.y - 1 - y);
            // Compares with the filter's real output rather than the expected colour, so this
            // checks the display step alone. Output row 0 is found in screen row 47.
            ASSERT_TRUE(closeColor(toBytes(got), shown)) << std::hex << "screen " << x << ", " << (Size.y - 1 - y)
                                                         << ": expected " << toBytes(got) << ", got " << shown;
        }
    EXPECT_GT(kept, 100);
    EXPECT_GT(screen.distinct(), 50u);
    EXPECT_NE("", writeFramePng(screen, "bright_pass_filter"));
}

TEST_F(BrightPassFilterTest, UntunedKnobsCutAtTheDefaultThreshold)
{
    // Knobs at their zero start: threshold 0.8, a hard cut, gain 1, not everything kept.
    ASSERT_TRUE(m_pass->renderFrame(m_gl)) << getError().getPtr();
    std::vector<Vec4f> out = readFloatTexture(m_pass->m_outputTexture, Size);
    S32 kept = 0, dropped = 0;
    for (S32 y = 0; y < Size.y; y++)
        for (S32 x = 0; x < Size.x; x++)
        {
            Vec4f in = gradient(x, y);
            F32 l = luma(in);
            if (std::fabs(l - 0.8f) < 0.02f)
                continue;
            const Vec4f& got = out[(size_t)y * Size.x + x];
            // Green alone is enough: a luma above 0.8 needs green of at least about 0.8 even where
            // red is 1, so a kept texel cannot be confused with a cut one.
            ASSERT_NEAR((l > 0.8f) ? in.y : 0.0f, got.y, 1e-3f) << "texel " << x << ", " << y;
            kept += (l > 0.8f);
            dropped += (l < 0.8f);
        }
    EXPECT_GT(kept, 50);
    // The lower bound on cut texels is what catches a zero threshold being taken literally.
    EXPECT_GT(dropped, 1000);
}

TEST_F(BrightPassFilterTest, RefusesToWriteIntoItsInputOrNothing)
{
    // Remembered because the loop overwrites the pass's output and its last case leaves it at 0.
    GLuint output = m_pass->m_outputTexture;
    struct Case { GLuint input, output; const char* message; };
    const Case cases[] = {
        {m_pass->m_inputTexture, m_pass->m_inputTexture, "expected an output texture other than the input"},
        {m_pass->m_inputTexture, 0, "expected an output texture, got texture 0"},
    };
    for (const Case& c : cases)
    {
        m_pass->m_inputTexture = c.input;
        m_pass->m_outputTexture = c.output;
        clearError();
        EXPECT_FALSE(m_pass->renderFrame(m_gl));
        EXPECT_NE(std::string::npos, std::string(getError().getPtr()).find(c.message)) << getError().getPtr();
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    }
    m_pass->m_outputTexture = output;
    // Nothing was drawn: the input still holds its gradient.
    std::vector<Vec4f> in = readFloatTexture(m_pass->m_inputTexture, Size);
    // The last texel, (63, 47), has full red in the gradient.
    EXPECT_FLOAT_EQ(1.0f, in[(size_t)Size.x * Size.y - 1].x);
    clearError();
}

TEST_F(BrightPassFilterTest, SavesTheInputAndRefusesAWrongSize)
{
    // Must exist before saveTexture, which writes under a bare file name; the file is then looked
    // up in this directory.
    ScratchDirectory dir;
    ASSERT_TRUE(m_pass->renderFrame(m_gl));
    ASSERT_TRUE(m_pass->saveTexture()) << getError().getPtr();
    // The caller owns the returned image and deletes it below.
    Image* saved = importImage(dir.file("bright_pass_filter.png").c_str());
    ASSERT_NE(nullptr, saved) << getError().getPtr();
    ASSERT_EQ(Size, saved->getSize());
    // The steps of 7 and 5 sample the picture rather than read every pixel. Rows are compared
    // without a flip: image row y is texture row y.
    for (S32 y = 0; y < Size.y; y += 7)
        for (S32 x = 0; x < Size.x; x += 5)
            ASSERT_TRUE(closeColor(toBytes(gradient(x, y)), saved->getABGR(Vec2i(x, y)), 1)) << "pixel " << x << ", " << y;
    delete saved;

    // A texture larger than the pass's size would overflow the image: refused, no file.
    std::remove("bright_pass_filter.png");
    // Twice the pass's size each way, the 128x96 in the expected message.
    GLuint big = makeFloatTexture(Size * 2, [](S32, S32) { return Vec4f(1.0f); });
    m_pass->m_inputTexture = big;
    clearError();
    EXPECT_FALSE(m_pass->saveTexture());
    EXPECT_NE(std::string::npos, std::string(getError().getPtr()).find("to be 64x48, got 128x96")) << getError().getPtr();
    // This means something only because the file from the first save was removed above.
    EXPECT_FALSE(std::filesystem::exists(dir.file("bright_pass_filter.png")));
    // Texture 0, meaning no input at all, must be refused too.
    m_pass->m_inputTexture = 0;
    clearError();
    EXPECT_FALSE(m_pass->saveTexture());
    glDeleteTextures(1, &big);
    clearError();
}

} // namespace FW
