// tests/io/LogFileTest.cpp: log files that receive every later logPrintf.
#include "io/LogFile.hpp"
#include "base/Error.hpp"
#include "base/String.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

using namespace FW;

namespace
{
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
        while (hasLogFile())
            popLogFile();
        clearError();
    }

    std::string path(const char* name)
    {
        return m_dir + "/" + name;
    }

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
    popLogFile();
    testing::internal::CaptureStdout();
    logPrintf("only a\n");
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
    logPrintf("progress 1%%\rprogress 50%%\rprogress 100%%\n");
    logPrintf("unfinished");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("progress 100%\n", readFile(a));
    popLogFile();
    EXPECT_EQ("progress 100%\nunfinished", readFile(a));
}

TEST_F(LogFileTest, AppendKeepsAndCreateEmpties)
{
    std::string a = path("a.log");
    {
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
    std::string bad = m_dir + "/missing/dir/x.log";
    pushLogFile(bad.c_str(), false);
    EXPECT_TRUE(hasError());
    EXPECT_FALSE(hasLogFile());
    testing::internal::CaptureStdout();
    logPrintf("still prints\n");
    EXPECT_EQ("still prints\n", testing::internal::GetCapturedStdout());

    // An earlier error stands.
    clearError();
    setError("earlier");
    pushLogFile(bad.c_str(), false);
    EXPECT_STREQ("earlier", getError().getPtr());
}
