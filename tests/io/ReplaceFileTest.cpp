// io/ReplaceFileTest.cpp: whole-or-nothing saves: commit, full disks, killed saves, refused names, stale temporaries,
// and other users: private temporaries, planted names and links.
#include "io/ReplaceFile.hpp"
#include "base/Error.hpp"
#include "io/SaveFaults.hpp"
#include "platform/NewFile.hpp"
#include "platform/Spawn.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <csignal>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

using namespace FW;
using namespace FW::test;

namespace
{

namespace fs = std::filesystem;

// Every case runs twice: with new files that have no name until the commit, and with the private folder that file
// systems without them get (forced here).
class ReplaceFileTest : public testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        clearError();
        platform::NewFile::setStagingForced(staged());
    }
    void TearDown() override
    {
        platform::setFileIoHook(nullptr);
        platform::NewFile::setStagingForced(false);
        clearError();
    }
    static bool staged() { return GetParam(); }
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

INSTANTIATE_TEST_SUITE_P(, ReplaceFileTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "PrivateFolder" : "Nameless"; });

TEST_P(ReplaceFileTest, NothingChangesUntilCommitThenTheWholeFileAtOnce)
{
    std::string path = m_dir.write("a.txt", "old contents");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    {
        ReplaceFile file(path.c_str());
        file.write("new", 3);
        EXPECT_EQ("old contents", m_dir.read("a.txt")) << "expected the old file while the save runs";
        if (staged())
        {
            EXPECT_TRUE(fs::exists(file.getTempName().getPtr()));
            EXPECT_EQ(fs::path(path).parent_path(), fs::path(file.getTempName().getPtr()).parent_path()) << "expected the temporary beside the file";
        }
        else
        {
            EXPECT_EQ(String(), file.getTempName());
            EXPECT_EQ(std::vector<std::string>{"a.txt"}, listDir(m_dir.dir())) << "expected no other name while the save runs";
        }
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

TEST_P(ReplaceFileTest, FullDiskKeepsTheOldFileAndNamesIt)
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

TEST_P(ReplaceFileTest, KilledSaveKeepsTheOldFileAndTheNextSaveClearsItsTemporary)
{
    std::string path = m_dir.write("s.dat", "saved before");
    const std::string data(10000, 'n');
    ASSERT_TRUE(killedMidSave([&] { ReplaceFile::writeAll(path.c_str(), data.data(), (S64)data.size()); }));
    EXPECT_EQ("saved before", m_dir.read("s.dat"));
    if (staged())
    {
        EXPECT_TRUE(hasTempOf(m_dir.dir(), "s.dat")) << "expected the dead save's private folder";
    }
    else
    {
        EXPECT_EQ(std::vector<std::string>{"s.dat"}, listDir(m_dir.dir())) << "expected a killed save to leave no name";
    }

    EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), data.data(), (S64)data.size()));
    EXPECT_EQ(data, m_dir.read("s.dat"));
    EXPECT_EQ(std::vector<std::string>{"s.dat"}, listDir(m_dir.dir()));
}

// A kill in the one step between naming a new file "<file>.fwsave" and renaming it over the file leaves that name; the
// next save of the file takes it away, and only when it is what such a kill leaves.
TEST_P(ReplaceFileTest, WhatAKillBetweenTheLinkAndTheRenameLeavesGoesWithTheNextSave)
{
    if (staged())
        return; // the private folder has its own clean-up
    std::string path = m_dir.write("s.dat", "old"), beside = m_dir.path("s.dat.fwsave");
    enum Kind { Dead, SecondName, Locked, Others };
    struct Case { const char* what; Kind kind; bool removed; };
    const Case cases[] = {
        { "a dead save's file",                 Dead,       true  },
        { "a file with another name too",       SecondName, false },
        { "the file of a live save (locked)",   Locked,     false },
        { "another user's file",                Others,     false },
    };
    for (const Case& c : cases)
    {
        if (c.kind == Others && geteuid() != 0)
            continue;
        for (const std::string& n : listDir(m_dir.dir()))
            if (n != "s.dat")
                fs::remove(m_dir.path(n));
        m_dir.write("s.dat.fwsave", "left");
        if (c.kind == SecondName)
        {
            ASSERT_EQ(0, link(beside.c_str(), m_dir.path("other").c_str()));
        }
        if (c.kind == Others)
        {
            ASSERT_EQ(0, chown(beside.c_str(), c_nobody, c_nobody));
        }
        int locker[2];
        ASSERT_EQ(0, pipe(locker));
        pid_t child = -1;
        if (c.kind == Locked)
        {
            child = fork();
            if (child == 0)
            {
                int fd = open(beside.c_str(), O_RDONLY);
                (void)!write(locker[1], fd >= 0 && flock(fd, LOCK_EX) == 0 ? "l" : "n", 1);
                pause();
                _exit(0);
            }
            char l = 0;
            ASSERT_EQ(1, read(locker[0], &l, 1));
            ASSERT_EQ('l', l);
        }
        EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), "new", 3)) << c.what << ": " << getError().getPtr();
        EXPECT_EQ("new", m_dir.read("s.dat")) << c.what;
        EXPECT_EQ(!c.removed, fs::exists(beside)) << c.what;
        std::vector<std::string> expected = { "s.dat" };
        if (!c.removed)
            expected.push_back("s.dat.fwsave");
        if (c.kind == SecondName)
            expected.insert(expected.begin(), "other");
        EXPECT_EQ(expected, listDir(m_dir.dir())) << c.what << ": expected nothing else left";
        if (child > 0)
        {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(locker[0]);
        close(locker[1]);
    }
}

TEST_P(ReplaceFileTest, RefusesNamesThatAreNoRegularFile)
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

//------------------------------------------------------------------------
// Other users: a private file's new version, the names a save takes, the files it removes, the links it follows.

namespace
{

// The next names after a temporary's name, when they can be counted from it: its trailing number plus k.
std::string guessNext(const std::string& temp, int k)
{
    size_t digits = temp.size();
    while (digits > 0 && temp[digits - 1] >= '0' && temp[digits - 1] <= '9')
        digits--;
    if (digits == temp.size())
        return temp + std::to_string(k);
    return temp.substr(0, digits) + std::to_string(std::stoull(temp.substr(digits)) + (unsigned long long)k);
}

} // namespace

