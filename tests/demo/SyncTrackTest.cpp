// demo/SyncTrackTest.cpp: loading and sampling sync tracks, and the track tool.
#include "demo/SyncTrack.hpp"
#include "base/Error.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{

// Saves key lists as track files in a temporary folder, loads them back directly or through a
// device, and checks the keys and the values sampled from them. write() names its files the way a
// device builds paths from its base name, so getSyncTrack finds them by track name alone. Tests of
// pure sampling and lookup skip the disk and wrap a vector with track(). Keys filled in by
// loadSyncTrack are released with free(), while a device is released with destroySyncDevice. The
// last test runs the make_tracks tool and reads its output through a device.
class SyncTrackFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_tmp.dir();
        // A prefix for file names, not a folder: track "fade" becomes sync_fade.track inside
        // m_dir.
        m_base = m_dir + "/sync";
    }

    // Returns the path of the saved file. A failed save is reported but does not stop the test, as
    // EXPECT_TRUE carries on.
    std::string write(const char* name, const std::vector<SyncKey>& keys)
    {
        std::string path = m_base + "_" + name + ".track";
        EXPECT_TRUE(saveSyncTrack(path.c_str(), keys.data(), keys.size()));
        return path;
    }

    // The track borrows the vector's storage: keep the vector alive and unchanged in size while
    // the track is in use, and never free() these keys.
    static SyncTrack track(std::vector<SyncKey>& keys)
    {
        return SyncTrack{(char*)"t", keys.data(), keys.size()};
    }

    FW::TempDir m_tmp{"synctrack"};
    std::string m_dir;
    std::string m_base;
};

} // namespace

TEST_F(SyncTrackFiles, SamplesBetweenAndBeyondKeys)
{
    struct Case { int interp; double row; float expected; };
    // The first key's interpolation governs the stretch from row 0 to 10, where the value goes
    // from 1 to 3. Linear at 5.9 gives 1 + 2 * 0.59 = 2.18, and ramp has covered a quarter of the
    // way at the middle: 1 + 2 * 0.25 = 1.5. Outside the keys the nearest key's value holds, and
    // unknown types give 0.
    const Case cases[] = {
        {SyncInterpolation_Linear, 5.0, 2.0f},  {SyncInterpolation_Linear, 5.9, 2.18f},
        {SyncInterpolation_Linear, -3.0, 1.0f}, {SyncInterpolation_Linear, -0.5, 1.0f},
        {SyncInterpolation_Linear, 10.0, 3.0f}, {SyncInterpolation_Linear, 1000.0, 3.0f},
        {SyncInterpolation_Step, 9.99, 1.0f},   {SyncInterpolation_Step, 0.0, 1.0f},
        {SyncInterpolation_Smooth, 5.0, 2.0f},  {SyncInterpolation_Ramp, 5.0, 1.5f},
        {-1, 5.0, 0.0f},                        {7, 5.0, 0.0f},
    };
    for (const Case& c : cases)
    {
        std::vector<SyncKey> keys = {{0, 1.0f, c.interp}, {10, 3.0f, SyncInterpolation_Linear}};
        SyncTrack t = track(keys);
        EXPECT_NEAR(getSyncValue(&t, c.row), c.expected, 1e-6) << "interpolation " << c.interp << " at row " << c.row;
    }
}

TEST_F(SyncTrackFiles, EmptyAndSingleKeyTracks)
{
    SyncTrack empty{(char*)"e", nullptr, 0};
    EXPECT_EQ(getSyncValue(&empty, 3.0), 0.0f);
    // No key found is reported as ~position, and in an empty track the position is 0, so ~0 = -1.
    EXPECT_EQ(findSyncKey(&empty, 0), -1);
    EXPECT_EQ(findSyncKeyFloor(&empty, 0), -1);

    std::vector<SyncKey> one = {{4, 7.5f, SyncInterpolation_Linear}};
    SyncTrack t = track(one);
    // NaN and rows far beyond 32 bits must not upset the lookup: with a single key the answer is
    // its value wherever the row lies.
    for (double row : {-100.0, 4.0, 4.5, 1e12, -1e12, (double)NAN})
        EXPECT_EQ(getSyncValue(&t, row), 7.5f) << "row " << row;

    // Keys sharing a row must not divide by zero.
    std::vector<SyncKey> same = {{4, 1.0f, SyncInterpolation_Linear}, {4, 2.0f, SyncInterpolation_Linear}};
    SyncTrack s = track(same);
    EXPECT_FALSE(std::isnan(getSyncValue(&s, 4.5)));
}

