// platform/AudioTest.cpp: music playback through SDL audio (run with SDL_AUDIODRIVER=dummy where there is no sound card).
#include "platform/Audio.hpp"
#include "OggTones.hpp"
#include "io/SaveFaults.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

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

const F64 OutputFrame = 1.0 / 44100; // seconds of one frame at the output rate

// Waits, up to a deadline, until every stream has played to its end; the positions in seconds, in the streams' order.
std::vector<F64> playToTheEnd(const std::vector<U32>& streams)
{
    EXPECT_TRUE(platform::audioStart());
    for (U32 stream : streams)
        EXPECT_TRUE(platform::audioChannelPlay(stream, false));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<F64> positions(streams.size());
    for (bool done = false; !done && std::chrono::steady_clock::now() < deadline;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done = true;
        for (size_t i = 0; i < streams.size(); i++)
        {
            positions[i] = platform::audioChannelBytes2Seconds(streams[i], platform::audioChannelGetPosition(streams[i]));
            done &= positions[i] >= platform::audioStreamLength(streams[i]);
        }
    }
    return positions;
}

// The process's resident memory and its peak since the last reset, in bytes (Linux's own account of it).
S64 memoryFigure(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, strlen(key), key) == 0)
            return atoll(line.c_str() + strlen(key)) * 1024;
    return -1;
}

void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// What a child plays of the file through SDL's disk driver, from the stream's first sound (the output is silent
// until the stream starts). A first file, when given, is made into a stream first and never played: it keeps the
// output at its rate, so that the file is resampled to it.
std::vector<S16> playedThroughDisk(const TempDir& dir, const std::string& file, const std::string& first = "")
{
    const std::string played = dir.path("played.raw");
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
            setenv("SDL_DISKAUDIODELAY", "1", 1); // faster than real time
            if (!platform::audioInit(44100))
                _exit(3);
            if (!first.empty() && !platform::audioStreamCreateFile(first.c_str()))
                _exit(4);
            U32 stream = platform::audioStreamCreateFile(file.c_str());
            if (!stream)
                _exit(4);
            bool ended = playToTheEnd({stream})[0] >= platform::audioStreamLength(stream);
            platform::audioDeinit();
            _exit(ended ? 0 : 5);
        },
        ::testing::ExitedWithCode(0), "") << file;
    std::string raw = dir.read("played.raw");
    size_t start = 0;
    while (start + 1 < raw.size() && !raw[start] && !raw[start + 1])
        start += 2;
    start -= start % 4;
    std::vector<S16> output((raw.size() - start) / sizeof(S16));
    memcpy(output.data(), raw.data() + start, output.size() * sizeof(S16));
    return output;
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

// The position is what has been heard, at any rate: from the stream's start it moves on with the clock, never a
// whole buffer at once, and is never ahead of the time since the stream was played (the dummy driver keeps
// real-time pace to a few percent; its output is heard from its first buffer after the start).
TEST_F(Audio, PositionFollowsWhatIsHeardAtAnyRate)
{
    TempDir dir("audiotest_heard");
    for (S32 rate : {8000, 44100})
    {
        SCOPED_TRACE(rate);
        platform::audioDeinit();
        ASSERT_TRUE(platform::audioInit(44100));
        std::string path = dir.path(std::to_string(rate) + ".ogg");
        ASSERT_TRUE(test::writeTones(path, {{rate, 2, (S64)rate * 2}}));
        U32 stream = platform::audioStreamCreateFile(path.c_str());
        ASSERT_NE(stream, 0u);
        ASSERT_EQ(1.0, platform::audioChannelBytes2Seconds(stream, (U64)rate * 4)) << "expected the output at the music's rate";

        ASSERT_TRUE(platform::audioStart());
        auto start = std::chrono::steady_clock::now();
        auto since = [&] { return std::chrono::duration<F64>(std::chrono::steady_clock::now() - start).count(); };
        ASSERT_TRUE(platform::audioChannelPlay(stream, false));
        // The clock is read on both sides of the position, so that a pause of this thread never counts against it.
        F64 wall = 0.0, lastBefore = 0.0, position = 0.0, largestJump = 0.0, mostAhead = 0.0;
        while (wall < 0.6)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            F64 before = since();
            F64 now = platform::audioChannelBytes2Seconds(stream, platform::audioChannelGetPosition(stream));
            wall = since();
            largestJump = std::max(largestJump, (now - position) - (wall - lastBefore));
            mostAhead = std::max(mostAhead, now - wall * 1.03);
            position = now;
            lastBefore = before;
        }
        EXPECT_LT(largestJump, 0.004) << "expected the position to move with the clock";
        EXPECT_LT(mostAhead, 0.004) << "expected the position never ahead of what has been heard";
        EXPECT_GT(position, wall * 0.8 - 1024.0 / rate - 0.1) << "expected the position to keep up";
    }
}