TEST_P(ReplaceFileTest, OthersCannotOpenTheTemporaryOfAPrivateFile)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::all);    // anyone may list and watch the folder, as in a shared one
    std::string secret = m_dir.write("secret", "old secret");
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);

    int ready[2], report[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(report));
    ASSERT_EQ(0, pipe(done));
    pid_t watcher = fork();
    ASSERT_GE(watcher, 0);
    if (watcher == 0)
    {
        // Another user watches the folder and opens every new name at once; what it opened it reads at the end.
        close(ready[0]); close(report[0]); close(done[1]);
        int in = inotify_init1(IN_CLOEXEC);
        if (!becomeNobody() || in < 0 || inotify_add_watch(in, m_dir.dir().c_str(), IN_CREATE) < 0)
            _exit(1);
        (void)!write(ready[1], "r", 1);
        std::vector<int> opened;
        alignas(inotify_event) char events[4096];
        for (;;)
        {
            pollfd p[2] = { { in, POLLIN, 0 }, { done[0], POLLIN, 0 } };
            if (poll(p, 2, 20000) <= 0 || (p[1].revents && !p[0].revents))
                break;
            ssize_t n = read(in, events, sizeof(events));
            for (ssize_t at = 0; at < n; )
            {
                const inotify_event* e = (const inotify_event*)(events + at);
                at += (ssize_t)(sizeof(inotify_event) + e->len);
                if (e->len == 0 || std::string(e->name) == "secret")
                    continue;
                int fd = open((m_dir.dir() + "/" + e->name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                char c = (fd >= 0) ? 'O' : (errno == ENOENT) ? 'G' : (errno == EACCES) ? 'D' : '?';
                if (fd >= 0)
                    opened.push_back(fd);
                (void)!write(report[1], &c, 1);
            }
        }
        for (int fd : opened)
        {
            char buf[64];
            ssize_t n = pread(fd, buf, sizeof(buf), 0);
            if (n > 0)
                (void)!write(report[1], buf, (size_t)n);
        }
        _exit(0);
    }
    close(ready[1]); close(report[1]); close(done[0]);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1)) << "expected the watcher to start as nobody";

    // The temporary lives for a moment only: the watcher has many saves to catch one.
    const int saves = 100;
    for (int i = 0; i < saves; i++)
    {
        std::string text = "new secret " + std::to_string(i);
        EXPECT_TRUE(ReplaceFile::writeAll(secret.c_str(), text.data(), (S64)text.size())) << getError().getPtr();
    }
    close(done[1]);
    std::string seen;
    char buf[4096];
    for (ssize_t n; (n = read(report[0], buf, sizeof(buf))) > 0; )
        seen.append(buf, (size_t)n);
    int status = 0;
    waitpid(watcher, &status, 0);
    close(ready[0]); close(report[0]);

    // seen: one letter per temporary (O: opened, D: refused, G: gone already), then what the opened ones held.
    size_t refused = (size_t)std::count(seen.begin(), seen.end(), 'D');
    EXPECT_EQ(std::string::npos, seen.find('O')) << "another user opened a temporary; it read: " << seen.substr(seen.find_first_not_of("ODG?")).substr(0, 80);
    EXPECT_EQ(std::string::npos, seen.find("new secret")) << "another user read the new version";
    // A nameless file shows a name only for the moment between its link and its rename: often gone before it is tried.
    size_t tried = refused + (size_t)std::count(seen.begin(), seen.end(), 'G');
    EXPECT_GT(staged() ? refused : tried, 0u) << "expected the watcher to try the temporaries";
    EXPECT_EQ("new secret " + std::to_string(saves - 1), m_dir.read("secret"));
    EXPECT_EQ(0600u, modeOf(secret));
}

TEST_P(ReplaceFileTest, TheTemporaryIsPrivateAndTheFileGetsItsModeAtTheRename)
{
    struct Case { const char* what; U32 oldMode; mode_t mask; U32 mode; };
    const U32 none = 0xFFFFFFFFu;
    const Case cases[] = {
        { "new file, umask 022",        none,  022, 0644 },
        { "new file, umask 077",        none,  077, 0600 },
        { "new file, umask 0",          none,  0,   0666 },
        { "old 0640",                   0640,  022, 0640 },
        { "old 0600, umask 0",          0600,  0,   0600 },
        { "old 0755, umask 077",        0755,  077, 0755 },
    };
    mode_t saved = umask(022);
    for (const Case& c : cases)
    {
        std::string path = m_dir.path("m.dat");
        fs::remove(path);
        if (c.oldMode != none)
        {
            m_dir.write("m.dat", "old");
            chmod(path.c_str(), c.oldMode);
        }
        umask(c.mask);
        {
            ReplaceFile file(path.c_str());
            file.write("new", 3);
            if (staged())
            {
                EXPECT_EQ(0700u, modeOf(file.getTempName().getPtr())) << c.what << ": expected the temporary's folder for its owner alone";
            }
            EXPECT_TRUE(file.commit()) << c.what << ": " << getError().getPtr();
        }
        EXPECT_EQ(c.mode, modeOf(path)) << c.what;
        EXPECT_EQ("new", m_dir.read("m.dat")) << c.what;
    }
    umask(saved);
}

// A user who may not give the old file's group: the new file is in the user's own group, without the group's rights.
TEST_P(ReplaceFileTest, GroupRightsStayWithTheOldFilesGroup)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::owner_all | fs::perms::others_exec);    // nobody may pass through
    std::string dir = m_dir.path("shared");
    fs::create_directory(dir);
    ASSERT_EQ(0, chown(dir.c_str(), c_nobody, c_nobody));
    std::string path = dir + "/g.dat";
    m_dir.write("shared/g.dat", "old");
    ASSERT_EQ(0, chown(path.c_str(), c_nobody, 0));     // group root, which nobody is no member of
    ASSERT_EQ(0, chmod(path.c_str(), 0660));
    EXPECT_EQ(0, asNobody([&] { return ReplaceFile::writeAll(path.c_str(), "new", 3) ? 0 : 1; }));
    struct stat st;
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ((gid_t)c_nobody, st.st_gid);
    EXPECT_EQ(0600u, (U32)(st.st_mode & 07777)) << "expected no rights for a group the old file was not in";
    EXPECT_EQ("new", m_dir.read("shared/g.dat"));

    // Root may give the group of its own file, and the rights stay with it.
    ASSERT_EQ(0, chown(path.c_str(), 0, c_nobody));
    ASSERT_EQ(0, chmod(path.c_str(), 0660));
    ASSERT_TRUE(ReplaceFile::writeAll(path.c_str(), "root", 4)) << getError().getPtr();
    ASSERT_EQ(0, lstat(path.c_str(), &st));
    EXPECT_EQ((gid_t)c_nobody, st.st_gid);
    EXPECT_EQ(0660u, (U32)(st.st_mode & 07777));
}

TEST_P(ReplaceFileTest, PlantedTemporaryNamesCannotStopASave)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::all);
    std::string path = m_dir.write("p.dat", "old");
    // A nameless file takes a name only at the commit, drawn at random there: names of that shape stand in.
    std::string last = m_dir.path("p.dat.fwsave.AbCdEfGhIj00");
    if (staged())
    {
        ReplaceFile probe(path.c_str());
        last = probe.getTempName().getPtr();
    }
    // Another user fills the names that the next saves would take, were they counted from the last one.
    EXPECT_EQ(0, asNobody([&]
    {
        for (int k = 1; k <= 64; k++)
        {
            std::ofstream planted(guessNext(last, k));
            if (!(planted << "planted"))
                return 1;
        }
        return 0;
    }));
    EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), "saved", 5)) << getError().getPtr();
    EXPECT_EQ("saved", m_dir.read("p.dat"));
    for (int k = 1; k <= 64; k++)
        EXPECT_EQ("planted", m_dir.read(fs::path(guessNext(last, k)).filename().string())) << "expected another user's file kept";
}