TEST_F(SyncTrackFiles, KeyLookup)
{
    std::vector<SyncKey> keys = {{2, 0, 0}, {5, 0, 0}, {9, 0, 0}};
    SyncTrack t = track(keys);
    EXPECT_EQ(findSyncKey(&t, 5), 1);
    // Row 6 is absent and would go before the key at index 2, so the result is ~2 = -3. The
    // complement, unlike a minus sign, keeps position 0 apart from index 0.
    EXPECT_EQ(findSyncKey(&t, 6), ~2);
    EXPECT_EQ(findSyncKey(&t, 0), ~0);
    EXPECT_EQ(findSyncKeyFloor(&t, 1), -1);
    // The floor is the last key at or before the row: row 8 gives the key at row 5, index 1. With
    // no such key it is -1.
    EXPECT_EQ(findSyncKeyFloor(&t, 8), 1);
    EXPECT_EQ(findSyncKeyFloor(&t, 100), 2);
}

TEST_F(SyncTrackFiles, DeviceLoadsEachTrackOnce)
{
    write("fade", {{0, 0.0f, SyncInterpolation_Linear}, {4, 1.0f, SyncInterpolation_Step}});
    SyncDevice* device = createSyncDevice(m_base.c_str());
    ASSERT_NE(device, nullptr);

    const SyncTrack* a = getSyncTrack(device, "fade");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->numKeys, 2u);
    EXPECT_FLOAT_EQ(getSyncValue(a, 2.0), 0.5f);

    // A second request returns the same track without reading the (now changed) file again.
    write("fade", {{0, 9.0f, SyncInterpolation_Step}});
    EXPECT_EQ(getSyncTrack(device, "fade"), a);
    EXPECT_EQ(a->numKeys, 2u);
    EXPECT_EQ(device->numTracks, 1u);

    // A track without a file is still a usable track: not null, no keys, value 0. It also takes a
    // place in the device, index 1 after "fade".
    const SyncTrack* missing = getSyncTrack(device, "missing");
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->numKeys, 0u);
    EXPECT_EQ(getSyncValue(missing, 1.0), 0.0f);
    EXPECT_EQ(findSyncTrack(device, "missing"), 1);
    // Names are compared with case, and this lookup adds nothing: an unknown name gives -1.
    EXPECT_EQ(findSyncTrack(device, "Fade"), -1);
    destroySyncDevice(device);
}

TEST_F(SyncTrackFiles, PathIsBaseNameAndExtension)
{
    EXPECT_STREQ(getSyncTrackPath("tracks/sync", "blur_out"), "tracks/sync_blur_out.track");
    std::string longName(300, 'x');
    // A path that grows too long gives null instead of a shortened name, and loadSyncTrack below
    // answers a null path with its failure code 1.
    EXPECT_EQ(getSyncTrackPath("tracks/sync", longName.c_str()), nullptr);
    SyncTrack t{(char*)"t", nullptr, 0};
    EXPECT_EQ(loadSyncTrack(&t, nullptr), 1);
    EXPECT_EQ(loadSyncTrack(&t, (m_dir + "/none.track").c_str()), 1);
}

TEST_F(SyncTrackFiles, InterpolationByteIsSignExtended)
{
    // A key keeps its interpolation in a single byte, so -1 has to come back as -1 and not as 255.
    // Being an unknown type, it then samples as 0.
    std::string path = write("neg", {{0, 1.0f, -1}, {10, 2.0f, 0}});
    SyncTrack t{(char*)"neg", nullptr, 0};
    ASSERT_EQ(loadSyncTrack(&t, path.c_str()), 0);
    EXPECT_EQ(t.keys[0].interpolation, -1);
    EXPECT_EQ(getSyncValue(&t, 5.0), 0.0f);
    free(t.keys);
}