// Every rate and channel count plays to its last frame and reports the length that the file's own sample counts give,
// to one output frame; the last file is chained from links that differ in both.
TEST_F(Audio, PlaysAndReportsTheWholeStreamAtAnyRate)
{
    struct Case { std::string name; std::vector<test::ToneLink> links; };
    std::vector<Case> cases;
    // The first stream sets the output's rate: 44100 Hz, so that the others are resampled to it.
    for (S32 rate : {44100, 8000, 22050, 48000})
        for (S32 channels : {1, 2})
            cases.push_back({std::to_string(rate) + (channels == 1 ? "_mono" : "_stereo"), {{rate, channels, rate / 4 + 37}}});
    cases.push_back({"48000_7.1", {{48000, 8, 12037}}});
    cases.push_back({"chained_48000_mono_22050_stereo", {{48000, 1, 12037}, {22050, 2, 5037}}});
    // Links whose granule positions leave out their first decoded frames.
    cases.push_back({"44100_stereo_lead", {{44100, 2, 11062, 128}}});
    cases.push_back({"48000_mono_lead", {{48000, 1, 12037, 1500}}});
    cases.push_back({"chained_22050_stereo_44100_stereo_lead", {{22050, 2, 5037}, {44100, 2, 8037, 700}}});

    TempDir dir("audiotest_rates");
    std::vector<U32> streams;
    std::vector<F64> expected;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string path = dir.path(c.name + ".ogg");
        ASSERT_TRUE(test::writeTones(path, c.links));
        F64 seconds = test::fileSeconds(path);
        F64 written = 0.0;
        for (const test::ToneLink& link : c.links)
            written += (F64)(link.frames - link.lead) / link.rate;
        ASSERT_NEAR(seconds, written, 1e-9) << "the encoder did not keep the sample count";

        U32 stream = platform::audioStreamCreateFile(path.c_str());
        ASSERT_NE(stream, 0u);
        EXPECT_NEAR(platform::audioStreamLength(stream), seconds, OutputFrame);
        streams.push_back(stream);
        expected.push_back(seconds);
    }

    std::vector<F64> positions = playToTheEnd(streams);
    for (size_t i = 0; i < streams.size(); i++)
    {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NEAR(positions[i], expected[i], OutputFrame);
        EXPECT_EQ(positions[i], platform::audioStreamLength(streams[i])) << "the position stops at the end";
    }
}