TEST_P(ReplaceFileTest, LinksAreFollowedOnlyWhereTheKernelWould)
{
    FW_REQUIRE_ROOT();
    // fs.protected_symlinks: in a sticky folder that anyone may write, a link is followed only when it belongs to
    // the follower or to the folder's owner. Elsewhere links are followed.
    fs::permissions(m_dir.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                 | fs::perms::others_read | fs::perms::others_exec);
    const fs::perms sticky = fs::perms::all | fs::perms::sticky_bit;
    for (const char* d : { "sticky", "nobodys", "plain" })
        fs::create_directory(m_dir.path(d));
    fs::permissions(m_dir.path("sticky"), sticky);
    fs::permissions(m_dir.path("nobodys"), sticky);
    ASSERT_EQ(0, chown(m_dir.path("nobodys").c_str(), c_nobody, c_nobody));
    fs::permissions(m_dir.path("plain"), fs::perms::all);
    std::string victim = m_dir.path("victim.txt");

    // The save goes through link, which points at victim.txt, or at via when set, which then points at victim.txt.
    struct Case { const char* what; const char* link; bool othersLink; const char* via; bool follows; };
    const Case cases[] = {
        { "sticky folder, another user's link",     "sticky/shot.png",  true,  nullptr,            false },
        { "sticky folder, own link",                "sticky/shot.png",  false, nullptr,            true  },
        { "sticky folder of the link's owner",      "nobodys/shot.png", true,  nullptr,            true  },
        { "plain folder, another user's link",      "plain/shot.png",   true,  nullptr,            true  },
        { "own link to another user's link",        "plain/own.png",    true,  "sticky/shot.png",  false },
    };
    for (const Case& c : cases)
    {
        for (const char* d : { "sticky", "nobodys", "plain" })
            for (const auto& e : fs::directory_iterator(m_dir.path(d)))
                fs::remove(e.path());
        m_dir.write("victim.txt", "victim");
        std::string link = m_dir.path(c.link);
        std::string first = c.via ? m_dir.path(c.via) : link;
        int made = c.othersLink ? asNobody([&] { return symlink(victim.c_str(), first.c_str()) == 0 ? 0 : 1; })
                                   : (symlink(victim.c_str(), first.c_str()) == 0 ? 0 : 1);
        ASSERT_EQ(0, made) << c.what;
        if (c.via)
            fs::create_symlink(first, link);

        clearError();
        bool ok = ReplaceFile::writeAll(link.c_str(), "replaced", 8);
        EXPECT_EQ(c.follows, ok) << c.what << ": " << getError().getPtr();
        EXPECT_TRUE(fs::is_symlink(link)) << c.what << ": expected the link kept";
        EXPECT_EQ(c.follows ? "replaced" : "victim", m_dir.read("victim.txt")) << c.what;
        if (!c.follows)
        {
            EXPECT_EQ("Cannot open file '" + link + "' for create!", getError().getPtr()) << c.what;
        }
        std::vector<std::string> left, expected = { "nobodys", "plain", "sticky", "victim.txt" };
        for (const auto& e : fs::recursive_directory_iterator(m_dir.dir()))
            left.push_back(e.path().lexically_relative(m_dir.dir()).string());
        expected.push_back(c.link);
        if (c.via)
            expected.push_back(c.via);
        std::sort(left.begin(), left.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, left) << c.what << ": expected nothing else made or removed";
    }
    clearError();
}

TEST_P(ReplaceFileTest, RemovesOnlyThePrivateFoldersOfItsOwnDeadSaves)
{
    FW_REQUIRE_ROOT();
    // A folder that others may write (and rename in), as a 0777 folder or a sticky one of theirs.
    fs::permissions(m_dir.dir(), fs::perms::all);
    std::string dead = std::to_string(deadPid());
    std::string self = std::to_string(platform::getProcessId());
    // Other programs' files, however much they look like temporaries: "<name>.tmp" is what many tools write and
    // then rename, and 20241216 is a date, not a process. The last: what older saves of ours left, judged by
    // its name and a pid alone, which prove nothing.
    const char* others[] = { "x.tmp", "x.tmp.@", "x.tmp.@.3", "x.tmp.20241216", "x.tmp.1", "x.tmp.#.9", "x.tmpl", "y.tmp.@",
                             "x.fwsave.@.AbCdEfGhIjKl" };
    auto name = [&](const char* pattern)
    {
        std::string s = pattern;
        for (size_t at; (at = s.find('@')) != std::string::npos; )
            s.replace(at, 1, dead);
        for (size_t at; (at = s.find('#')) != std::string::npos; )
            s.replace(at, 1, self);
        return s;
    };
    for (const char* n : others)
        m_dir.write(name(n), "keep");
    std::string path = m_dir.write("x", "old");
    std::string victim = m_dir.write("victim", "victim");

    auto killedSave = [&]
    {
        std::vector<std::string> before = listDir(m_dir.dir());
        EXPECT_TRUE(killedMidSave([&] { ReplaceFile::writeAll(path.c_str(), "lost", 4); }));
        std::vector<std::string> after = listDir(m_dir.dir()), added;
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
        EXPECT_EQ(staged() ? 1u : 0u, added.size()) << "expected what the killed save left";
        return added.empty() ? std::string() : m_dir.path(added[0]);
    };
    if (!staged())
    {
        killedSave();
        EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), "new", 3)) << getError().getPtr();
        for (const char* n : others)
            EXPECT_EQ("keep", m_dir.read(name(n))) << name(n) << " is another program's file";
        return;
    }

    // What saves of x killed halfway leave, then changed: each in turn, since the next killed save clears up too.
    std::string given = killedSave();
    ASSERT_EQ(0, chown(given.c_str(), c_nobody, c_nobody));
    std::string link = killedSave();
    fs::remove_all(link);
    fs::create_symlink(victim, link);
    std::string folder = killedSave();
    fs::create_directory(folder + "/inner");     // what no save of ours leaves there
    std::string wide = killedSave();
    ASSERT_EQ(0, chmod(wide.c_str(), 0755));
    std::string two = killedSave();
    m_dir.write(two.substr(m_dir.dir().size() + 1) + "/second", "mine");
    std::string own = killedSave();

    // The user's own folders, which another user renamed into the shape of a save's (the older shape, with a dead
    // pid, too): one holding a single photo.
    for (const char* d : { "photos", "album", "shots" })
    {
        fs::create_directory(m_dir.path(d));
        ASSERT_EQ(0, chmod(m_dir.path(d).c_str(), 0700));
        m_dir.write(std::string(d) + "/a.jpg", "photo");
    }
    m_dir.write("album/b.jpg", "photo");
    const std::string renamed[] = { m_dir.path("x.fwsave.PhotosPhotos"), m_dir.path("x.fwsave.AlbumAlbum00"),
                                    m_dir.path("x.fwsave." + dead + ".ShotsShots00") };
    ASSERT_EQ(0, asNobody([&] {
        return rename(m_dir.path("photos").c_str(), renamed[0].c_str()) == 0 && rename(m_dir.path("album").c_str(), renamed[1].c_str()) == 0 &&
               rename(m_dir.path("shots").c_str(), renamed[2].c_str()) == 0 ? 0 : 1;
    }));

    EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), "new", 3)) << getError().getPtr();
    EXPECT_EQ("new", m_dir.read("x"));
    EXPECT_FALSE(fs::exists(own)) << "expected the dead save's own private folder removed";
    EXPECT_TRUE(fs::exists(given)) << "expected another user's folder kept";
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ("victim", m_dir.read("victim"));
    EXPECT_TRUE(fs::is_directory(folder + "/inner"));
    EXPECT_TRUE(fs::exists(wide) && listDir(wide).size() == 1) << "expected a folder that is not 0700 kept whole";
    EXPECT_TRUE(fs::exists(two) && listDir(two).size() == 2) << "expected a folder of two files kept whole";
    for (const std::string& r : renamed)
        EXPECT_TRUE(fs::exists(r + "/a.jpg")) << "expected the user's folder renamed to " << r << " kept whole";
    for (const char* n : others)
        EXPECT_EQ("keep", m_dir.read(name(n))) << name(n) << " is another program's file";
}