TEST_F(SyncTrackFiles, CutFileKeepsCompleteKeys)
{
    std::string path = write("cut", {{0, 1.0f, 1}, {10, 3.0f, 1}, {20, 5.0f, 1}});
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file is an 8-byte key count followed by 9 bytes per key, here 3 * 9 = 27.
    ASSERT_EQ(bytes.size(), 8u + 27u);

    std::string cutPath = m_dir + "/cut_prefix.track";
    for (size_t len = 0; len <= bytes.size(); len++)
    {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before it is loaded.
        std::ofstream(cutPath, std::ios::binary).write(bytes.data(), (std::streamsize)len);
        SyncTrack t{(char*)"c", nullptr, 0};
        ASSERT_EQ(loadSyncTrack(&t, cutPath.c_str()), 0);
        // Below 8 bytes there is not even a whole count. After that only full keys count: length
        // 25 gives (25 - 8) / 9 = 1. A cut file still loads with code 0.
        FW::U64 expected = len < 8 ? 0 : (len - 8) / 9;
        EXPECT_EQ(t.numKeys, expected) << "length " << len;
        for (FW::U64 k = 0; k < t.numKeys; k++)
            EXPECT_EQ(t.keys[k].row, (int)k * 10);
        free(t.keys);
    }
}

// Keys are read in blocks: a track of several blocks comes back whole, and one cut inside its third block keeps the
// complete keys before the cut.
TEST_F(SyncTrackFiles, LongTracksLoadWholeAcrossBlocks)
{
    std::vector<SyncKey> keys;
    // Interpolations cycle from -1 to 3, and multiples of 0.25 are exact in a float, so the values
    // can be compared for equality.
    for (int i = 0; i < 10000; i++)
        keys.push_back(SyncKey{i * 4, (float)i * 0.25f, i % 5 - 1});
    std::string path = write("long", keys);
    // The whole file has to come first, because the second pass shortens that same file.
    for (FW::U64 cutKeys : { (FW::U64)10000, (FW::U64)9001 })
    {
        if (cutKeys < keys.size())
        {
            // Leaves 4 bytes of the key after the last complete one, which the loader must drop.
            ASSERT_EQ(truncate(path.c_str(), (off_t)(8 + 9 * cutKeys + 4)), 0);
        }
        SyncTrack t{(char*)"l", nullptr, 0};
        ASSERT_EQ(loadSyncTrack(&t, path.c_str()), 0);
        ASSERT_EQ(t.numKeys, cutKeys);
        for (FW::U64 k = 0; k < t.numKeys; k++)
        {
            ASSERT_EQ(t.keys[k].row, keys[k].row) << k;
            ASSERT_EQ(t.keys[k].value, keys[k].value) << k;
            ASSERT_EQ(t.keys[k].interpolation, keys[k].interpolation) << k;
        }
        free(t.keys);
    }
}

TEST_F(SyncTrackFiles, HugeAnnouncedCountIsBoundedByFileSize)
{
    std::string path = m_dir + "/huge.track";
    // The announced count is far larger than the one key that follows. The loader must go by what
    // the file holds, not reserve memory for the count.
    unsigned char bytes[8 + 9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 3, 0, 0, 0, 0, 0, 0x80, 0x3F, 1};
    std::ofstream(path, std::ios::binary).write((const char*)bytes, sizeof(bytes));
    SyncTrack t{(char*)"h", nullptr, 0};
    ASSERT_EQ(loadSyncTrack(&t, path.c_str()), 0);
    ASSERT_EQ(t.numKeys, 1u);
    EXPECT_EQ(t.keys[0].row, 3);
    EXPECT_EQ(t.keys[0].value, 1.0f);
    free(t.keys);
}

