// platform/AudioTest.cpp: music playback through SDL audio (run with SDL_AUDIODRIVER=dummy where there is no sound card).
#include "platform/Audio.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

using namespace FW;

namespace
{

// The demo's own music, made by the music tool into a temporary file once per test binary.
const std::string& musicFile()
{
    static std::string path;
    if (path.empty())
    {
        static TempDir dir("audiotest");
        std::string out = dir.path("music.ogg");
        if (runTool("make_music", {out}) == 0)
            path = out;
    }
    return path;
}

class Audio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(platform::audioInit(44100)) << "no audio output, not even the dummy driver";
    }
    void TearDown() override { platform::audioDeinit(); }
};

} // namespace

TEST_F(Audio, RejectsMissingAndDamagedFiles)
{
    EXPECT_EQ(platform::audioStreamCreateFile("/nonexistent/music.ogg"), 0u);
    EXPECT_EQ(platform::audioStreamCreateFile(nullptr), 0u);

    TempDir dir("audiotest_junk");
    std::string junk = dir.write("junk.ogg", "OggS but not really a vorbis stream");
    EXPECT_EQ(platform::audioStreamCreateFile(junk.c_str()), 0u);
    // A pipe without a writer is refused at once, not waited on.
    std::string pipe = test::makeFifo(dir.path("pipe.ogg"));
    EXPECT_EQ(platform::audioStreamCreateFile(pipe.c_str()), 0u);
    alarm(0);

    EXPECT_FALSE(platform::audioChannelPlay(42, false));
    EXPECT_EQ(platform::audioChannelGetPosition(42), 0u);
    EXPECT_EQ(platform::audioChannelBytes2Seconds(42, 4000), 0.0);
}

TEST_F(Audio, PositionFollowsWallClock)
{
    ASSERT_FALSE(musicFile().empty()) << "the music tool did not run (FW_BINARY_DIR unset?)";
    U32 stream = platform::audioStreamCreateFile(musicFile().c_str());
    ASSERT_NE(stream, 0u);
    EXPECT_GT(platform::audioStreamLength(stream), 60.0);
    EXPECT_LT(platform::audioStreamLength(stream), 120.0);

    // Nothing moves before the device starts and the stream plays.
    EXPECT_EQ(platform::audioChannelGetPosition(stream), 0u);
    ASSERT_TRUE(platform::audioStart());
    ASSERT_TRUE(platform::audioChannelPlay(stream, false));
    auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    F64 wall = std::chrono::duration<F64>(std::chrono::steady_clock::now() - start).count();
    F64 pos = platform::audioChannelBytes2Seconds(stream, platform::audioChannelGetPosition(stream));
    // The dummy driver keeps real-time pace to a few percent, plus one buffer of latency.
    EXPECT_GT(pos, wall * 0.8 - 0.1) << "expected about " << wall << " s, got " << pos;
    EXPECT_LT(pos, wall * 1.2 + 0.1) << "expected about " << wall << " s, got " << pos;
    EXPECT_EQ(platform::audioChannelGetPosition(stream) % 4, 0u);

    ASSERT_TRUE(platform::audioChannelPlay(stream, true));
    F64 rewound = platform::audioChannelBytes2Seconds(stream, platform::audioChannelGetPosition(stream));
    EXPECT_LT(rewound, 0.1);
}

TEST_F(Audio, StreamsNeedAnOpenOutput)
{
    platform::audioDeinit();
    EXPECT_EQ(platform::audioStreamCreateFile("/tmp/whatever.ogg"), 0u);
    EXPECT_FALSE(platform::audioStart());
}

// A process that plays music and ends through exit() (static destruction, as when the demo's window closes) must
// end with code 0 every time: the mixing thread must not outlive the streams it reads.
TEST(AudioExit, NormalExitWhilePlayingEndsCleanly)
{
    // Three seconds of music, quick to decode; the folder belongs to this frame, so that no child's exit removes it.
    TempDir dir("audioexit");
    const std::string music = dir.path("short.ogg");
    ASSERT_EQ(runTool("make_music", {music, "3"}), 0) << "the music tool did not run (FW_BINARY_DIR unset?)";
    GTEST_FLAG_SET(death_test_style, "fast");
    for (int round = 0; round < 8; round++)
    {
        EXPECT_EXIT(
            {
                setenv("SDL_AUDIODRIVER", "dummy", 0);
                if (!platform::audioInit(44100))
                    _exit(3);
                U32 stream = platform::audioStreamCreateFile(music.c_str());
                if (!stream || !platform::audioStart() || !platform::audioChannelPlay(stream, false))
                    _exit(4);
                std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * round));
                exit(0);
            },
            ::testing::ExitedWithCode(0), "") << "round " << round;
    }
}
