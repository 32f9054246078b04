// io/FileTest.cpp: open modes, positions and sizes, chunking, continued short counts and EINTR, and the
// cache-disabled path against a plain reference.
#include "io/File.hpp"

#include "base/Error.hpp"
#include "io/IoTestUtil.hpp"
#include "io/SaveFaults.hpp"
#include "platform/FileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace FW;
using namespace FW::test;

namespace
{

// Runs File and the buffered streams on real files in a temporary directory, with plain standard
// streams to prepare and inspect the contents. Errors land in shared state, so the fixture clears
// it around each test and the tests clear it between expected failures. To see or disturb raw
// transfers, a test calls resetHook, sets the fault variables and then uses File; the hook records
// each call before it fails, shortens or passes it on. The hook outlives a File, so the fixture
// removes it at the end.
class FileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        clearError();
        m_dir = m_tmp.dir();
    }
    void TearDown() override
    {
        platform::setFileIoHook(nullptr);
        clearError();
    }
    std::string path(const char* name)
    {
        return m_dir + "/" + name;
    }
    // Bypasses File, so that a fault in its writing cannot hide one in its reading. An existing
    // file is replaced.
    static void writeRaw(const std::string& p, const std::string& data)
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(data.data(), (std::streamsize)data.size());
    }
    static std::string readRaw(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }

    // Declared as a member so that the directory lasts for the whole test, including files still
    // open at its end.
    TempDir m_tmp{"fw_io_file"};
    std::string m_dir;
};

// Hook state: every raw call is recorded; optional faults interrupt or shorten calls.
std::vector<S64> s_calls;
int s_faultEvery = 0;      // every n-th call fails with EINTR
S64 s_shortLimit = 0;      // calls move at most this much (0: no limit)
// Makes each call fail with EIO, which unlike EINTR must not be retried.
bool s_failAll = false;

S64 recordingHook(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    // The requested size is recorded before any fault applies, so failed calls count too and the
    // list shows what File asked for, not what was moved.
    s_calls.push_back(n);
    if (s_failAll)
    {
        errno = EIO;
        return -1;
    }
    // The call number decides: with 3, calls 3, 6 and 9 fail, and the retry has the next number
    // and goes through.
    if (s_faultEvery && s_calls.size() % (size_t)s_faultEvery == 0)
    {
        errno = EINTR;
        return -1;
    }
    // Moving less than asked and returning the smaller count is what the kernel may do as well.
    if (s_shortLimit && n > s_shortLimit)
        n = s_shortLimit;
    return platform::fileRawIo(isWrite, fd, buf, n, ofs);
}

// Must run before the fault variables are set, since it clears them. Calls made before the hook is
// installed are not recorded.
void resetHook()
{
    s_calls.clear();
    s_faultEvery = 0;
    s_shortLimit = 0;
    s_failAll = false;
    platform::setFileIoHook(recordingHook);
}

// The same size and seed give the same bytes, so expected data can be made again instead of
// stored.
std::string pattern(size_t n, U32 seed)
{
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s)
        c = (char)rng();
    return s;
}

} // namespace

TEST_F(FileTest, MissingFileForReadIsAnEmptyStream)
{
    std::string p = path("missing.bin");
    File f(p.c_str(), File::ModeRead);
    EXPECT_EQ(std::string(getError().getPtr()), "Cannot open file '" + p + "' for read!");
    EXPECT_FALSE(f.isOpen());
    char buf[4];
    EXPECT_EQ(f.read(buf, 4), 0);
    EXPECT_EQ(f.getSize(), 0);
    f.write("ab", 2); // no descriptor: nothing happens, no crash
    EXPECT_EQ(f.getSize(), 0);
}

