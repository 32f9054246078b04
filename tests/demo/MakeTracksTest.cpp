// demo/MakeTracksTest.cpp: the timeline compiler's refusals: no timeline file, no track, rows beyond 32 bits.
#include "base/Error.hpp"
#include "platform/Spawn.hpp"
#include "support/TempDir.hpp"
#include "support/Tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace
{

// Runs make_tracks on timeline with standard error captured (through sh, which only joins the two streams).
int makeTracks(const std::string& timeline, const std::string& base, std::string& output)
{
    FW::Array<FW::String> argv;
    // sh takes the tool's path as $0 and the two paths after it as $@, quoted so that spaces
    // survive. exec replaces the shell, so the exit code is the tool's own.
    for (const char* a : { "/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1" })
        argv.add(a);
    argv.add(FW::toolPath("make_tracks").c_str());
    argv.add(timeline.c_str());
    argv.add(base.c_str());
    FW::String out;
    FW::S32 code = -1;
    // Sets aside an error that is already pending, so that it neither mixes with this run nor gets
    // lost.
    FW::String saved = FW::clearError();
    bool started = FW::platform::runProgram(argv, out, code, 1 << 16, nullptr, nullptr);
    FW::restoreError(saved);
    output = out.getPtr();
    // A tool that did not start gives -1, which matches neither the 1 nor the 0 the test expects.
    return started ? code : -1;
}

} // namespace

TEST(MakeTracks, RefusesWhatIsNoTimelineAndRowsBeyond32Bits)
{
    FW::TempDir dir("make_tracks");
    std::string base = dir.path("sync");
    std::filesystem::create_directory(dir.path("folder"));
    // Nothing ever writes to this pipe: a plain blocking open for reading would hang the test.
    mkfifo(dir.path("pipe").c_str(), 0600);
    struct Case { const char* what; std::string timeline; const char* message; };
    // 4294967301 is the treacherous row: cut to 32 bits it would pass as row 5. The last one does
    // not fit 64 bits either.
    const Case cases[] = {
        { "a folder",        dir.path("folder"),                                              "is not a timeline file" },
        { "a pipe",          dir.path("pipe"),                                                "is not a timeline file" },
        { "no track",        dir.write("empty.txt", "# nothing yet\n"),                       "holds no track" },
        { "row 2^31",        dir.write("big.txt", "track a\n0 0 step\n2147483648 1 step\n"),  "row 2147483648 does not fit 32 bits" },
        { "row -2^31 - 1",   dir.write("low.txt", "track a\n-2147483649 0 step\n"),           "does not fit 32 bits" },
        { "row 2^32 + 5",    dir.write("wrap.txt", "track a\n4294967301 0 step\n"),           "does not fit 32 bits" },
        { "row past 64 bit", dir.write("huge.txt", "track a\n99999999999999999999 0 step\n"), "does not fit 32 bits" },
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(1, makeTracks(c.timeline, base, out)) << c.what << ": " << out;
        EXPECT_NE(std::string::npos, out.find(c.message)) << c.what << ": expected \"" << c.message << "\", got " << out;
        EXPECT_EQ(std::string::npos, out.find("wrote")) << c.what;
        // The cases share one base, so the valid timeline below, which does write this file, has
        // to come after the loop.
        EXPECT_FALSE(std::filesystem::exists(base + "_a.track")) << c.what << ": nothing may be written";
    }

    // The edges of 32 bits are rows like any other.
    std::string out;
    EXPECT_EQ(0, makeTracks(dir.write("edges.txt", "track a\n-2147483648 0 step\n2147483647 1 step\n"), base, out)) << out;
    EXPECT_TRUE(std::filesystem::exists(base + "_a.track"));
}
