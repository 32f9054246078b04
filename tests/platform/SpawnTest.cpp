// platform/SpawnTest.cpp: child processes from an absolute path with an exact environment and a chosen standard error.
#include "base/Error.hpp"
#include "platform/CacheDirectory.hpp"
#include "platform/Spawn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

using namespace FW;

namespace
{

// Builds the arguments for a shell run of the script. The program is an absolute path because
// runProgramExact refuses a relative one, and the script stays one argument, so its spaces and
// quotes reach sh untouched.
Array<String> shell(const char* script)
{
    Array<String> argv;
    argv.add("/bin/sh");
    argv.add("-c");
    argv.add(script);
    return argv;
}

} // namespace

TEST(Spawn, ExactRunsWithOnlyTheGivenEnvironmentAndNoOtherDescriptors)
{
    TempDir dir("fw_spawn");
    std::string log = dir.write("err.log", "first\n");
    int stray = open(log.c_str(), O_RDONLY);    // without close-on-exec: must still not reach the child
    ASSERT_GE(stray, 0);

    // HOME is left out on purpose: ${HOME-none} expands to "none" only when HOME is unset, so an
    // inherited environment would show in the output.
    Array<String> env;
    env.add("ONLY=1");
    String out;
    S32 code = -1;
    // A non-zero exit is no failure of the call: it returns true and hands the 3 back through
    // code.
    ASSERT_TRUE(platform::runProgramExact(shell("echo \"$ONLY-${HOME-none}\"; ls /proc/self/fd; echo oops >&2; exit 3"), env, log.c_str(), &out, code, 1 << 16)) << getError().getPtr();
    close(stray);
    EXPECT_EQ(3, code);
    EXPECT_TRUE(out.startsWith("1-none\n")) << out.getPtr();
    // ls sees 0, 1, 2 and its own directory descriptor (3), nothing more.
    EXPECT_STREQ("1-none\n0\n1\n2\n3\n", out.getPtr());
    EXPECT_EQ("first\noops\n", dir.read("err.log")) << "expected standard error appended to the log";

    // Without a log, standard error goes nowhere; without an output, standard output too.
    ASSERT_TRUE(platform::runProgramExact(shell("echo out; echo err >&2"), env, String(), NULL, code, 0));
    EXPECT_EQ(0, code);
}

// Every case must return false and also set an error. The empty log of the first two means no log,
// so only their arguments can be the cause.
TEST(Spawn, ExactRefusesRelativeProgramsMissingLogsAndLinkedLogs)
{
    TempDir dir("fw_spawn");
    std::string target = dir.write("target.log", "");
    std::filesystem::create_symlink(target, dir.path("link.log"));
    Array<String> env;
    S32 code = 0;

    struct Case { const char* what; Array<String> argv; std::string log; };
    Array<String> relative;
    relative.add("sh");
    const Case cases[] = {
        { "relative program",   relative,                   "" },
        { "no program",         Array<String>(),            "" },
        { "missing log",        shell("exit 0"),            dir.path("missing.log") },
        { "log through a link", shell("echo x >&2"),        dir.path("link.log") },
    };
    for (const Case& c : cases)
    {
        // Cleared for each case, or an error left by the one before would satisfy hasError()
        // below.
        clearError();
        EXPECT_FALSE(platform::runProgramExact(c.argv, env, c.log.c_str(), NULL, code, 0)) << c.what;
        EXPECT_TRUE(hasError()) << c.what;
    }
    clearError();
    EXPECT_EQ("", dir.read("target.log")) << "expected nothing written through the link";
}