TEST_F(FileTest, ModesTable)
{
    struct Case { File::Mode mode; bool exists; S64 size; bool error; const char* word; };
    const Case cases[] = {
        { File::ModeRead,   true,  5, false, "read"   },
        { File::ModeRead,   false, 0, true,  "read"   },
        { File::ModeCreate, true,  0, false, "create" },
        { File::ModeCreate, false, 0, false, "create" },
        { File::ModeModify, true,  5, false, "modify" },
        { File::ModeModify, false, 0, false, "modify" },
    };
    // The counter gives each case a path of its own, so a case that needs a missing file does not
    // find one left by another.
    int i = 0;
    for (const Case& c : cases)
    {
        clearError();
        std::string p = path(("mode" + std::to_string(i++)).c_str());
        if (c.exists)
            writeRaw(p, "hello");
        {
            File f(p.c_str(), c.mode);
            EXPECT_EQ(hasError(), c.error) << c.word << " exists " << c.exists;
            EXPECT_EQ(f.getSize(), c.size) << c.word << " exists " << c.exists;
            if (c.error)
            {
                EXPECT_EQ(std::string(getError().getPtr()), "Cannot open file '" + p + "' for " + c.word + "!");
            }
        }
        struct stat st;
        // The File is closed by now. Only reading a missing file may leave nothing behind; the
        // other two modes create it.
        EXPECT_EQ(stat(p.c_str(), &st) == 0, c.exists || c.mode != File::ModeRead) << c.word;
    }

    clearError();
    // A value outside the enum must be refused with its own message, not treated as one of the
    // modes.
    File bad(path("bad").c_str(), (File::Mode)7);
    EXPECT_EQ(std::string(getError().getPtr()), "Invalid mode for file '" + m_dir + "/bad'!");

    clearError();
    File dir(m_dir.c_str(), File::ModeRead);
    EXPECT_TRUE(hasError()) << "a directory is not a file";
    EXPECT_FALSE(dir.isOpen());
}

TEST_F(FileTest, ReadersRefuseWhatIsNoRegularFileWithoutBlocking)
{
    // A pipe without a writer would block the open for ever; a directory reads nothing.
    const std::string names[] = { makeFifo(path("pipe")), m_dir, "/dev/null" };
    for (const std::string& n : names)
    {
        clearError();
        File f(n.c_str(), File::ModeRead);
        EXPECT_EQ("Cannot open file '" + n + "' for read!", std::string(getError().getPtr()));
        EXPECT_FALSE(f.isOpen()) << n;
        // Cleared first, so that a nonzero value afterwards proves the failed open set it.
        errno = 0;
        EXPECT_EQ(nullptr, platform::openRegularFile(n.c_str())) << n;
        EXPECT_NE(0, errno) << n;
    }
    // Cancels a pending alarm, whose signal would otherwise end the process during the rest of the
    // test.
    alarm(0);

    // A regular file opens as before, and blocks on nothing later.
    writeRaw(path("plain"), "hello");
    FILE* f = platform::openRegularFile(path("plain").c_str());
    ASSERT_NE(nullptr, f);
    char buf[8] = {};
    EXPECT_EQ(5u, fread(buf, 1, sizeof(buf), f));
    EXPECT_STREQ("hello", buf);
    fclose(f);
}

// /dev/stdout and /proc/self/fd/N name open files, not paths; writers reach them as a plain open would.
TEST_F(FileTest, WritersReachTheOpenFilesThatProcNames)
{
    // A file removed while open has no path left: only the kernel can follow the link to it.
    std::string target = path("target");
    writeRaw(target, "");
    // This descriptor keeps the file alive after the unlink and is used to read the result back.
    int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unlink(target.c_str());
    // Test output still in the buffer would otherwise be written into the target file once
    // descriptor 1 points there.
    fflush(stdout);
    int saved = dup(1);
    ASSERT_EQ(1, dup2(fd, 1));
    const std::string names[] = { "/proc/self/fd/" + std::to_string(fd), "/dev/stdout" };
    for (size_t i = 0; i < 2; i++)
    {
        clearError();
        File f(names[i].c_str(), File::ModeModify);
        // Each pass opens the file anew and must append. The final "xx" shows that the second name
        // reached the same file and found the first byte there.
        f.seek(f.getSize());
        f.write("x", 1);
        EXPECT_FALSE(hasError()) << names[i] << ": " << getError().getPtr();
    }
    dup2(saved, 1);
    close(saved);
    char buf[8] = {};
    // pread takes its own offset, so the position left by the writes does not matter.
    EXPECT_EQ(2, pread(fd, buf, sizeof(buf), 0));
    EXPECT_STREQ("xx", buf);
    close(fd);
    EXPECT_EQ(std::vector<std::string>{}, listDir(m_dir)) << "expected no file made for the link's text";
}

TEST_F(FileTest, ReadAtEndReturnsWhatIsLeft)
{
    std::string p = path("hundred.bin");
    std::string data = pattern(100, 1);
    writeRaw(p, data);
    File f(p.c_str(), File::ModeRead);
    f.seek(90);
    char buf[100];
    // Only 10 of the 100 bytes are left after offset 90. A short read at the end is a normal
    // result, and the next one returns 0, also without an error.
    EXPECT_EQ(f.read(buf, 100), 10);
    EXPECT_EQ(std::string(buf, 10), data.substr(90));
    EXPECT_EQ(f.getOffset(), 100);
    EXPECT_EQ(f.read(buf, 100), 0);
    EXPECT_FALSE(hasError());
}