// A save that runs in another pid namespace (a container; or another host on a shared home) has a pid that means
// nothing here, and may be one that no process has here: its lock shows it live, and the same save here leaves it alone.
TEST_P(ReplaceFileTest, ALiveSaveOfAnotherPidNamespaceIsLeftAlone)
{
    FW_REQUIRE_ROOT();
    std::string path = m_dir.write("c.dat", "old");
    int pids[2], answer[2], ready[2], go[2];
    for (int* p : { pids, answer, ready, go })
        ASSERT_EQ(0, pipe(p));
    pid_t outer = fork();
    ASSERT_GE(outer, 0);
    if (outer == 0)
    {
        if (unshare(CLONE_NEWPID) != 0)
            _exit(3);
        pid_t init = fork();
        if (init == 0)
        {
            // Children in turn until one has a pid that is dead outside; that one saves and waits for its commit.
            for (int i = 0; i < 5000; i++)
            {
                pid_t child = fork();
                if (child == 0)
                {
                    S32 me = (S32)getpid();
                    char r = 0;
                    if (write(pids[1], &me, sizeof(me)) != sizeof(me) || read(answer[0], &r, 1) != 1 || r != 'g')
                        _exit(5);
                    ReplaceFile file(path.c_str());
                    file.write("inside", 6);
                    (void)!write(ready[1], file.prepare() ? "r" : "n", 1);
                    (void)!read(go[0], &r, 1);
                    _exit(file.commit() ? 0 : 1);
                }
                int status = 0;
                if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
                    _exit(4);
                if (WEXITSTATUS(status) != 5)
                    _exit(WEXITSTATUS(status));
            }
            _exit(6);
        }
        int status = 0;
        _exit(init > 0 && waitpid(init, &status, 0) == init && WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    for (S32 pid = 0; read(pids[0], &pid, sizeof(pid)) == sizeof(pid); )
    {
        bool deadHere = kill(pid, 0) != 0 && errno == ESRCH;
        ASSERT_EQ(1, write(answer[1], deadHere ? "g" : "x", 1));
        if (deadHere)
            break;
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('r', c) << "expected the save in the other pid namespace prepared";
    EXPECT_TRUE(ReplaceFile::writeAll(path.c_str(), "outside", 7)) << getError().getPtr();
    EXPECT_EQ("outside", m_dir.read("c.dat"));
    ASSERT_EQ(1, write(go[1], "g", 1));
    int status = 0;
    ASSERT_EQ(outer, waitpid(outer, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected the inside save's commit to work, got exit " << WEXITSTATUS(status);
    EXPECT_EQ("inside", m_dir.read("c.dat"));
    EXPECT_EQ(std::vector<std::string>{"c.dat"}, listDir(m_dir.dir()));
    for (int* p : { pids, answer, ready, go })
    {
        close(p[0]);
        close(p[1]);
    }
}

// Two processes that save one file over and over: each one's clean-up meets the other's live saves at every step,
// and never takes one.
TEST_P(ReplaceFileTest, SavesOfOneFileInTwoProcessesAtOnceAllWork)
{
    std::string path = m_dir.write("both.dat", "old");
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0)
    {
        int failed = 0;
        for (int i = 0; i < 300; i++)
            failed += ReplaceFile::writeAll(path.c_str(), "child", 5) ? 0 : 1;
        _exit(failed > 0 ? 1 : 0);
    }
    int failed = 0;
    for (int i = 0; i < 300; i++)
        failed += ReplaceFile::writeAll(path.c_str(), "parent", 6) ? 0 : 1;
    int status = 0;
    ASSERT_EQ(other, waitpid(other, &status, 0));
    EXPECT_EQ(0, failed) << getError().getPtr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected every save of the other process to work";
    std::string now = m_dir.read("both.dat");
    EXPECT_TRUE(now == "child" || now == "parent") << now;
    EXPECT_EQ(std::vector<std::string>{"both.dat"}, listDir(m_dir.dir()));
}

// A plain user whose umask takes the owner's own rights saves where a plain create works, and the file gets what
// that create gives it.
TEST_P(ReplaceFileTest, AStrictUmaskSavesAsAPlainCreateDoes)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::owner_all | fs::perms::others_exec);
    std::string dir = m_dir.path("home");
    fs::create_directory(dir);
    ASSERT_EQ(0, chown(dir.c_str(), c_nobody, c_nobody));
    for (mode_t mask : { 0177, 0277, 0100, 0200 })
    {
        int result = asNobody([&] {
            umask(mask);
            std::string plain = dir + "/plain", saved = dir + "/saved", group = dir + "/model.obj";
            unlink(plain.c_str());
            unlink(saved.c_str());
            unlink(group.c_str());
            int fd = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0)
                return 1;
            close(fd);
            if (!ReplaceFile::writeAll(saved.c_str(), "x", 1) || !ReplaceFile::writeAll(saved.c_str(), "y", 1))
                return 2;
            bool grouped = ReplaceFileGroup::writeStream(group.c_str(), [&](BufferedOutputStream& out, ReplaceFileGroup& files) {
                out.write("o", 1);
                files.add((dir + "/model.mtl").c_str()).write("m", 1);
            });
            if (!grouped)
                return 3;
            return modeOf(saved) == modeOf(plain) && modeOf(group) == modeOf(plain) ? 0 : 4;
        });
        EXPECT_EQ(0, result) << "umask 0" << std::oct << mask << ": 1 no plain create, 2 the save failed, 3 the group failed, 4 other rights";
        for (const std::string& n : listDir(dir))
            EXPECT_TRUE(n == "plain" || n == "saved" || n == "model.obj" || n == "model.mtl") << "left " << n;
    }
}

// Out of descriptors at any step, a save fails and leaves nothing, whether or not it had made its private folder.
TEST_P(ReplaceFileTest, FailedSavesAtTheDescriptorLimitLeaveNothing)
{
    std::string path = m_dir.write("d.dat", "old");
    for (int spare = 0; spare <= 6; spare++)
    {
        int result = withFileLimit(64, [&] {
            // A save while descriptors are free first: a sanitizer's type checks then hit their cache, where a first
            // check would need a pipe of its own and end the child. It writes what the file holds.
            if (!ReplaceFile::writeAll(path.c_str(), "old", 3))
                return 12;
            // Every descriptor taken, then spare of them given back.
            std::vector<int> held;
            for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0; )
                held.push_back(fd);
            for (int i = 0; i < spare && !held.empty(); i++, held.pop_back())
                close(held.back());
            // Exit codes no sanitizer's report ends with.
            bool ok = ReplaceFile::writeAll(path.c_str(), "new", 3);
            return ok ? 11 : 10;
        });
        EXPECT_TRUE(result == 10 || result == 11) << spare << " spare: the child did not end well (" << result << ")";
        EXPECT_EQ(result == 11 ? "new" : "old", m_dir.read("d.dat")) << spare << " spare";
        EXPECT_EQ(std::vector<std::string>{"d.dat"}, listDir(m_dir.dir())) << spare << " spare descriptors: expected nothing left";
        m_dir.write("d.dat", "old");
    }
}

