// demo/DemoTimelineTest.cpp: the values one frame takes from the demo's tracks.
#include "demo/DemoTimeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace FW;

// Pins down the plain functions that turn the demo's tracks and music position into the values of
// one frame. Track indices, named by the Track_ constants, tie them together: getDemoTrackName
// gives the name for an index, and sampleSyncFrame reads an array of track pointers in that same
// order into the fields of a SyncFrame. The other tests cover what is done with such values:
// picking a greeting, stepping the particles and ending the show.
TEST(DemoTimeline, TrackNamesInRequestOrder)
{
    // The suffix counts from one and the index from zero, so index 15 is ball_disp.16.
    EXPECT_STREQ(getDemoTrackName(0), "ball_disp.1");
    EXPECT_STREQ(getDemoTrackName(15), "ball_disp.16");
    EXPECT_STREQ(getDemoTrackName(Track_ClothYPos), "cloth_y_pos");
    EXPECT_STREQ(getDemoTrackName(Track_TxtRestart), "txt_restart");
    EXPECT_STREQ(getDemoTrackName(Track_BlurOut), "blur_out");
    EXPECT_EQ(Track_Count, 32);
    // One past the last track gives an empty string, not null: EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(getDemoTrackName(32), "");
}

TEST(DemoTimeline, RowOfFourSecondsIsJustBelowNine)
{
    // Compared exactly, without a tolerance: 4 * 2.25 would be 9, but the small amount taken off
    // the rate leaves second 4 still inside row 8.
    EXPECT_EQ(4.0 * g_rowsPerSecond, 8.999999761581421);
    EXPECT_EQ(g_rowsPerSecond, (F64)2.25f - 0.0000000596046448);
}

TEST(DemoTimeline, TextSelectionWrapsModuloEight)
{
    // The result is an index, so it must not be negative: plain % would give -1 for -1, where 7 is
    // expected. 13 wraps to 5.
    const struct { S32 restart; S32 text; } cases[] = {{0, 0}, {3, 3}, {8, 0}, {-1, 7}, {-8, 0}, {13, 5}, {0x7FFFFFFF, 7}};
    for (const auto& c : cases)
        EXPECT_EQ(textIndexFor(c.restart), c.text) << "txt_restart " << c.restart;
}

TEST(DemoTimeline, TrackValuesBecomeIntegersSafely)
{
    // Fractions are cut toward zero, so -1.5 gives -1. NaN and values beyond 32 bits need results
    // of their own, because a plain cast of them is undefined in C++.
    EXPECT_EQ(syncToInt(2.9f), 2);
    EXPECT_EQ(syncToInt(-1.5f), -1);
    EXPECT_EQ(syncToInt(NAN), 0);
    EXPECT_EQ(syncToInt(1e20f), 0x7FFFFFFF);
    EXPECT_EQ(syncToInt(-1e20f), (S32)0x80000000);
}

TEST(DemoTimeline, EndsAtPointNinetyNine)
{
    EXPECT_FALSE(isTimelineOver(0.989f));
    EXPECT_TRUE(isTimelineOver(0.99f));
    EXPECT_TRUE(isTimelineOver(1.0f));
    EXPECT_FALSE(isTimelineOver(NAN));

    // The music's end ends it too, once its position reaches the length; no music never does.
    EXPECT_FALSE(isMusicOver(103.9, 104.0));
    EXPECT_TRUE(isMusicOver(104.0, 104.0));
    // Position 0 has already reached length 0, so a bare comparison of the two would end a show
    // without music at once.
    EXPECT_FALSE(isMusicOver(0.0, 0.0));
}

