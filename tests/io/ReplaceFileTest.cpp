// io/ReplaceFileTest.cpp: whole-or-nothing saves: commit, full disks, killed saves, refused names, stale temporaries.
#include "io/ReplaceFile.hpp"
#include "base/Error.hpp"
#include "io/SaveFaults.hpp"
#include "platform/Spawn.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace FW;
using namespace FW::test;

namespace
{

namespace fs = std::filesystem;

class ReplaceFileTest : public testing::Test
{
protected:
    void SetUp() override { clearError(); }
    void TearDown() override
    {
        platform::setFileIoHook(nullptr);
        clearError();
    }
    TempDir m_dir{"fw_replace"};
};

// A process id that is surely not running: a child that has ended and been reaped.
S32 deadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return (S32)pid;
}

} // namespace

TEST_F(ReplaceFileTest, NothingChangesUntilCommitThenTheWholeFileAtOnce)
{
    std::string path = m_dir.write("a.txt", "old contents");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    {
        ReplaceFile file(path.c_str());
        file.write("new", 3);
        EXPECT_EQ("old contents", m_dir.read("a.txt")) << "expected the old file while the save runs";
        EXPECT_TRUE(fs::exists(file.getTempName().getPtr()));
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(file.getTempName().getPtr()).parent_path()) << "expected the temporary beside the file";
        file.write(" bytes", 6);
        EXPECT_TRUE(file.commit()) << getError().getPtr();
    }
    EXPECT_EQ("new bytes", m_dir.read("a.txt"));
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(path).permissions()) << "expected the old permissions";
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, listDir(m_dir.dir()));

    // Dropped without commit: the old file stays, and so does nothing else.
    {
        ReplaceFile file(path.c_str());
        file.write("lost", 4);
    }
    EXPECT_EQ("new bytes", m_dir.read("a.txt"));
    EXPECT_EQ(std::vector<std::string>{"a.txt"}, listDir(m_dir.dir()));

    // A link stays a link; its target is replaced.
    fs::create_symlink(path, m_dir.path("link.txt"));
    EXPECT_TRUE(ReplaceFile::writeAll(m_dir.fwPath("link.txt"), "via link", 8)) << getError().getPtr();
    EXPECT_TRUE(fs::is_symlink(m_dir.path("link.txt")));
    EXPECT_EQ("via link", m_dir.read("a.txt"));

    // Not following links: the new file takes the link's place and the old target is untouched.
    EXPECT_TRUE(ReplaceFile::writeAll(m_dir.fwPath("link.txt"), "own file", 8, false)) << getError().getPtr();
    EXPECT_FALSE(fs::is_symlink(m_dir.path("link.txt")));
    EXPECT_EQ("own file", m_dir.read("link.txt"));
    EXPECT_EQ("via link", m_dir.read("a.txt"));
    EXPECT_FALSE(hasError());
}

TEST_F(ReplaceFileTest, FullDiskKeepsTheOldFileAndNamesIt)
{
    const std::string data(100000, 'x');
    struct Case { const char* what; bool existed; S64 room; };
    const Case cases[] = {
        { "replace, nothing fits",  true,  0 },
        { "replace, cut midway",    true,  50000 },
        { "first save, cut midway", false, 50000 },
    };
    for (const Case& c : cases)
    {
        fs::remove(m_dir.path("f.bin"));
        if (c.existed)
            m_dir.write("f.bin", "kept");
        String name = m_dir.fwPath("f.bin");
        bool ok = true;
        withFullDisk(c.room, [&] { ok = ReplaceFile::writeAll(name, data.data(), (S64)data.size()); });
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(String("WriteFile() failed on '") + name + "'!", clearError()) << c.what;
        EXPECT_EQ(c.existed, fs::exists(m_dir.path("f.bin"))) << c.what;
        if (c.existed)
        {
            EXPECT_EQ("kept", m_dir.read("f.bin")) << c.what;
        }
        EXPECT_FALSE(hasTempOf(m_dir.dir(), "f.bin")) << c.what << ": expected the temporary removed";
    }
}

TEST_F(ReplaceFileTest, KilledSaveKeepsTheOldFileAndTheNextSaveClearsItsTemporary)
{
    std::string path = m_dir.write("s.dat", "saved before");
    const std::string data(10000, 'n');
    ASSERT_TRUE(killedMidSave([&] { ReplaceFile::writeAll(path.c_str(), data.data(), (S64)data.size()); }));
    EXPECT_EQ("saved before", m_dir.read("s.dat"));
    EXPECT_TRUE(hasTempOf(m_dir.dir(), "s.dat")) << "expected the dead save's temporary";

    EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), data.data(), (S64)data.size()));
    EXPECT_EQ(data, m_dir.read("s.dat"));
    EXPECT_EQ(std::vector<std::string>{"s.dat"}, listDir(m_dir.dir()));
}

TEST_F(ReplaceFileTest, RemovesOnlyStaleTemporariesOfTheSameName)
{
    std::string dead = std::to_string(deadPid());
    std::string self = std::to_string(platform::getProcessId());
    const char* gone[] = { "x.tmp", "x.tmp.@", "x.tmp.@.3" };
    const char* kept[] = { "x.tmp.1", "x.tmp.#.9", "x.tmpl", "x.tmp.@.3.4", "x.tmp.@a", "y.tmp.@", "x" };
    auto name = [&](const char* pattern)
    {
        std::string s = pattern;
        for (size_t at; (at = s.find('@')) != std::string::npos; )
            s.replace(at, 1, dead);
        for (size_t at; (at = s.find('#')) != std::string::npos; )
            s.replace(at, 1, self);
        return s;
    };
    for (const char* n : gone)
        m_dir.write(name(n), "stale");
    for (const char* n : kept)
        m_dir.write(name(n), "keep");
    fs::create_directory(m_dir.path("x.tmp.7"));

    {
        ReplaceFile file(m_dir.fwPath("x"));    // never committed: the real file is not touched either
    }
    m_dir.write(name("x.tmp.@"), "stale");      // a temporary that another program wrote
    ReplaceFile::removeStaleTemps(m_dir.fwPath("x"));
    for (const char* n : gone)
        EXPECT_FALSE(fs::exists(m_dir.path(name(n)))) << name(n) << " is a dead save's temporary";
    for (const char* n : kept)
        EXPECT_EQ("keep", m_dir.read(name(n))) << name(n) << " must stay";
    EXPECT_TRUE(fs::is_directory(m_dir.path("x.tmp.7"))) << "expected directories left alone";
}

TEST_F(ReplaceFileTest, RefusesNamesThatAreNoRegularFile)
{
    fs::create_directory(m_dir.path("dir"));
    makeFifo(m_dir.path("pipe"));
    const std::string names[] = { m_dir.path("dir"), m_dir.path("pipe"), m_dir.path("missing/f"), "" };
    for (const std::string& n : names)
    {
        clearError();
        ReplaceFile file(n.c_str());
        file.write("x", 1);
        EXPECT_FALSE(file.commit()) << n;
        EXPECT_EQ(String("Cannot open file '") + n.c_str() + "' for create!", getError()) << n;
    }
    alarm(0);
    EXPECT_TRUE(fs::is_directory(m_dir.path("dir")));
    EXPECT_TRUE(fs::is_fifo(m_dir.path("pipe"))) << "expected the pipe left as it was";
    EXPECT_TRUE(fs::is_empty(m_dir.path("dir")));
}