TEST_F(SyncTrackFiles, APipeIsRefusedWithoutWaitingForAWriter)
{
    std::string pipe = FW::test::makeFifo(m_base + "_pipe.track");
    SyncTrack t{(char*)"pipe", nullptr, 0};
    EXPECT_EQ(loadSyncTrack(&t, pipe.c_str()), 1);
    EXPECT_EQ(t.numKeys, 0u);

    // Through the device too, as the demo asks for its tracks.
    SyncDevice* device = createSyncDevice(m_base.c_str());
    const SyncTrack* got = getSyncTrack(device, "pipe");
    ASSERT_NE(got, nullptr);
    // The device treats a refused file like a missing one and hands out an empty track.
    EXPECT_EQ(got->numKeys, 0u);
    destroySyncDevice(device);
    // Cancels an alarm that may still be pending, so that it cannot go off during a later test.
    alarm(0);
}

TEST_F(SyncTrackFiles, AFailedSaveKeepsTheOldTrack)
{
    std::string path = write("kept", {{0, 1.0f, 1}, {10, 3.0f, 1}});
    std::vector<SyncKey> longer(100, SyncKey{0, 2.0f, 0});
    for (size_t k = 0; k < longer.size(); k++)
        longer[k].row = (FW::S32)k;

    // Starts from a clean error state, so the message examined below comes from the failed save.
    FW::clearError();
    // Starts as true, so the check also fails if the save never runs.
    bool saved = true;
    FW::test::withFullDisk(64, [&] { saved = saveSyncTrack(path.c_str(), longer.data(), longer.size()); });
    EXPECT_FALSE(saved);
    EXPECT_NE(std::string::npos, std::string(FW::getError().getPtr()).find(path)) << FW::getError().getPtr();
    FW::clearError();
    EXPECT_TRUE(FW::test::killedMidSave([&] { saveSyncTrack(path.c_str(), longer.data(), longer.size()); }));
    // Loaded after both the full disk and the killed save: neither may have touched the two old
    // keys.
    SyncTrack t{(char*)"k", nullptr, 0};
    ASSERT_EQ(loadSyncTrack(&t, path.c_str()), 0);
    EXPECT_EQ(t.numKeys, 2u) << "expected the old track whole";

    // The next save takes away what the killed one left.
    EXPECT_TRUE(saveSyncTrack(path.c_str(), longer.data(), longer.size()));
    EXPECT_FALSE(FW::test::hasTempOf(m_dir, "sync_kept.track"));
    ASSERT_EQ(loadSyncTrack(&t, path.c_str()), 0);
    EXPECT_EQ(t.numKeys, 100u);
    free(t.keys);
}

TEST_F(SyncTrackFiles, ToolCompilesTimeline)
{
    std::string timeline = m_dir + "/timeline.txt";
    // A # starts a comment, also after a key, and an interpolation is given by name or by number,
    // as in the last line.
    std::ofstream(timeline) << "# demo timeline\n"
                               "track blur_out\n"
                               "0 0 linear   # fade starts\n"
                               "100 1 step\n"
                               "track part\n"
                               "0 0 step\n"
                               "50 1 -1\n";
    ASSERT_EQ(FW::runTool("make_tracks", {timeline, m_base}), 0);

    SyncDevice* device = createSyncDevice(m_base.c_str());
    const SyncTrack* blur = getSyncTrack(device, "blur_out");
    ASSERT_EQ(blur->numKeys, 2u);
    // Row 25 of the linear rise from 0 to 1 over 100 rows.
    EXPECT_FLOAT_EQ(getSyncValue(blur, 25.0), 0.25f);
    EXPECT_FLOAT_EQ(getSyncValue(blur, 100.0), 1.0f);
    const SyncTrack* part = getSyncTrack(device, "part");
    ASSERT_EQ(part->numKeys, 2u);
    EXPECT_EQ(part->keys[1].interpolation, -1);
    destroySyncDevice(device);

    // Opening the stream again replaces the earlier timeline.
    std::ofstream(timeline) << "track a\n5 1 linear\n3 2 linear\n";
    EXPECT_NE(FW::runTool("make_tracks", {timeline, m_base}), 0) << "falling rows must be refused";
    std::ofstream(timeline) << "1 2 linear\n";
    EXPECT_NE(FW::runTool("make_tracks", {timeline, m_base}), 0) << "a key outside a track must be refused";
}