// The demo's own music, at the output's rate and layout, reaches the output as the decoder gives it, sample for sample
// and to its last frame; music at other rates sounds to its last frames, not padded out with silence; surround
// music is mixed down by its own channel order.
TEST(AudioOutput, PlaysEveryFrame)
{
    TempDir dir("audiotest_disk");
    const std::string music = dir.path("music.ogg");
    ASSERT_EQ(runTool("make_music", {music, "2"}), 0) << "the music tool did not run (FW_BINARY_DIR unset?)";
    // A file whose granule positions leave out its first 128 decoded frames plays without them; music at 48 kHz
    // opens the output at its rate and plays as decoded too.
    const std::string lead = dir.path("lead.ogg");
    ASSERT_TRUE(test::writeTones(lead, {{44100, 2, 44100 + 37, 128}}));
    const std::string tone48k = dir.path("tone48k.ogg");
    ASSERT_TRUE(test::writeTones(tone48k, {{48000, 2, 48000 + 37}}));
    for (const std::string& file : {music, lead, tone48k})
    {
        SCOPED_TRACE(file);
        std::vector<S16> decoded = test::decodeFile(file);
        ASSERT_GT(decoded.size(), 44100u);
        size_t silent = 0; // the music may open on silence, which the output cannot tell from its own
        while (silent < decoded.size() && !decoded[silent])
            silent++;
        decoded.erase(decoded.begin(), decoded.begin() + (ptrdiff_t)(silent - silent % 2));
        std::vector<S16> output = playedThroughDisk(dir, file);
        ASSERT_GE(output.size(), decoded.size()) << "the output lost the last " << (decoded.size() - output.size()) / 2 << " frames";
        size_t differ = 0;
        while (differ < decoded.size() && output[differ] == decoded[differ])
            differ++;
        EXPECT_EQ(differ, decoded.size()) << "the output differs from frame " << differ / 2 << " of " << decoded.size() / 2;
    }

    const std::string pin = dir.path("pin.ogg");
    ASSERT_TRUE(test::writeTones(pin, {{44100, 1, 2000}}));
    for (test::ToneLink link : {test::ToneLink{48000, 1, 12037}, test::ToneLink{22050, 1, 5037}, test::ToneLink{8000, 2, 2037}})
    {
        SCOPED_TRACE(std::to_string(link.rate) + " Hz, " + std::to_string(link.channels) + " channels");
        const std::string tone = dir.path("tone.ogg");
        ASSERT_TRUE(test::writeTones(tone, {link}));
        std::vector<S16> played = playedThroughDisk(dir, tone, pin);
        size_t length = (size_t)std::llround(test::fileSeconds(tone) * 44100);
        ASSERT_GE(played.size() / 2, length);
        // The tone's level over its last period (100 frames at 441 Hz) but the few frames where the resampler
        // meets the end.
        F64 sum = 0.0;
        for (size_t i = length - 108; i < length - 8; i++)
            sum += (F64)played[i * 2] * played[i * 2];
        F64 rms = std::sqrt(sum / 100) / 32767.0;
        EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 0.01) << "the tone's last period is not the tone";
    }

    // 7.1 in Vorbis order (front left, centre, front right, side left, side right, rear left, rear right, LFE), each
    // channel with its own tone: each side holds its front, side and rear and the centre, neither holds the LFE.
    // (libvorbisenc leaks on 5.1, not on 7.1.)
    const std::string surround = dir.path("surround.ogg");
    ASSERT_TRUE(test::writeTones(surround, {{44100, 8, 22050}}));
    std::vector<S16> played = playedThroughDisk(dir, surround);
    ASSERT_GE(played.size(), 2u * 22050);
    auto level = [&](int side, int channel)
    {
        // Over a whole number of periods of every tone, each tone's amplitude stands alone.
        F64 sine = 0.0, cosine = 0.0, w = 6.283185307179586 * 441.0 * (channel + 1) / 44100;
        for (int i = 1000; i < 5400; i++)
        {
            sine += played[i * 2 + side] * std::sin(w * i);
            cosine += played[i * 2 + side] * std::cos(w * i);
        }
        return 2.0 / 4400 * std::sqrt(sine * sine + cosine * cosine) / 32767;
    };
    const F64 front = 0.5 / (1.0 + 3 * 0.70710678), other = front * 0.70710678;
    const F64 left[8] = {front, other, 0, other, 0, other, 0, 0}, right[8] = {0, other, front, 0, other, 0, other, 0};
    for (int c = 0; c < 8; c++)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_NEAR(level(0, c), left[c], 0.01);
        EXPECT_NEAR(level(1, c), right[c], 0.01);
    }
}

// Music comes from outside: huge sparse files, a cut file and a file whose last page declares an absurd length are
// refused or play what they hold, at once and without taking memory anywhere near the file's size or the length it
// declares. A file that ends in a long run of zeros once took hours to open.
TEST_F(Audio, HugeOrDamagedFilesAreRefusedOrPlayWhatDecodes)
{
    TempDir dir("audiotest_damaged");
    const std::string good = dir.path("good.ogg");
    ASSERT_TRUE(test::writeTones(good, {{44100, 2, 5 * 44100}}));
    const std::string bytes = dir.read("good.ogg");

    std::string zeros = dir.write("zeros.ogg", "");
    ASSERT_EQ(truncate(zeros.c_str(), 3ll << 30), 0);
    std::string hugeHole = dir.write("huge_hole.ogg", bytes);
    ASSERT_EQ(truncate(hugeHole.c_str(), 3ll << 30), 0);
    std::string hole = dir.write("hole.ogg", bytes);
    ASSERT_EQ(truncate(hole.c_str(), 256ll << 20), 0);
    std::string cut = dir.write("cut.ogg", bytes.substr(0, bytes.size() / 2));

    // The last page's granule position says 2^40 frames (about 290 days).
    std::string absurd = bytes;
    size_t last = absurd.rfind("OggS");
    ASSERT_NE(last, std::string::npos);
    ogg_page page;
    page.header = (unsigned char*)&absurd[last];
    page.header_len = 27 + page.header[26];
    page.body = page.header + page.header_len;
    page.body_len = (long)(absurd.size() - last) - page.header_len;
    for (int i = 0; i < 8; i++)
        page.header[6 + i] = (unsigned char)((1ull << 40) >> (8 * i));
    ogg_page_checksum_set(&page);
    absurd = dir.write("absurd.ogg", absurd);

    // The seconds each may play: at most 0 is a refusal, at least 0 allows one.
    struct Case { const std::string& path; F64 least, most; };
    const Case cases[] = {
        { zeros,    0.0, 0.0 },
        { hugeHole, 0.0, 0.0 },                         // larger than any music file
        { hole,     5.0 - OutputFrame, 5.0 + OutputFrame },
        { cut,      0.5, 5.0 },                         // the pages before the cut
        { absurd,   0.0, 5.1 },                         // nothing is trimmed off the last block
    };
    const S64 before = memoryFigure("VmRSS:");
    resetPeakMemory();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        U32 stream = platform::audioStreamCreateFile(c.path.c_str());
        F64 seconds = platform::audioStreamLength(stream);
        if (stream || c.least > 0.0)
        {
            EXPECT_GE(seconds, c.least);
            EXPECT_LE(seconds, c.most);
        }
    }
    EXPECT_LT(memoryFigure("VmHWM:") - before, 64ll << 20) << "the peak memory grew by that many bytes";
}

