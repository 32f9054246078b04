// tests/io/LogFileTest.cpp: log files that receive every later logPrintf.
#include "io/LogFile.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace FW;

namespace
{
// Checks that logPrintf copies what it prints to the log files pushed before it, and that
// pushLogFile refuses paths it must not write. The pushed files form a stack that outlives a test
// body, so the fixture clears the error before each test, then empties the stack and clears the
// error again after it. Tests push files in a temporary folder, log while stdout is captured, and
// read the files back, some before the pop to see what has already been written.
class LogFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_tmp.dir();
        clearError();
    }

    void TearDown() override
    {
        // A test that stops at a failed ASSERT can leave files pushed; without this loop the next
        // test's lines would go to them too.
        while (hasLogFile())
            popLogFile();
        clearError();
    }

    std::string path(const char* name)
    {
        return m_dir + "/" + name;
    }

    // Reads through a separate stream, so it sees only what the log has handed to the system. A
    // missing file gives "", just like an empty one.
    static std::string readFile(const std::string& name)
    {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TempDir m_tmp{"fw_logfile"};
    std::string m_dir;
};
} // namespace

TEST_F(LogFileTest, EveryLogFileGetsTheWholeFormattedText)
{
    // Several consumers of one argument list: each must get its own copy of it.
    std::string a = path("a.log"), b = path("b.log");
    pushLogFile(a.c_str(), false);
    pushLogFile(b.c_str(), false);
    EXPECT_TRUE(hasLogFile());
    testing::internal::CaptureStdout();
    logPrintf("%s=%d %.2f %s\n", "x", 42, 1.5, "end");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ("x=42 1.50 end\n", out);
    // Both files are still pushed here, so the newline alone must have brought the text out.
    EXPECT_EQ("x=42 1.50 end\n", readFile(a)) << "expected the line to be written at its end";
    EXPECT_EQ("x=42 1.50 end\n", readFile(b));
    popLogFile();
    popLogFile();
    EXPECT_FALSE(hasLogFile());
    EXPECT_FALSE(hasError());
}

TEST_F(LogFileTest, PopClosesTheNewestFirst)
{
    std::string a = path("a.log"), b = path("b.log");
    pushLogFile(a.c_str(), false);
    pushLogFile(b.c_str(), false);
    // Takes b off the stack, so the line logged next may reach only a.
    popLogFile();
    testing::internal::CaptureStdout();
    logPrintf("only a\n");
    // The text is not needed, but the call must end the capture before another can start.
    testing::internal::GetCapturedStdout();
    popLogFile();
    popLogFile(); // none open: nothing happens
    EXPECT_EQ("only a\n", readFile(a));
    EXPECT_EQ("", readFile(b));
}

TEST_F(LogFileTest, CarriageReturnsRewriteTheLineAndPopFlushesTheRest)
{
    std::string a = path("a.log");
    pushLogFile(a.c_str(), false);
    testing::internal::CaptureStdout();
    // After formatting, each "\r" discards the line so far: "progress 1%" and "progress 50%" go,
    // and only "progress 100%" meets a newline.
    logPrintf("progress 1%%\rprogress 50%%\rprogress 100%%\n");
    logPrintf("unfinished");
    testing::internal::GetCapturedStdout();
    // "unfinished" has no newline yet, so it is held back until popLogFile writes it.
    EXPECT_EQ("progress 100%\n", readFile(a));
    popLogFile();
    EXPECT_EQ("progress 100%\nunfinished", readFile(a));
}

TEST_F(LogFileTest, AppendKeepsAndCreateEmpties)
{
    std::string a = path("a.log");
    {
        // The inner block closes this stream, so "old\n" is in the file before the log appends to
        // it.
        std::ofstream out(a);
        out << "old\n";
    }
    testing::internal::CaptureStdout();
    pushLogFile(a.c_str(), true);
    logPrintf("new\n");
    popLogFile();
    EXPECT_EQ("old\nnew\n", readFile(a));
    pushLogFile(a.c_str(), false);
    logPrintf("fresh\n");
    popLogFile();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("fresh\n", readFile(a));
}

TEST_F(LogFileTest, UnopenableLogFileSetsTheErrorAndPushesNothing)
{
    // The parent folders do not exist, so even create mode cannot make the file.
    std::string bad = m_dir + "/missing/dir/x.log";
    pushLogFile(bad.c_str(), false);
    EXPECT_TRUE(hasError());
    EXPECT_FALSE(hasLogFile());
    testing::internal::CaptureStdout();
    logPrintf("still prints\n");
    EXPECT_EQ("still prints\n", testing::internal::GetCapturedStdout());

    // An earlier error stands.
    clearError();
    // The push below fails as the first one did, but must not replace an error that is already
    // set.
    setError("earlier");
    pushLogFile(bad.c_str(), false);
    EXPECT_STREQ("earlier", getError().getPtr());
}