// The particles follow the music clock: a frame steps them by the music time since the last frame.
TEST(DemoTimeline, ParticleStepIsTheMusicTimeSinceTheLastFrame)
{
    const F64 perSecond = g_rowsPerSecond;
    // Rows divided by rows per second give the step. The first case has a negative last row,
    // meaning no earlier frame: it gets 1/60 s, not the 4 / 2.25 = 1.78 s between the rows.
    struct Case { F64 lastRow, row; F32 seconds; } cases[] = {
        {-1.0, 3.0, 1.0f / 60.0f},                      // first frame
        {10.0, 10.0 + perSecond / 7.0, 1.0f / 7.0f},    // a slow frame
        {10.0, 10.0 + perSecond / 60.0, 1.0f / 60.0f},  // a fast one
        {10.0, 10.0, 0.0f},                             // the music has not moved on
        {10.0, 9.0, 0.0f},                              // nor gone back
        {10.0, 10.0 + perSecond * 3.0, MaxParticleStepSeconds},     // a stall is cut short
    };
    for (const Case& c : cases)
        EXPECT_NEAR(particleStepSeconds(c.lastRow, c.row), c.seconds, 1e-6f) << "from row " << c.lastRow << " to " << c.row;
}

TEST(DemoTimeline, SamplesEveryTrackAtTheRow)
{
    // The tracks point into these vectors, so the vectors must outlive the sampling and must not
    // grow once data() has been taken.
    std::vector<SyncKey> keys[Track_Count];
    SyncTrack tracks[Track_Count];
    const SyncTrack* pointers[Track_Count];
    for (S32 i = 0; i < Track_Count; i++)
    {
        // Track i rises linearly from i at row 0 to i + 10 at row 10.
        keys[i] = {{0, (F32)i, SyncInterpolation_Linear}, {10, (F32)i + 10.0f, SyncInterpolation_Linear}};
        tracks[i] = SyncTrack{(char*)getDemoTrackName(i), keys[i].data(), 2};
        pointers[i] = &tracks[i];
    }
    SyncFrame f = sampleSyncFrame(pointers, 5.5);
    // Four tracks fill each vector: sync[1].y is track 1 * 4 + 1 = 5, hence 5 + 5.5 = 10.5.
    EXPECT_FLOAT_EQ(f.sync[0].x, 5.5f);
    EXPECT_FLOAT_EQ(f.sync[1].y, 10.5f);
    EXPECT_FLOAT_EQ(f.sync[3].w, 20.5f);
    EXPECT_FLOAT_EQ(f.clothYPos, (F32)Track_ClothYPos + 5.5f);
    EXPECT_FLOAT_EQ(f.explode, (F32)Track_TxtExplode + 5.5f);
    EXPECT_FLOAT_EQ(f.offset, (F32)Track_TxtOffset + 5.5f);
    EXPECT_FLOAT_EQ(f.absorb, (F32)Track_TxtAbsorb + 5.5f);
    // Integer fields drop the fraction: index + 5.5 becomes index + 5.
    EXPECT_EQ(f.textRestart, Track_TxtRestart + 5);
    EXPECT_EQ(f.textOn, Track_TxtOn + 5);
    EXPECT_FLOAT_EQ(f.bounceScale, (F32)Track_BScale + 5.5f);
    EXPECT_FLOAT_EQ(f.partSwitch, (F32)Track_PartSwitch + 5.5f);
    EXPECT_FLOAT_EQ(f.camTime, (F32)Track_CamTime + 5.5f);
    EXPECT_FLOAT_EQ(f.blurOut, (F32)Track_BlurOut + 5.5f);

    // Null track pointers are allowed and read as zero.
    const SyncTrack* none[Track_Count] = {};
    SyncFrame zero = sampleSyncFrame(none, 3.0);
    EXPECT_EQ(zero.blurOut, 0.0f);
    EXPECT_EQ(zero.textRestart, 0);
}

TEST(DemoTimeline, GreetingsUseOnlyLettersWithGlyphs)
{
    const auto& texts = getGreetingTexts();
    // An assertion, since the lines below index up to 7. Eight is also the modulus of
    // textIndexFor.
    ASSERT_EQ(texts.size(), 8u);
    EXPECT_EQ(texts[0], "GREETINGS!");
    EXPECT_EQ(texts[5], "SPECIAL\nGREETINGS!");
    EXPECT_EQ(texts[7], "VELMORIKKA <3");
    EXPECT_EQ(texts[1].size(), 6u);
    EXPECT_EQ(texts[2].size(), 4u);
    EXPECT_EQ(texts[4].size(), 3u);
    for (const std::string& t : texts)
        for (char c : t)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || strchr(" \n<3!", c)) << "'" << c << "' in " << t;
}