// A comment header of many more comments than its bytes allow, or a setup header with a codebook of more entries than
// any encoder writes, ends the stream before it, and the file is refused as for a damaged header, in a later link
// too. Long comments, many comments and codebooks of the encoders' sizes read as ever.
TEST_F(Audio, HeadersThatCostFarMoreThanTheirBytesEndTheMusic)
{
    TempDir dir("audiotest_comments");
    struct Case { const char* name; std::vector<test::ToneLink> links; F64 seconds; };
    const Case cases[] = {
        { "empty.ogg",      {{44100, 1, 44100, 0, 100000, 0}},                          0.0 },
        { "short.ogg",      {{44100, 1, 44100, 0, 300000, 4}},                          0.0 },
        { "long.ogg",       {{44100, 1, 44100, 0, 100000, 12}},                         1.0 },
        { "cover.ogg",      {{44100, 1, 44100, 0, 1, 3 << 20}},                         1.0 },
        { "few.ogg",        {{44100, 1, 44100, 0, 60000, 0}},                           1.0 },
        { "chained.ogg",    {{44100, 2, 22050}, {44100, 1, 44100, 0, 100000, 0}},       0.0 },
        { "chained2.ogg",   {{44100, 2, 22050}, {44100, 1, 44100, 0, 60000, 0}},        1.5 },
        { "book10.ogg",     {{44100, 1, 44100, 0, 0, 0, 10}},                           1.0 },
        { "book16.ogg",     {{44100, 1, 44100, 0, 0, 0, 16}},                           1.0 },
        { "book17.ogg",     {{44100, 1, 44100, 0, 0, 0, 17}},                           0.0 },
        { "book20.ogg",     {{44100, 1, 44100, 0, 0, 0, 20}},                           0.0 },   // overflowed libvorbis's stack
        { "book20late.ogg", {{44100, 1, 22050}, {44100, 1, 44100, 0, 0, 0, 20}},        0.0 },
    };
    for (const Case& c : cases)
    {
        const std::string path = dir.path(c.name);
        ASSERT_TRUE(test::writeTones(path, c.links)) << c.name;
        U32 stream = platform::audioStreamCreateFile(path.c_str());
        EXPECT_EQ(stream != 0, c.seconds > 0.0) << c.name;
        EXPECT_NEAR(platform::audioStreamLength(stream), c.seconds, OutputFrame) << c.name;
    }
}

// The first stream made before the output starts opens the output at its own rate; later streams, and streams made
// once the output has started, are resampled to the rate it has.
TEST_F(Audio, FirstStreamSetsTheOutputRate)
{
    TempDir dir("audiotest_outrate");
    const std::string at48k = dir.path("48k.ogg"), at22k = dir.path("22k.ogg");
    ASSERT_TRUE(test::writeTones(at48k, {{48000, 2, 4837}}));
    ASSERT_TRUE(test::writeTones(at22k, {{22050, 1, 2037}}));

    U32 first = platform::audioStreamCreateFile(at48k.c_str());
    ASSERT_NE(first, 0u);
    EXPECT_EQ(platform::audioChannelBytes2Seconds(first, 48000 * 4), 1.0);
    EXPECT_EQ(platform::audioStreamLength(first), 4837.0 / 48000);
    U32 second = platform::audioStreamCreateFile(at22k.c_str());
    ASSERT_NE(second, 0u);
    EXPECT_EQ(platform::audioStreamLength(second), std::round(2037.0 * 48000 / 22050) / 48000);

    platform::audioDeinit();
    ASSERT_TRUE(platform::audioInit(44100));
    ASSERT_TRUE(platform::audioStart());
    U32 late = platform::audioStreamCreateFile(at48k.c_str());
    ASSERT_NE(late, 0u);
    EXPECT_EQ(platform::audioChannelBytes2Seconds(late, 44100 * 4), 1.0);
    EXPECT_EQ(platform::audioStreamLength(late), std::round(4837.0 * 44100 / 48000) / 44100);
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
