// scenes/BloomFilterTest.cpp: group counts, the integer knob sliders, and the dispatch over four images.
#include "scenes/BloomFilter.hpp"
#include "FrameCapture.hpp"
#include "PassTestSupport.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace FW
{
namespace
{

// Holds a bloom pass with its four textures, indexed by image unit: 0 source, 1 glow, 2 scratch, 3
// output. Each test calls makePass itself, because the size differs between tests, and TearDown
// undoes whatever was built.
class BloomFilterTest : public GLTest
{
protected:
    void makePass(const Vec2i& size)
    {
        m_gl = new GLContext(size);
        m_textures[0] = makeFloatTexture(size, [&](S32 x, S32 y) {
            // Dark stripes with a few bright dots.
            bool dot = (x % 16 == 8) && (y % 16 == 8);
            // Squares of 4 x 4 texels alternate between the two levels. Texel (10, 8) gives 2 + 2,
            // which is even, so its red is 0.05; the tests below count on that value beside the
            // dot at (8, 8).
            F32 stripe = ((x / 4 + y / 4) % 2) ? 0.15f : 0.05f;
            return dot ? Vec4f(4.0f, 3.0f, 1.0f, 1.0f) : Vec4f(stripe, stripe, stripe * 1.5f, 1.0f);
        });
        // The images the pass writes start at zero, so any light found in them later was put there
        // by the pass.
        for (S32 i = 1; i < 4; i++)
            m_textures[i] = makeFloatTexture(size, [](S32, S32) { return Vec4f(0.0f); });
        m_pass = new BloomFilter(m_gl, size, m_textures[1]);
        m_pass->m_sourceTexture = m_textures[0];
        m_pass->m_scratchTexture = m_textures[2];
        m_pass->m_outputTexture = m_textures[3];
        GLTestContext::bindFramebuffer(size.x, size.y);
        glViewport(0, 0, size.x, size.y);
        // Errors raised during the setup must not be mistaken for the pass's own.
        clearError();
    }
    void TearDown() override
    {
        // m_gl is still null when a test ended before makePass, and then there are no textures or
        // framebuffer to release.
        if (m_gl)
        {
            glDeleteTextures(4, m_textures);
            GLTestContext::releaseFramebuffer();
        }
        // The pass was given the context's pointer, so it goes first; deleting null does nothing.
        delete m_pass;
        delete m_gl;
        GLTest::TearDown();
    }

    GLContext*      m_gl = nullptr;
    BloomFilter*    m_pass = nullptr;
    GLuint          m_textures[4] = {0, 0, 0, 0};
};

} // namespace

// The count rounds up, so a partly filled group still runs: 600 / 16 = 37.5 gives 38, and 17 gives
// 2. Zero and negative sizes give 0 groups.
TEST(BloomFilter, GroupsCoverTheSizeInSixteens)
{
    struct Case { Vec2i size; Vec2i groups; };
    const Case cases[] = {{{800, 600}, {50, 38}}, {{16, 16}, {1, 1}}, {{17, 1}, {2, 1}}, {{0, 600}, {0, 38}}, {{-5, 3}, {0, 1}}};
    for (const Case& c : cases)
        EXPECT_EQ(c.groups, bloomGroupCount(c.size)) << "size " << c.size.x << " x " << c.size.y;
}

TEST(BloomFilter, KnobNineShowsFourIntegerSliders)
{
    FW_REQUIRE_GL();
    GLContext gl(Vec2i(16, 16));
    BloomFilter pass(&gl, Vec2i(16, 16), 0);
    EXPECT_EQ(Vec4i(3, 3, 0, 0), pass.m_intKnob);
    CommonControls controls;
    // The selected knob is a global shared with other tests, so it is put back at the end.
    S32 saved = g_selectedKnob;

    // The index counts from zero: 8 selects the knob captioned Knob9.
    g_selectedKnob = 8;
    pass.updateControls(controls);
    // The second call must not add a second set: the counts below stay at four sliders and one
    // toggle.
    pass.updateControls(controls);
    ASSERT_EQ(4, controls.getSliders().getSize());
    const S32 maxima[4] = {10, 120, 10, 10};
    const char* captions[4] = {"Knob9.x = %d", "Knob9.y = %d", "Knob9.z = %d", "Knob9.w = %d"};
    for (S32 c = 0; c < 4; c++)
    {
        const CommonControls::Slider* s = controls.getSliders()[c];
        // The slider points straight at the pass's own component, so moving it changes the pass
        // without a copy back.
        EXPECT_EQ(&pass.m_intKnob[c], s->intTarget) << "slider " << c;
        EXPECT_EQ(nullptr, s->floatTarget);
        EXPECT_EQ(0.0f, s->min);
        EXPECT_EQ((F32)maxima[c], s->max) << "slider " << c;
        EXPECT_STREQ(captions[c], s->format.getPtr());
        EXPECT_EQ(0.0f, s->speed);
        EXPECT_FALSE(s->isExponential);
    }
    ASSERT_EQ(1, controls.getToggles().getSize());
    EXPECT_EQ(&g_sceneAction, controls.getToggles()[0]->enumTarget);
    EXPECT_EQ(Action_SaveTexture, controls.getToggles()[0]->enumValue);
    EXPECT_STREQ("Save texture", controls.getToggles()[0]->title.getPtr());

    // Choosing another knob replaces the four integer sliders with float ones instead of adding to
    // them.
    g_selectedKnob = 0;
    pass.updateControls(controls);
    ASSERT_EQ(4, controls.getSliders().getSize());
    EXPECT_EQ(&pass.m_knobs[0][0], controls.getSliders()[0]->floatTarget);
    EXPECT_EQ(10.0f, controls.getSliders()[0]->max);

    pass.removeControls(controls);
    EXPECT_EQ(0, controls.getSliders().getSize());
    EXPECT_EQ(0, controls.getToggles().getSize());
    g_selectedKnob = saved;
}

TEST_F(BloomFilterTest, GlowsAroundBrightDotsAndLeavesNoImageBound)
{
    const Vec2i size(64, 48);
    makePass(size);
    m_pass->m_knobs[0] = Vec4f(1.0f);   // strength
    // The brightest stripe channel is 0.15 x 1.5 = 0.225, well below 0.5, while a dot reaches 4.
    m_pass->m_knobs[1] = Vec4f(0.5f);   // threshold: only the dots pass
    m_pass->m_intKnob = Vec4i(4, 4, 0, 0);
    ASSERT_TRUE(m_pass->renderFrame(m_gl)) << getError().getPtr();
    ASSERT_EQ((GLenum)GL_NO_ERROR, glGetError());
    for (GLuint unit = 0; unit < 4; unit++)
        EXPECT_EQ(0, indexedBinding(GL_IMAGE_BINDING_NAME, unit)) << "image unit " << unit << " stays bound";

    std::vector<Vec4f> out = readFloatTexture(m_textures[3], size);
    std::vector<Vec4f> glow = readFloatTexture(m_textures[1], size);
    std::vector<Vec4f> scratch = readFloatTexture(m_textures[2], size);
    // Rows are stored one after another without padding: (10, 8) is element 8 x 64 + 10 = 522.
    auto at = [&](const std::vector<Vec4f>& t, S32 x, S32 y) { return t[(size_t)y * size.x + x]; };
    // Three pixels from a dot the glow adds light; far from every dot the output is the source.
    EXPECT_GT(at(glow, 8 + 2, 8).x, 0.0f);
    // The source is 0.05 here and the strength is 1, so the output must be exactly that much above
    // the glow.
    EXPECT_NEAR(0.05f + at(glow, 8 + 2, 8).x, at(out, 8 + 2, 8).x, 1e-5f) << "output = source + strength x glow";
    // The glow texture began at zero, so mixing in its old content would make it differ from the
    // scratch image.
    EXPECT_EQ(at(glow, 8 + 2, 8).x, at(scratch, 8 + 2, 8).x) << "nothing kept from an earlier frame";
    // The nearest dot is 8 texels away along both axes, out of the glow's reach with these knobs.
    EXPECT_NEAR(0.05f, at(out, 0, 0).x, 1e-6f);
    EXPECT_EQ(0.0f, at(glow, 0, 0).x);

    CapturedFrame f = captureFrame(size.x, size.y);
    EXPECT_GT(f.distinct(), 10u);
    EXPECT_NE("", writeFramePng(f, "bloom_filter"));
}

TEST_F(BloomFilterTest, UntunedKnobsStillGlow)
{
    // A host that leaves the knobs at their zero start gets the default strength and threshold, not a pass-through.
    const Vec2i size(64, 48);
    // No knob is set after this, unlike in the test above.
    makePass(size);
    ASSERT_TRUE(m_pass->renderFrame(m_gl)) << getError().getPtr();
    std::vector<Vec4f> out = readFloatTexture(m_textures[3], size);
    std::vector<Vec4f> glow = readFloatTexture(m_textures[1], size);
    auto at = [&](const std::vector<Vec4f>& t, S32 x, S32 y) { return t[(size_t)y * size.x + x]; };
    EXPECT_GT(at(glow, 8 + 1, 8).x, 0.01f) << "expected glow beside a dot";
    // Adding the glow unscaled shows that the default strength is 1.
    EXPECT_NEAR(0.05f + at(glow, 8 + 1, 8).x, at(out, 8 + 1, 8).x, 1e-5f) << "output = source + glow";
    EXPECT_EQ(0.0f, at(glow, 0, 0).x) << "the dark stripes stay under the threshold";
    EXPECT_NEAR(0.05f, at(out, 0, 0).x, 1e-6f);
}

TEST_F(BloomFilterTest, RefusesSharedOrMissingImages)
{
    makePass(Vec2i(16, 16));
    // A copyOf of -1 puts texture 0 in the slot; otherwise the slot repeats the texture of another
    // unit.
    struct Case { S32 unit; S32 copyOf; const char* message; };
    const Case cases[] = {
        {3, 0, "expected four different textures, got texture"},
        {2, 1, "on image units 1 and 2"},
        {0, -1, "expected a texture on image unit 0, got texture 0"},
    };
    // The order follows the image units, so an index here matches the unit number named in the
    // messages.
    GLuint* slots[4] = {&m_pass->m_sourceTexture, &m_pass->m_texture, &m_pass->m_scratchTexture, &m_pass->m_outputTexture};
    for (const Case& c : cases)
    {
        // Each case spoils one slot and restores it, so the next starts from four different
        // textures.
        GLuint keep = *slots[c.unit];
        *slots[c.unit] = (c.copyOf >= 0) ? *slots[c.copyOf] : 0;
        clearError();
        EXPECT_FALSE(m_pass->renderFrame(m_gl));
        EXPECT_NE(std::string::npos, std::string(getError().getPtr()).find(c.message)) << getError().getPtr();
        *slots[c.unit] = keep;
    }
    // A refused frame must return before it makes a GL call that fails.
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
    clearError();
}

} // namespace FW