// Follows one cache folder through creation, file replacement, refusal of a linked folder and
// locking; the later steps rely on the folder and file made by the earlier ones.
TEST(Spawn, CacheDirectoriesArePrivateAndOnlyOurOwn)
{
    TempDir dir("fw_spawn");
    String reason;
    platform::CacheFolder cache;
    ASSERT_TRUE(cache.openCache(dir.fwPath("cache/"), reason)) << reason.getPtr();
    EXPECT_EQ(std::filesystem::perms::owner_all, std::filesystem::status(dir.path("cache")).permissions() & std::filesystem::perms::all);

    // Replaced whole and closed to others, whatever mode the old file had; a file others may write is not ours.
    ASSERT_TRUE(cache.replaceFile("a", "xyz", 3));
    Array<U8> data;
    EXPECT_EQ(3, cache.readOwnFile("a", data, 16));
    // Mode 0777 lets others write, so the file that was readable a moment ago now counts as
    // foreign: size -1 with EPERM.
    std::filesystem::permissions(dir.path("cache/a"), std::filesystem::perms::all);
    EXPECT_EQ(-1, cache.getOwnFileSize("a"));
    EXPECT_EQ(EPERM, errno);
    // Replacing works even on the file just refused, and the new one is accepted again. Its size 0
    // tells an empty file from a refused one, which gives -1.
    ASSERT_TRUE(cache.replaceFile("a", "", 0));
    EXPECT_EQ(0, cache.getOwnFileSize("a"));
    // Counted before the lock below is taken, while "a" is the only name expected in the folder.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path("cache")), {})) << "expected no temporary left";

    // The link leads to a folder that openCache accepted above, so the link itself is the only
    // ground for refusal. The "/." at the end would make a plain lookup go through the link.
    std::filesystem::create_directory_symlink(dir.path("cache"), dir.path("link"));
    platform::CacheFolder other;
    EXPECT_FALSE(other.openCache(dir.fwPath("link/."), reason));
    EXPECT_STREQ("it is a symbolic link, which could send the compiler's files elsewhere", reason.getPtr());
    // The parent is missing too, and openCache does not make it.
    EXPECT_FALSE(other.openCache(dir.fwPath("missing/cache"), reason));

    int fd = cache.lock(".lock", 0);
    EXPECT_GE(fd, 0);
    // The holder is this same process and object, and the lock is still refused. The wait is in
    // milliseconds: 50 appears as 0.05 seconds in the message.
    EXPECT_EQ(-1, cache.lock(".lock", 50)) << "expected a second lock refused once the wait is over";
    EXPECT_TRUE(getError().endsWith("/cache/.lock': another compile still holds it after 0.05 seconds!")) << getError().getPtr();
    clearError();
    platform::CacheFolder::unlock(fd);
    // Accepts the -1 of a failed lock, so a caller may unlock without checking.
    platform::CacheFolder::unlock(-1);
}

TEST(Spawn, ProgramsByNameNeverComeFromTheWorkingDirectory)
{
    TempDir dir("fw_spawn");
    std::filesystem::create_directories(dir.path("bin"));
    std::filesystem::create_directories(dir.path("rel"));
    // Writes a script that prints its own word, so the output tells which copy ran. The stream is
    // a temporary that closes at the end of its statement, before the file is made executable and
    // run.
    auto script = [&](const std::string& path, const char* says)
    {
        std::ofstream(path) << "#!/bin/sh\necho " << says << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    };
    script(dir.path("fw_probe_tool"), "cwd");
    script(dir.path("rel/fw_probe_tool"), "relative");
    // PATH and the working directory belong to the whole process, so both are put back at the end.
    // The checks here are EXPECTs, which do not leave the test early and skip that.
    std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    std::string oldCwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.dir());

    Array<String> argv;
    argv.add("fw_probe_tool");
    String out;
    S32 code = -1;
    // An empty PATH entry traditionally means the working directory; a leading, doubled or
    // trailing colon makes one. The last value mixes these with "." and "rel".
    for (const char* path : { "", ":", ".", "rel", "::.:rel:" })
    {
        setenv("PATH", path, 1);
        EXPECT_EQ(String(), platform::findProgram("fw_probe_tool")) << "PATH '" << path << "'";
        clearError();
        EXPECT_FALSE(platform::runProgram(argv, out, code, 1 << 10, nullptr, nullptr)) << "PATH '" << path << "': ran " << out.getPtr();
        EXPECT_TRUE(hasError());
    }

    // An absolute entry after them is found.
    script(dir.path("bin/fw_probe_tool"), "absolute");
    // The unusable entries stay in front, which shows that they are skipped and do not end the
    // search.
    setenv("PATH", (":.:rel:" + dir.path("bin")).c_str(), 1);
    EXPECT_EQ(String(dir.path("bin/fw_probe_tool").c_str()), platform::findProgram("fw_probe_tool"));
    clearError();
    EXPECT_TRUE(platform::runProgram(argv, out, code, 1 << 10, nullptr, nullptr)) << getError().getPtr();
    EXPECT_STREQ("absolute\n", out.getPtr());

    setenv("PATH", oldPath.c_str(), 1);
    std::filesystem::current_path(oldCwd);
    clearError();
}
