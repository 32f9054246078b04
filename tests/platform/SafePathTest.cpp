// platform/SafePathTest.cpp: the walk from held folders: where it ends, the links it follows and refuses, what a
// swap behind it changes, planted files, and lock files.
#include "platform/SafePath.hpp"
#include "support/OtherUser.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FW;
using namespace FW::platform;

namespace
{

// The folder a walk ended at, as "<device>:<inode>", to compare with the folder that a path names.
std::string idOf(const Folder& f)
{
    FileInfo info;
    return f.getInfo(info) ? std::to_string(info.device) + ":" + std::to_string(info.inode) : "closed";
}

std::string idOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "missing";
}

} // namespace

TEST(SafePath, WalksEndWhereTheKernelWouldOrFailWithItsError)
{
    TempDir tmp("fw_safepath");
    const std::string d = tmp.dir();
    mkdir((d + "/a").c_str(), 0755);
    mkdir((d + "/a/b").c_str(), 0755);
    tmp.write("a/b/f.txt", "f");
    symlink("b", (d + "/a/rel").c_str());                   // relative text, from the link's own folder
    symlink((d + "/a/b").c_str(), (d + "/abs").c_str());
    symlink("b/f.txt", (d + "/a/file").c_str());
    symlink("b/none.txt", (d + "/a/dangling").c_str());
    symlink("loop2", (d + "/a/loop1").c_str());
    symlink("loop1", (d + "/a/loop2").c_str());

    // The leaf and folder an openParent ends at; error 0 for success.
    struct Case { const char* what; std::string path; U32 flags; std::string folder; const char* leaf; int error; };
    const U32 follow = WalkFollowLast;
    const Case cases[] = {
        { "plain path",                     d + "/a/b/f.txt",       0,      d + "/a/b", "f.txt",      0 },
        { "dots and double slashes",        d + "//a/./b/../b/f.txt", 0,    d + "/a/b", "f.txt",      0 },
        { "relative link in a folder",      d + "/a/rel/f.txt",     0,      d + "/a/b", "f.txt",      0 },
        { "absolute link in a folder",      d + "/abs/f.txt",       0,      d + "/a/b", "f.txt",      0 },
        { "final link kept",                d + "/a/file",          0,      d + "/a",   "file",       0 },
        { "final link followed",            d + "/a/file",          follow, d + "/a/b", "f.txt",      0 },
        { "dangling link followed",         d + "/a/dangling",      follow, d + "/a/b", "none.txt",   0 },
        { "dangling link, not followed",    d + "/a/dangling",      0,      d + "/a",   "dangling",   0 },
        { "missing folder",                 d + "/a/none/f.txt",    0,      "",         "",           ENOENT },
        { "a file as a folder",             d + "/a/b/f.txt/x",     0,      "",         "",           ENOTDIR },
        { "links in a loop",                d + "/a/loop1/x",       0,      "",         "",           ELOOP },
        { "final loop followed",            d + "/a/loop1",         follow, "",         "",           ELOOP },
        { "trailing slash",                 d + "/a/b/",            0,      "",         "",           EISDIR },
        { "trailing dot",                   d + "/a/b/.",           0,      "",         "",           EISDIR },
        { "empty path",                     "",                     0,      "",         "",           ENOENT },
    };
    for (const Case& c : cases)
    {
        std::string leaf;
        errno = 0;
        Folder f = Folder::openParent(c.path.c_str(), c.flags, leaf);
        int error = f.isOpen() ? 0 : errno;
        EXPECT_EQ(c.error, error) << c.what << ": " << strerror(error);
        if (c.error == 0 && f.isOpen())
        {
            EXPECT_EQ(idOf(c.folder), idOf(f)) << c.what << ": ended at " << f.getPath();
            EXPECT_EQ(c.leaf, leaf) << c.what;
        }
    }

    // A folder walked whole: a final link and a trailing "/" or "/." change nothing.
    for (const std::string& p : { d + "/abs", d + "/abs/", d + "/abs/.", d + "/a/rel/" })
        EXPECT_EQ(idOf(d + "/a/b"), idOf(Folder::open(p.c_str()))) << p;
    errno = 0;
    EXPECT_FALSE(Folder::open((d + "/a/file").c_str()).isOpen());
    EXPECT_EQ(ENOTDIR, errno);
    Folder a = Folder::open((d + "/a").c_str());
    EXPECT_EQ(idOf(d + "/a/b"), idOf(a.openSub("rel")));
    EXPECT_EQ(d + "/a/b/f.txt", Folder::open((d + "/a/b").c_str()).pathOf("f.txt"));
}