//------------------------------------------------------------------------
// Groups: files that refer to each other change together or not at all.

TEST_P(ReplaceFileTest, AGroupReplacesAllItsFilesOrNone)
{
    // Three files: main (replaced), first and second (new names), written in that order.
    enum Fault { None, FullDiskInSecond, SecondIsAFolder, SecondRenameFails };
    struct Case { const char* what; Fault fault; const char* error; };
    const Case cases[] = {
        { "all written",                        None,             nullptr },
        { "the disk fills in the last file",    FullDiskInSecond, "WriteFile() failed on '@second'!" },
        { "the last name cannot be replaced",   SecondIsAFolder,  "Cannot open file '@second' for create!" },
        { "the last rename fails",              SecondRenameFails, "Cannot rename '" },
    };
    for (const Case& c : cases)
    {
        fs::remove_all(m_dir.path("second"));
        fs::remove(m_dir.path("first"));
        m_dir.write("main", "old main");
        if (c.fault == SecondIsAFolder)
            fs::create_directory(m_dir.path("second"));
        clearError();
        bool ok = false;
        {
            ReplaceFileGroup files;
            files.add(m_dir.fwPath("main")).write("new main", 8);
            files.add(m_dir.fwPath("first")).write("new first", 9);
            ReplaceFile& second = files.add(m_dir.fwPath("second"));
            if (c.fault == FullDiskInSecond)
                withFullDisk(3, [&] { second.write("new second", 10); });
            else
                second.write("new second", 10);
            if (c.fault == SecondRenameFails)
            {
                fs::create_directory(m_dir.path("second"));     // made by someone else meanwhile
                m_dir.write("second/x", "theirs");
            }
            EXPECT_EQ("old main", m_dir.read("main")) << c.what << ": expected nothing replaced before the commit";
            ok = files.commit();
        }
        EXPECT_EQ(c.fault == None, ok) << c.what;
        if (c.fault == None)
        {
            EXPECT_FALSE(hasError()) << c.what << ": " << getError().getPtr();
            EXPECT_EQ("new main", m_dir.read("main"));
            EXPECT_EQ("new first", m_dir.read("first"));
            EXPECT_EQ("new second", m_dir.read("second"));
            continue;
        }
        std::string error = c.error;
        size_t at = error.find("@second");
        if (at != std::string::npos)
            error.replace(at, 7, m_dir.path("second"));
        EXPECT_EQ(0u, std::string(getError().getPtr()).find(error)) << c.what << ": " << getError().getPtr();
        EXPECT_EQ("old main", m_dir.read("main")) << c.what;
        EXPECT_FALSE(fs::exists(m_dir.path("first"))) << c.what << ": expected the new name taken back";
        EXPECT_EQ(c.fault != FullDiskInSecond, fs::is_directory(m_dir.path("second"))) << c.what;
        for (const char* n : { "main", "first", "second" })
            EXPECT_FALSE(hasTempOf(m_dir.dir(), n)) << c.what << ": expected no temporary of " << n;
    }
    clearError();
}

TEST_P(ReplaceFileTest, AGroupOfHundredsOfFilesStaysWithinTheDescriptorLimit)
{
    // 300 members in two folders, half of them replacing files, each prepared once written (as a model export does),
    // in a child that may hold only 256 descriptors.
    const int count = 300;
    fs::create_directory(m_dir.path("sub"));
    auto nameOf = [&](int i) { return (i % 2 ? "sub/f" : "f") + std::to_string(i); };
    for (int i = 0; i < count; i += 3)
        m_dir.write(nameOf(i), "old");
    int result = withFileLimit(256, [&] {
        ReplaceFileGroup files;
        for (int i = 0; i < count; i++)
        {
            ReplaceFile& file = files.add(m_dir.fwPath(nameOf(i)));
            std::string text = "new " + std::to_string(i);
            file.write(text.data(), (S32)text.size());
            if (!file.prepare())
                return 1;
        }
        return files.commit() ? 0 : 2;
    });
    ASSERT_EQ(0, result) << "1: a prepare failed, 2: the commit failed";
    for (int i = 0; i < count; i++)
        ASSERT_EQ("new " + std::to_string(i), m_dir.read(nameOf(i))) << nameOf(i);
    for (const std::string& dir : { m_dir.dir(), m_dir.path("sub") })
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(std::string::npos, e.path().filename().string().find(".fwsave.")) << e.path();
}

//------------------------------------------------------------------------
// The walk: links in every folder of the path, files that others planted, what a new file's rights are, the umask,
// groups committed at once, and a real small disk.