// Another user's link or file in a sticky folder that anyone may write: both modes refuse it, as the kernel's
// fs.protected_symlinks and fs.protected_regular would, and nothing of theirs or the user's changes. The user's own
// link still leads to the user's file.
TEST_F(LogFileTest, LogFilesNeverWriteThroughWhatOthersPlanted)
{
    FW_REQUIRE_ROOT();
    // The other user needs search permission here to reach the sticky folder inside.
    chmod(m_dir.c_str(), 0755);
    std::string sticky = path("sticky"), notes = path("notes.txt");
    ASSERT_EQ(0, mkdir(sticky.c_str(), 0777));
    // The umask cuts the mode given to mkdir (022 would turn 0777 into 0755), so chmod sets the
    // exact bits.
    ASSERT_EQ(0, chmod(sticky.c_str(), 01777));
    // A hard link is made here by this user itself, standing for one that another user made where
    // fs.protected_hardlinks is 0: the rule holds whatever that setting is, and so does the test.
    enum Plant { NobodysLink, NobodysFile, OwnLink, HardLink, OwnDanglingLink };
    struct Case { const char* what; Plant plant; bool append; };
    const Case cases[] = {
        { "another user's link, append",    NobodysLink, true  },
        { "another user's link, create",    NobodysLink, false },
        { "another user's 0666 file, append", NobodysFile, true  },
        { "another user's 0666 file, create", NobodysFile, false },
        { "own link, append",               OwnLink,     true  },
        { "a hard link of the notes, append", HardLink,  true  },
        { "a hard link of the notes, create", HardLink,  false },
        { "own link to no file yet, create", OwnDanglingLink, false },
    };
    for (const Case& c : cases)
    {
        std::string log = sticky + "/run.log";
        // Removes the name only, never a link's target, so the next plant finds it free and
        // notes.txt survives to be reset.
        unlink(log.c_str());
        std::ofstream(notes) << "notes\n";
        if (c.plant == OwnLink)
            ASSERT_EQ(0, symlink(notes.c_str(), log.c_str()));
        else if (c.plant == HardLink)
            ASSERT_EQ(0, link(notes.c_str(), log.c_str()));
        else if (c.plant == OwnDanglingLink)
        {
            // The target must be absent for the link to dangle.
            unlink(path("new.log").c_str());
            ASSERT_EQ(0, symlink(path("new.log").c_str(), log.c_str()));
        }
        else
            ASSERT_EQ(0, test::asNobody([&]
            {
                // With no umask the stream creates the file as 0666, so its permission bits alone
                // would let the log write to it.
                umask(0);
                if (c.plant == NobodysLink)
                    return symlink(notes.c_str(), log.c_str()) == 0 ? 0 : 1;
                std::ofstream f(log);
                return (f << "nobody's\n") ? 0 : 1;
            })) << c.what;

        clearError();
        testing::internal::CaptureStdout();
        pushLogFile(log.c_str(), c.append);
        // Taken before the pops below, which empty the stack.
        bool pushed = hasLogFile();
        // Logged even after a refused push, so a file opened by mistake would show the line.
        logPrintf("secret line\n");
        while (hasLogFile())
            popLogFile();
        testing::internal::GetCapturedStdout();
        if (c.plant == OwnLink)
        {
            EXPECT_TRUE(pushed) << c.what << ": " << getError().getPtr();
            EXPECT_EQ("notes\nsecret line\n", readFile(notes)) << c.what;
            continue;
        }
        if (c.plant == OwnDanglingLink)
        {
            EXPECT_TRUE(pushed) << c.what << ": " << getError().getPtr();
            EXPECT_EQ("secret line\n", readFile(path("new.log"))) << c.what << ": expected the file made where the link points";
            continue;
        }
        EXPECT_FALSE(pushed) << c.what;
        // The verb follows the mode: "modify" for append, "create" otherwise.
        EXPECT_EQ("Cannot open file '" + log + "' for " + (c.append ? "modify" : "create") + "!", getError().getPtr()) << c.what;
        // In the hard link cases run.log and notes.txt are one file, so this also shows that
        // run.log was neither emptied nor extended.
        EXPECT_EQ("notes\n", readFile(notes)) << c.what << ": expected the user's file untouched";
        if (c.plant == NobodysFile)
        {
            EXPECT_EQ("nobody's\n", readFile(log)) << c.what << ": expected no log line in another user's file";
        }
    }
    clearError();
}