// What the walk opened is what the calls use: a folder renamed away and replaced by a link after the walk still
// receives the new file; the link's target never does.
TEST(SafePath, ASwapAfterTheWalkChangesNothing)
{
    TempDir tmp("fw_safepath");
    const std::string d = tmp.dir();
    mkdir((d + "/d").c_str(), 0755);
    mkdir((d + "/elsewhere").c_str(), 0755);
    std::string leaf;
    Folder f = Folder::openParent((d + "/d/new.txt").c_str(), 0, leaf);
    ASSERT_TRUE(f.isOpen());
    ASSERT_EQ(0, rename((d + "/d").c_str(), (d + "/moved").c_str()));
    ASSERT_EQ(0, symlink((d + "/elsewhere").c_str(), (d + "/d").c_str()));
    int fd = f.createFile(leaf.c_str(), 0600);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(0, access((d + "/moved/new.txt").c_str(), F_OK));
    EXPECT_NE(0, access((d + "/elsewhere/new.txt").c_str(), F_OK));
    ASSERT_TRUE(f.rename(leaf.c_str(), f, "renamed.txt"));
    EXPECT_EQ(0, access((d + "/moved/renamed.txt").c_str(), F_OK));
}

TEST(SafePath, OthersLinksAndFilesInStickyFoldersAreRefused)
{
    FW_REQUIRE_ROOT();
    TempDir tmp("fw_safepath");
    const std::string d = tmp.dir();
    chmod(d.c_str(), 0755);
    std::string sticky = d + "/sticky", priv = d + "/priv";
    mkdir(sticky.c_str(), 0777);
    chmod(sticky.c_str(), 01777);
    mkdir(priv.c_str(), 0700);
    tmp.write("priv/data", "private");
    ASSERT_EQ(0, test::asNobody([&]
    {
        umask(0);
        bool ok = symlink(priv.c_str(), (sticky + "/cache").c_str()) == 0;
        std::ofstream f(sticky + "/planted");
        return ok && (f << "nobody's") ? 0 : 1;
    }));

    // The link is refused wherever it stands in the path, the last folder of a walked folder included.
    std::string leaf;
    for (const std::string& p : { sticky + "/cache", sticky + "/cache/", sticky + "/cache/." })
    {
        errno = 0;
        EXPECT_FALSE(Folder::open(p.c_str()).isOpen()) << p;
        EXPECT_EQ(EACCES, errno) << p;
    }
    errno = 0;
    EXPECT_FALSE(Folder::openParent((sticky + "/cache/data").c_str(), 0, leaf).isOpen());
    EXPECT_EQ(EACCES, errno);
    Folder s = Folder::openParent((sticky + "/cache").c_str(), WalkFollowLast, leaf);
    EXPECT_FALSE(s.isOpen());

    // A planted file is neither opened nor emptied, in either mode; a new name is made as asked.
    s = Folder::open(sticky.c_str());
    ASSERT_TRUE(s.isOpen());
    for (int mode : { 1, 2 })
    {
        S64 size = 0;
        errno = 0;
        EXPECT_EQ(-1, s.openForWrite("planted", mode, false, size)) << mode;
        EXPECT_EQ(EACCES, errno) << mode;
        EXPECT_EQ("nobody's", tmp.read("sticky/planted")) << mode;
        errno = 0;
        EXPECT_EQ(-1, s.openForWrite("cache", mode, false, size)) << "a link at the name";
        EXPECT_EQ(ELOOP, errno);
    }
    FileInfo info;
    ASSERT_TRUE(s.getInfo("planted", info));
    EXPECT_FALSE(s.mayTakeOver(info));
    S64 size = -1;
    FileInfo made;
    int fd = s.openForWrite("mine", 1, false, size, &made);
    ASSERT_GE(fd, 0) << strerror(errno);
    close(fd);
    EXPECT_EQ(0, size);
    EXPECT_EQ(0, made.owner);
    EXPECT_EQ("private", tmp.read("priv/data"));
}

TEST(SafePath, ALockFileWaitsABoundedTimeAndOnlyForThisUsersOwn)
{
    TempDir tmp("fw_safepath");
    Folder f = Folder::open(tmp.dir().c_str());
    ASSERT_TRUE(f.isOpen());
    int held = open(tmp.path("l").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_EQ(0, flock(held, LOCK_EX));
    auto start = std::chrono::steady_clock::now();
    errno = 0;
    EXPECT_EQ(-1, f.lockFile("l", 200));
    EXPECT_EQ(ETIMEDOUT, errno);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    close(held);
    int lock = f.lockFile("l", 200);
    EXPECT_GE(lock, 0) << strerror(errno);
    Folder::unlock(lock);

    // What is no regular file of this user's is refused at once.
    ASSERT_EQ(0, mkfifo(tmp.path("pipe").c_str(), 0600));
    errno = 0;
    EXPECT_EQ(-1, f.lockFile("pipe", 10000));
    EXPECT_EQ(EINVAL, errno);
    if (geteuid() == 0)
    {
        ASSERT_EQ(0, chown(tmp.path("l").c_str(), test::c_nobody, test::c_nobody));
        errno = 0;
        EXPECT_EQ(-1, f.lockFile("l", 10000));
        EXPECT_EQ(EPERM, errno);
    }
}