namespace
{

// In m_dir, which nobody may enter but not write: "sticky" (1777, root's), "nobodys" (1777, nobody's), "plain"
// (0777) and the user's own "priv" (0700).
void makeSharedFolders(const TempDir& dir)
{
    fs::permissions(dir.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                               | fs::perms::others_read | fs::perms::others_exec);
    for (const char* d : { "sticky", "nobodys", "plain", "priv" })
        fs::create_directory(dir.path(d));
    ASSERT_EQ(0, chmod(dir.path("sticky").c_str(), 01777));
    ASSERT_EQ(0, chmod(dir.path("nobodys").c_str(), 01777));
    ASSERT_EQ(0, chown(dir.path("nobodys").c_str(), c_nobody, c_nobody));
    ASSERT_EQ(0, chmod(dir.path("plain").c_str(), 0777));
    ASSERT_EQ(0, chmod(dir.path("priv").c_str(), 0700));
}

std::vector<std::string> namesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(e.path().lexically_relative(dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_P(ReplaceFileTest, LinksInTheFoldersOfThePathFollowTheSameRule)
{
    FW_REQUIRE_ROOT();
    makeSharedFolders(m_dir);
    // The save of "<link>/shot.png" reaches priv/shot.png when the link is followed.
    struct Case { const char* what; const char* link; const char* text; bool othersLink; const char* via; bool follows; };
    const Case cases[] = {
        { "sticky folder, another user's link",     "sticky/pics",  "@priv",    true,  nullptr,         false },
        { "the same with a relative text",          "sticky/pics",  "../priv",  true,  nullptr,         false },
        { "sticky folder, own link",                "sticky/pics",  "../priv",  false, nullptr,         true  },
        { "sticky folder of the link's owner",      "nobodys/pics", "@priv",    true,  nullptr,         true  },
        { "plain folder, another user's link",      "plain/pics",   "@priv",    true,  nullptr,         true  },
        { "own link to another user's link",        "plain/mine",   "@priv",    true,  "sticky/pics",   false },
        { "own links in a loop",                    "plain/loop",   "loop",     false, nullptr,         false },
    };
    for (const Case& c : cases)
    {
        for (const char* d : { "sticky", "nobodys", "plain", "priv" })
            for (const auto& e : fs::directory_iterator(m_dir.path(d)))
                fs::remove_all(e.path());
        m_dir.write("priv/shot.png", "private");
        std::string text = c.text[0] == '@' ? m_dir.path(c.text + 1) : c.text;
        std::string link = m_dir.path(c.link);
        std::string first = c.via ? m_dir.path(c.via) : link;
        int made = c.othersLink ? asNobody([&] { return symlink(text.c_str(), first.c_str()) == 0 ? 0 : 1; })
                                : (symlink(text.c_str(), first.c_str()) == 0 ? 0 : 1);
        ASSERT_EQ(0, made) << c.what;
        if (c.via)
            fs::create_symlink(first, link);
        std::vector<std::string> before = namesIn(m_dir.dir());

        clearError();
        std::string path = link + "/shot.png";
        EXPECT_EQ(c.follows, ReplaceFile::writeAll(path.c_str(), "replaced", 8)) << c.what << ": " << getError().getPtr();
        EXPECT_EQ(c.follows ? "replaced" : "private", m_dir.read("priv/shot.png")) << c.what;
        if (!c.follows)
        {
            EXPECT_EQ("Cannot open file '" + path + "' for create!", getError().getPtr()) << c.what;
        }
        EXPECT_EQ(before, namesIn(m_dir.dir())) << c.what << ": expected nothing else made or removed";
    }
    clearError();
}

TEST_P(ReplaceFileTest, APrivateFolderSwappedBeforeTheRenameIsNeverUsed)
{
    FW_REQUIRE_ROOT();
    if (!staged())
        return; // a file without a name has no folder to swap
    makeSharedFolders(m_dir);
    // Between prepare and commit the save's private folder is moved away and another one, holding another "new",
    // takes its name: nobody's, or one of this user's that is simply another folder.
    for (bool byNobody : { true, false })
    {
        fs::remove_all(m_dir.path("plain"));
        fs::create_directory(m_dir.path("plain"));
        ASSERT_EQ(0, chmod(m_dir.path("plain").c_str(), 0777));
        m_dir.write("plain/doc", "old");
        clearError();
        ReplaceFile file(m_dir.fwPath("plain/doc"));
        file.write("new", 3);
        ASSERT_TRUE(file.prepare()) << getError().getPtr();
        const std::string stage = file.getTempName().getPtr();
        auto swap = [&] {
            if (std::rename(stage.c_str(), m_dir.path("plain/moved").c_str()) != 0 || mkdir(stage.c_str(), 0700) != 0)
                return 1;
            std::ofstream(stage + "/new") << "planted";
            return 0;
        };
        ASSERT_EQ(0, byNobody ? asNobody(swap) : swap());
        EXPECT_FALSE(file.commit()) << byNobody;
        EXPECT_EQ(0u, std::string(getError().getPtr()).find("Cannot rename '" + stage + "' to '" + m_dir.path("plain/doc") + "': "))
            << getError().getPtr();
        EXPECT_EQ("old", m_dir.read("plain/doc")) << byNobody;
        EXPECT_EQ("planted", m_dir.read(stage.substr(m_dir.dir().size() + 1) + "/new")) << byNobody << ": expected what has the name now left alone";
    }
    clearError();
}

TEST_P(ReplaceFileTest, PlantedFilesAreRefusedAndOthersRightsNeverCarryOver)
{
    FW_REQUIRE_ROOT();
    makeSharedFolders(m_dir);
    fs::create_directory(m_dir.path("groupsticky"));
    ASSERT_EQ(0, chown(m_dir.path("groupsticky").c_str(), 0, c_nobody));
    ASSERT_EQ(0, chmod(m_dir.path("groupsticky").c_str(), 01775));
    // nobody plants a 0666 file in folder; the user's save of that name is refused, or makes a new file of the
    // user's own with the rights of a plain create (umask 022, the user's group), never nobody's.
    struct Case { const char* what; const char* folder; bool saves; };
    const Case cases[] = {
        { "sticky folder writable by all",          "sticky",       false },
        { "sticky folder writable by its group",    "groupsticky",  false },
        { "sticky folder of the file's owner",      "nobodys",      true  },
        { "plain folder writable by all",           "plain",        true  },
    };
    mode_t saved = umask(022);
    for (const Case& c : cases)
        for (const char* leaf : { "demo_001.dat", "shot.png" })
        {
            std::string path = m_dir.path(c.folder) + "/" + leaf;
            ASSERT_EQ(0, asNobody([&] { umask(0); std::ofstream f(path); return (f << "nobody's") ? 0 : 1; })) << c.what;
            clearError();
            EXPECT_EQ(c.saves, ReplaceFile::writeAll(path.c_str(), "user's data", 11)) << c.what << ": " << getError().getPtr();
            struct stat st;
            ASSERT_EQ(0, lstat(path.c_str(), &st));
            if (c.saves)
            {
                EXPECT_EQ("user's data", m_dir.read(std::string(c.folder) + "/" + leaf)) << c.what;
                EXPECT_EQ(0u, (U32)st.st_uid) << c.what;
                EXPECT_EQ(0u, (U32)st.st_gid) << c.what << ": expected the user's group, not the planted file's";
                EXPECT_EQ(0644u, (U32)(st.st_mode & 07777)) << c.what << ": expected a plain create's rights, not the planted file's";
            }
            else
            {
                EXPECT_EQ("Cannot open file '" + path + "' for create!", getError().getPtr()) << c.what;
                EXPECT_EQ("nobody's", m_dir.read(std::string(c.folder) + "/" + leaf)) << c.what;
                EXPECT_EQ(c_nobody, st.st_uid) << c.what;
            }
            fs::remove(path);
            EXPECT_EQ(std::vector<std::string>{}, listDir(m_dir.path(c.folder))) << c.what << ": expected no temporary left";
        }
    umask(saved);
    clearError();
}

namespace
{

// Runs setfacl with args; false when it is missing or fails.
bool setfacl(std::vector<std::string> args)
{
    args.insert(args.begin(), "setfacl");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0)
    {
        execvp("setfacl", argv.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The mode and the access ACL (as the kernel stores it) of path: what decides who may open it.
std::string rightsOf(const std::string& path)
{
    char acl[1024];
    ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", acl, sizeof(acl));
    return std::to_string(modeOf(path)) + ":" + (n > 0 ? std::string(acl, (size_t)n) : std::string());
}

} // namespace

TEST_P(ReplaceFileTest, NewFilesGetWhatAPlainCreateInTheirFolderGives)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::owner_all | fs::perms::others_exec);
    struct Case { const char* what; std::vector<std::string> acl; mode_t mask; };
    const Case cases[] = {
        { "default ACL that shuts others out",      { "-d", "-m", "u::rw,g::r,o::-" },               022 },
        { "default ACL naming another user",        { "-d", "-m", "u::rwx,g::rx,o::-,u:nobody:rwx" }, 022 },
        { "no ACL, umask 027",                      {},                                                027 },
    };
    for (const Case& c : cases)
    {
        std::string dir = m_dir.path("acl");
        fs::remove_all(dir);
        fs::create_directory(dir);
        if (!c.acl.empty())
        {
            std::vector<std::string> args = c.acl;
            args.push_back(dir);
            if (!setfacl(args))
            {
                if (test::inCI())
                    FAIL() << "expected setfacl (package acl) in CI";
                GTEST_SKIP() << "setfacl (package acl) is missing";
            }
        }
        mode_t saved = umask(c.mask);
        int fd = open((dir + "/plain").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        close(fd);
        {
            ReplaceFile file((dir + "/saved").c_str());
            file.write("x", 1);
            // Meanwhile the new file is out of reach of anyone else, whatever the folder's ACL grants them: it has no
            // name, or one inside the private folder (named by the folder's last 12 letters).
            std::string stage = file.getTempName().getPtr();
            std::string inner = stage.empty() ? stage : stage + "/" + stage.substr(stage.size() - 12);
            if (staged())
            {
                EXPECT_EQ(0, asNobody([&] { return (open(inner.c_str(), O_RDONLY) < 0 && errno == EACCES) ? 0 : 1; })) << c.what << ": expected the temporary out of nobody's reach";
            }
            else
            {
                EXPECT_EQ((std::vector<std::string>{ "plain" }), listDir(dir)) << c.what << ": expected the new file without a name";
            }
            EXPECT_TRUE(file.commit()) << c.what << ": " << getError().getPtr();
        }
        umask(saved);
        EXPECT_EQ(rightsOf(dir + "/plain"), rightsOf(dir + "/saved")) << c.what << ": expected the rights of a plain create (mode " << std::oct << modeOf(dir + "/plain") << ", got " << modeOf(dir + "/saved") << ")";
    }
}

TEST_P(ReplaceFileTest, NoSaveChangesTheUmaskOfOtherThreads)
{
    FW_REQUIRE_ROOT();
    std::string dir = m_dir.dir();
    // Without /proc the umask cannot be read there; a thread that saved new files while another made its own under
    // umask 077 gave the other thread's files 0644 when the save set the umask to find it.
    int bad = withOwnMounts([&]
    {
        if (mount("none", "/proc", "tmpfs", 0, nullptr) != 0 || access("/proc/self/status", F_OK) == 0)
            return 255;
        umask(027);
        if (platform::getNewFileMode() != 0640)
            return 2;
        umask(077);
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0};
        std::thread saver([&]
        {
            for (int i = 0; i < 300; i++)
            {
                std::string name = dir + "/new" + std::to_string(i % 4);
                unlink(name.c_str());
                ReplaceFile::writeAll(name.c_str(), "x", 1);
                platform::getNewFileMode();
            }
            stop = true;
        });
        for (int i = 0; !stop; i++)
        {
            std::string name = dir + "/mine" + std::to_string(i % 8);
            unlink(name.c_str());
            int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 && modeOf(name) != 0600)
                wrong++;
            if (fd >= 0)
                close(fd);
        }
        saver.join();
        return wrong > 0 ? 1 : 0;
    });
    EXPECT_EQ(0, bad) << "1: another thread's new file got wider rights; 2: the umask was misread; -1: no mount namespace";
}

TEST_P(ReplaceFileTest, TwoGroupsOfTheSameFilesNeverMix)
{
    // Two exports of one model at once: whichever commits last, all three of its files are there.
    const char* names[] = { "m.obj", "m.mtl", "m.png" };
    int mixed = 0;
    for (int round = 0; round < 300; round++)
    {
        std::atomic<int> ready{0};
        auto save = [&](const std::string& tag)
        {
            ReplaceFileGroup files;
            for (const char* n : names)
                files.add(m_dir.fwPath(n)).write(tag.data(), (S32)tag.size());
            ready++;
            while (ready < 2)
                ;
            files.commit();
        };
        std::thread a(save, std::string("A") + std::to_string(round)), b(save, std::string("B") + std::to_string(round));
        a.join();
        b.join();
        std::string first = m_dir.read(names[0]);
        if (m_dir.read(names[1]) != first || m_dir.read(names[2]) != first)
            mixed++;
    }
    EXPECT_EQ(0, mixed) << "rounds that ended with one export's files over the other's, of 300";
}

TEST_P(ReplaceFileTest, ARealFullDiskKeepsTheOldFile)
{
    FW_REQUIRE_ROOT();
    std::string dir = m_dir.path("small");
    fs::create_directory(dir);
    // A 64 KiB disk: the data does not fit; then a disk with no inode left: the private folder cannot be made.
    struct Case { const char* what; const char* options; size_t size; const char* error; };
    const Case cases[] = {
        { "no room for the data",   "size=64k",             200000, "WriteFile() failed on '@'!" },
        { "no inode left",          "size=1m,nr_inodes=4",  10,     "Cannot open file '@' for create!" },
    };
    for (const Case& c : cases)
    {
        std::string path = dir + "/f.bin", error = c.error;
        error.replace(error.find('@'), 1, path);
        int result = withOwnMounts([&]
        {
            if (mount("none", dir.c_str(), "tmpfs", 0, c.options) != 0)
                return 255;
            std::ofstream(path) << "kept";
            for (int i = 0; i < 8; i++)
                std::ofstream(dir + "/fill" + std::to_string(i)) << "x";
            std::string data(c.size, 'n');
            clearError();
            if (ReplaceFile::writeAll(path.c_str(), data.data(), (S64)data.size()))
                return 1;
            if (error != getError().getPtr())
                return 2;
            std::ifstream in(path);
            std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (kept != "kept")
                return 3;
            return hasTempOf(dir, "f.bin") ? 4 : 0;
        });
        EXPECT_EQ(0, result) << c.what << ": 1 saved, 2 another error, 3 the old file lost, 4 a temporary left, -1 no mount";
    }
}

// Another user flips <sticky>/pics between a folder of theirs and a link to the user's private folder while the
// user saves into it: whatever the timing, the private folder never receives the save.
TEST_P(ReplaceFileTest, AFolderSwappedDuringTheSavesNeverLeadsThroughAnotherUsersLink)
{
    FW_REQUIRE_ROOT();
    makeSharedFolders(m_dir);
    m_dir.write("priv/shot.png", "private");
    std::string pics = m_dir.path("sticky/pics"), priv = m_dir.path("priv");
    int stop[2];
    ASSERT_EQ(0, pipe(stop));
    pid_t flipper = fork();
    ASSERT_GE(flipper, 0);
    if (flipper == 0)
    {
        close(stop[1]);
        if (!becomeNobody())
            _exit(1);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        std::string real = pics + ".real", link = pics + ".link";
        mkdir(real.c_str(), 0777);
        symlink(priv.c_str(), link.c_str());
        for (char c; read(stop[0], &c, 1) != 0; )
        {
            // Each rename puts the other one in place at once; the names only ever hold a folder or a link.
            rename(real.c_str(), pics.c_str());
            rename(pics.c_str(), real.c_str());
            rename(link.c_str(), pics.c_str());
            rename(pics.c_str(), link.c_str());
        }
        _exit(0);
    }
    close(stop[0]);
    int saved = 0;
    for (int i = 0; i < 400; i++)
        saved += ReplaceFile::writeAll((pics + "/shot.png").c_str(), "replaced", 8) ? 1 : 0;
    close(stop[1]);
    int status = 0;
    waitpid(flipper, &status, 0);
    clearError();
    EXPECT_EQ("private", m_dir.read("priv/shot.png")) << "expected the user's private file untouched (" << saved << " saves went through)";
    EXPECT_EQ(std::vector<std::string>{"shot.png"}, listDir(priv)) << "expected nothing made in the private folder";
}

// The user's own link to a file not yet made: the save makes it where the link points, as a plain create does.
TEST_P(ReplaceFileTest, AnOwnLinkToNoFileYetIsFollowed)
{
    FW_REQUIRE_ROOT();
    makeSharedFolders(m_dir);
    std::string link = m_dir.path("sticky/shot.png");
    ASSERT_EQ(0, symlink(m_dir.path("priv/shot.png").c_str(), link.c_str()));
    EXPECT_TRUE(ReplaceFile::writeAll(link.c_str(), "picture", 7)) << getError().getPtr();
    EXPECT_TRUE(fs::is_symlink(link)) << "expected the link kept";
    EXPECT_EQ("picture", m_dir.read("priv/shot.png"));

    // Where the link points into no folder, the save fails as the plain create does.
    fs::remove(link);
    ASSERT_EQ(0, symlink(m_dir.path("priv/none/shot.png").c_str(), link.c_str()));
    clearError();
    EXPECT_FALSE(ReplaceFile::writeAll(link.c_str(), "picture", 7));
    EXPECT_EQ("Cannot open file '" + link + "' for create!", getError().getPtr());
    EXPECT_TRUE(fs::is_symlink(link));
    clearError();
}

// The file that names the others changes last, on a first save too: a reader never meets a model whose library or
// textures are not there yet. Seen as the names appear (inotify), for every mix of new and replaced names.
TEST_P(ReplaceFileTest, TheFirstFileOfAGroupIsAlwaysTheLastToChange)
{
    const char* names[] = { "model.obj", "model.mtl", "texture.png" };
    for (int existing = 0; existing < 8; existing++)
    {
        for (int i = 0; i < 3; i++)
        {
            fs::remove(m_dir.path(names[i]));
            if (existing & (1 << i))
                m_dir.write(names[i], "old");
        }
        int in = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(in, 0);
        ASSERT_GE(inotify_add_watch(in, m_dir.dir().c_str(), IN_CREATE | IN_MOVED_TO), 0);
        {
            ReplaceFileGroup files;
            for (const char* n : names)
                files.add(m_dir.fwPath(n)).write("new", 3);
            ASSERT_TRUE(files.commit()) << getError().getPtr();
        }
        std::vector<std::string> order;
        alignas(inotify_event) char events[8192];
        for (ssize_t n; (n = read(in, events, sizeof(events))) > 0; )
            for (ssize_t at = 0; at < n; )
            {
                const inotify_event* e = (const inotify_event*)(events + at);
                at += (ssize_t)(sizeof(inotify_event) + e->len);
                std::string name = e->len ? e->name : "";
                if (std::find(std::begin(names), std::end(names), name) != std::end(names))
                    order.push_back(name);
            }
        close(in);
        ASSERT_EQ(3u, order.size()) << "existing " << existing;
        EXPECT_EQ("model.obj", order.back()) << "existing " << existing << ": expected the first added named last, got "
                                             << order[0] << " " << order[1] << " " << order[2];
        for (const char* n : names)
            EXPECT_EQ("new", m_dir.read(n));
    }
}

// Anyone who may open the folder could hold an flock on it; a group's commit waits for no lock of theirs.
TEST_P(ReplaceFileTest, NoOtherUserCanDelayAGroupSave)
{
    FW_REQUIRE_ROOT();
    fs::permissions(m_dir.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                 | fs::perms::others_read | fs::perms::others_exec);
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        int fd = becomeNobody() ? open(m_dir.dir().c_str(), O_RDONLY | O_DIRECTORY) : -1;
        (void)!write(ready[1], fd >= 0 && flock(fd, LOCK_EX) == 0 ? "r" : "n", 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_EQ('r', c) << "expected nobody to hold the folder's flock";
    auto start = std::chrono::steady_clock::now();
    bool ok = ReplaceFileGroup::writeStream(m_dir.fwPath("m.obj"), [&](BufferedOutputStream& out, ReplaceFileGroup& files) {
        out.write("o", 1);
        files.add(m_dir.fwPath("m.mtl")).write("m", 1);
    });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)!write(done[1], "d", 1);
    waitpid(holder, nullptr, 0);
    for (int fd : { ready[0], ready[1], done[0], done[1] })
        close(fd);
    EXPECT_TRUE(ok) << getError().getPtr();
    EXPECT_LT(seconds, 2.0) << "expected the commit not to wait for another user's lock";
}