TEST_F(FileTest, CreateAndModifySizes)
{
    std::string p = path("sizes.bin");
    {
        File f(p.c_str(), File::ModeCreate);
        f.write("0123456789", 10);
        EXPECT_EQ(f.getSize(), 10);
        EXPECT_EQ(f.getActualSize(), 10);
        EXPECT_EQ(f.getOffset(), 10);
    }
    std::string fifty = pattern(50, 2);
    writeRaw(p, fifty);
    {
        File f(p.c_str(), File::ModeModify);
        EXPECT_EQ(f.getSize(), 50);
        f.seek(50);
        // Writing at the end grows the file from 50 to 55; the first 50 bytes must survive, as the
        // check after closing shows.
        f.write("abcde", 5);
        EXPECT_EQ(f.getSize(), 55);
    }
    EXPECT_EQ(readRaw(p), fifty + "abcde");
    EXPECT_FALSE(hasError());
}

TEST_F(FileTest, SeekAndSizeErrors)
{
    std::string p = path("seek.bin");
    writeRaw(p, "abcdef");
    File f(p.c_str(), File::ModeModify);
    f.seek(3);
    f.seek(-1);
    EXPECT_EQ(std::string(getError().getPtr()), "Tried to seek outside '" + p + "'!");
    // A refused seek leaves the position where it was.
    EXPECT_EQ(f.getOffset(), 3);
    clearError();
    f.seek(7);
    EXPECT_TRUE(hasError());
    EXPECT_EQ(f.getOffset(), 3);
    clearError();
    f.seek(6); // the end itself is inside
    EXPECT_FALSE(hasError());

    f.setSize(-1);
    EXPECT_EQ(std::string(getError().getPtr()), "Tried to set negative size for '" + p + "'!");
    clearError();
    f.setSize(2);
    EXPECT_EQ(f.getSize(), 2);
    // The position was 6, so cutting the file to 2 bytes pulls it back to the new end.
    EXPECT_EQ(f.getOffset(), 2);
    // Growing after the cut must give zeros, not the old "cd" that stood there.
    f.setSize(4);
    f.seek(0);
    char buf[8];
    EXPECT_EQ(f.read(buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("ab\0\0", 4)) << "a grown file reads zeros";
    EXPECT_FALSE(hasError());
}

TEST_F(FileTest, ReadOnlyRefusesChanges)
{
    std::string p = path("ro.bin");
    writeRaw(p, "abc");
    File f(p.c_str(), File::ModeRead);
    const std::string expected = "File '" + p + "' was opened as read-only!";
    // The refusal comes from File itself, with a message that names the file; size and contents
    // stay as they were.
    f.write("x", 1);
    EXPECT_EQ(std::string(getError().getPtr()), expected);
    clearError();
    f.setSize(1);
    EXPECT_EQ(std::string(getError().getPtr()), expected);
    clearError();
    EXPECT_FALSE(f.checkWritable());
    EXPECT_EQ(f.getSize(), 3);
    f.flush(); // nothing to do
    EXPECT_EQ(readRaw(p), "abc");
}

TEST_F(FileTest, TransfersAreCutIntoChunksOf16MiB)
{
    std::string p = path("chunks.bin");
    const S32 size = 40 << 20;
    std::string data = pattern((size_t)size, 3);
    resetHook();
    {
        File f(p.c_str(), File::ModeCreate);
        f.write(data.data(), size);
    }
    // 40 MiB goes out as 16 + 16 + 8, so the last call asks only for the rest.
    EXPECT_EQ(s_calls, (std::vector<S64>{ 16 << 20, 16 << 20, 8 << 20 }));

    // Also empties the list, so that the read is counted apart from the write.
    resetHook();
    File f(p.c_str(), File::ModeRead);
    std::string back((size_t)size, '\0');
    EXPECT_EQ(f.read(&back[0], size), size);
    EXPECT_EQ(s_calls, (std::vector<S64>{ 16 << 20, 16 << 20, 8 << 20 }));
    EXPECT_TRUE(back == data);
    EXPECT_FALSE(hasError());
}

// Linux may move fewer bytes than asked and interrupt calls; both must be continued, never reported.
TEST_F(FileTest, ShortCountsAndEintrAreContinued)
{
    std::string p = path("short.bin");
    std::string data = pattern(100000, 4);
    resetHook();
    s_faultEvery = 3;
    // 777 does not divide 100000, so each direction takes 129 transfers, the last of 544 bytes.
    s_shortLimit = 777;
    {
        File f(p.c_str(), File::ModeCreate);
        f.write(data.data(), (S32)data.size());
        f.seek(0);
        std::string back(data.size(), '\0');
        EXPECT_EQ(f.read(&back[0], (S32)back.size()), (S32)data.size());
        EXPECT_TRUE(back == data);
    }
    // The 2 x 129 transfers alone come to 258, and interrupted calls add to that. A count below
    // 200 would mean that the hook was not limiting them.
    EXPECT_GT(s_calls.size(), 200u);
    EXPECT_FALSE(hasError()) << getError().getPtr();
    EXPECT_TRUE(readRaw(p) == data);
}

TEST_F(FileTest, SystemFailuresAreReported)
{
    std::string p = path("fail.bin");
    writeRaw(p, "0123456789");
    {
        File f(p.c_str(), File::ModeModify);
        // Installed after the open, so only the transfers below are hit.
        resetHook();
        s_failAll = true;
        char buf[4];
        EXPECT_EQ(f.read(buf, 4), 0);
        EXPECT_EQ(std::string(getError().getPtr()), "ReadFile() failed on '" + p + "'!");
        // Nothing was moved, so the position must not advance; likewise the failed write below
        // leaves the size at 10.
        EXPECT_EQ(f.getOffset(), 0);
        clearError();
        f.write("ab", 2);
        EXPECT_EQ(std::string(getError().getPtr()), "WriteFile() failed on '" + p + "'!");
        EXPECT_EQ(f.getSize(), 10);
        // Removed while the File is still open, so that its close and the second part run without
        // faults.
        platform::setFileIoHook(nullptr);
    }

    // The file shrinks behind the object's back: the missing bytes are a wrong count, not silent garbage.
    clearError();
    File f(p.c_str(), File::ModeRead);
    // File took the size as 10 when it opened, so it asks for 10 bytes and gets 4. The read then
    // returns 0, not 4, and reports the mismatch.
    ASSERT_EQ(truncate(p.c_str(), 4), 0);
    char buf[10];
    EXPECT_EQ(f.read(buf, 10), 0);
    EXPECT_STREQ(getError().getPtr(), "GetOverlappedResult() returned 4 bytes, expected 10!");
}

TEST_F(FileTest, BufferedStreamsOverFile)
{
    std::string p = path("lines.txt");
    {
        File f(p.c_str(), File::ModeCreate);
        // The lines come to 98,890 bytes, more than the buffer holds, so at least one line crosses
        // a buffer boundary in each direction.
        BufferedOutputStream out(f, 65536);
        for (int i = 0; i < 10000; i++)
            out.writef("line %d\n", i);
        // The last part of the text is still in the buffer and must be passed on before the File
        // closes.
        out.flush();
    }
    File f(p.c_str(), File::ModeRead);
    BufferedInputStream in(f, 65536);
    int n = 0;
    // readLine returns null at the end of the file, and the lines come without their newline.
    while (const char* line = in.readLine())
    {
        ASSERT_EQ(std::string(line), "line " + std::to_string(n));
        n++;
    }
    EXPECT_EQ(n, 10000);
}

// With the cache disabled every transfer covers aligned blocks; odd offsets, sizes and addresses go through
// bounce blocks. A plain in-memory model must agree with the file after every step and after closing.
TEST_F(FileTest, CacheDisabledMatchesPlainModel)
{
    std::string p = path("direct.bin");
    // 5000 is no multiple of 512, so the file starts with a partly filled last block.
    std::string initial = pattern(5000, 5);
    writeRaw(p, initial);
    {
        // Opened only to find out whether the file system allows uncached access; if not, the test
        // is skipped rather than failed. It closes before the real run.
        File probe(p.c_str(), File::ModeModify, true);
        if (!probe.isOpen())
            GTEST_SKIP() << "the file system refuses O_DIRECT: " << getError().getPtr();
        EXPECT_GE(probe.getAlign(), 512);
        // A power of two shares no bit with the number below it: 512 & 511 is 0.
        EXPECT_EQ(probe.getAlign() & (probe.getAlign() - 1), 0);
    }

    std::mt19937 rng(6);
    std::string model = initial;
    std::vector<char> scratch(70000 + 8192);
    {
        File f(p.c_str(), File::ModeModify, true);
        const S32 align = f.getAlign();
        for (int step = 0; step < 300; step++)
        {
            // The + 1 allows an offset at the very end, where a write appends and a read returns
            // 0. Going further would be a seek error.
            S64 ofs = (S64)(rng() % (model.size() + 1));
            if (rng() % 4 == 0)
                ofs = ofs - ofs % align; // aligned offsets too
            // May be 0, so empty transfers are covered too.
            S32 size = (S32)(rng() % 20000);
            if (rng() % 4 == 0)
                size = (S32)(align * (1 + rng() % 4));
            // Half of the steps start 1 to 7 bytes into the buffer.
            char* buf = scratch.data() + ((rng() % 2) ? 0 : (1 + rng() % 7));
            // In about half of the steps the pointer moves up to the next block boundary. The
            // outer remainder turns a full block into 0 when it is aligned already. The buffer's
            // spare room covers this shift.
            buf += (align - (uintptr_t)buf % align) % align * (rng() % 2);
            f.seek(ofs);
            ASSERT_FALSE(hasError()) << getError().getPtr();
            if (rng() % 2)
            {
                std::string data = pattern((size_t)size, (U32)step);
                memcpy(buf, data.data(), (size_t)size);
                f.write(buf, size);
                // The model has to be long enough before the replacement, or bytes past its old
                // end could not be overwritten in place.
                if (model.size() < (size_t)(ofs + size))
                    model.resize((size_t)(ofs + size));
                model.replace((size_t)ofs, (size_t)size, data);
            }
            else
            {
                // A read stops at the logical end of the file, whatever the size of the blocks
                // fetched for it.
                S32 expected = (S32)std::min<S64>(size, (S64)model.size() - ofs);
                ASSERT_EQ(f.read(buf, size), expected) << "step " << step;
                ASSERT_TRUE(std::string(buf, (size_t)expected) == model.substr((size_t)ofs, (size_t)expected))
                    << "step " << step << " ofs " << ofs << " size " << size;
            }
            ASSERT_FALSE(hasError()) << "step " << step << ": " << getError().getPtr();
            ASSERT_EQ(f.getSize(), (S64)model.size());
            // While the file is open, its size on disk may run ahead of the logical size, because
            // whole blocks are written.
            ASSERT_GE(f.getActualSize(), f.getSize());
        }
    }
    // The File has closed at the end of the block above, so this compares the final file, length
    // included.
    EXPECT_TRUE(readRaw(p) == model) << "the close must trim the reserved tail";
    EXPECT_FALSE(hasError());
}

TEST_F(FileTest, AllocAlignedHonoursAlignment)
{
    std::string p = path("align.bin");
    File f(p.c_str(), File::ModeCreate, true);
    if (!f.isOpen())
        GTEST_SKIP() << "the file system refuses O_DIRECT";
    U8* base = nullptr;
    // Returns the aligned address and sets base to the start of the allocation. Only base may be
    // passed to delete[].
    U8* ptr = f.allocAligned(base, 1000);
    EXPECT_EQ((uintptr_t)ptr % (uintptr_t)f.getAlign(), 0u);
    EXPECT_GE(ptr, base);
    EXPECT_LT(ptr, base + f.getAlign());
    // Touches all 1000 bytes, so that a memory checker would notice an allocation that forgot the
    // alignment gap.
    memset(ptr, 1, 1000);
    delete[] base;

    File plain(path("plain.bin").c_str(), File::ModeCreate);
    // Without uncached access there is no constraint, and an alignment of 1 lets callers use the
    // same arithmetic.
    EXPECT_EQ(plain.getAlign(), 1);
}

TEST_F(FileTest, AsyncOperationsCompleteAndCount)
{
    std::string p = path("async.bin");
    File f(p.c_str(), File::ModeCreate);
    File::AsyncOp* w = f.writeAsync("abcdef", 6);
    // Checked without a wait: the write has completed by the time writeAsync returns.
    EXPECT_TRUE(w->isDone());
    EXPECT_EQ(w->getNumBytes(), 6);
    // The caller owns the operation object and has to delete it.
    delete w;
    f.seek(2);
    char buf[8];
    File::AsyncOp* r = f.readAsync(buf, 8);
    r->wait();
    EXPECT_FALSE(r->hasFailed());
    // 8 bytes were asked for at offset 2 of a 6-byte file, so 4 arrive, which is not a failure.
    EXPECT_EQ(r->getNumBytes(), 4);
    delete r;
    EXPECT_EQ(std::string(buf, 4), "cdef");
}
