// platform/posix/FileSystem.cpp: open, pread/pwrite loops, fstat, fsync, ftruncate, fallocate and statx for FW::File;
// lstat, fchmod, fchown and the umask for saves.
#include "platform/FileSystem.hpp"
#include "platform/SafePath.hpp"
#include "platform/posix/PosixFiles.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace FW
{
namespace platform
{

namespace
{

std::atomic<FileIoHook> s_ioHook{nullptr};

// One call moves at most this much; Linux caps a transfer at just under 2 GiB anyway.
const S64 c_maxCall = 0x40000000;

S64 rawOrHooked(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    FileIoHook hook = s_ioHook.load(std::memory_order_relaxed);
    return hook ? hook(isWrite, fd, buf, n, ofs) : fileRawIo(isWrite, fd, buf, n, ofs);
}

S64 transfer(bool isWrite, int fd, U8* buf, S64 n, S64 ofs)
{
    S64 done = 0;
    while (done < n)
    {
        S64 want = n - done;
        if (want > c_maxCall)
            want = c_maxCall;
        S64 got = rawOrHooked(isWrite, fd, buf + done, want, ofs + done);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (got == 0)
        {
            if (!isWrite)
                break; // end of file
            errno = EIO; // a write that moves nothing would loop for ever
            return -1;
        }
        done += (got < want) ? got : want;
    }
    return done;
}

} // namespace

// A read-only open of anything but a regular file is refused. O_NONBLOCK keeps the open of a pipe without a writer
// (or of a device that waits for a carrier) from blocking; it is cleared again once the file is known to be regular.
int openRegularAt(int dir, const char* path, int flags, S64& size, struct stat* stOut)
{
    int fd;
    do
        fd = ::openat(dir, path, flags | O_NONBLOCK, 0);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        size = -1;
        return fd;
    }
    if (!S_ISREG(st.st_mode))
    {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)
    {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    size = (S64)st.st_size;
    if (stOut)
        *stOut = st;
    return fd;
}

void fileInfoFromStat(const struct stat& st, FileInfo& info)
{
    info = FileInfo();
    info.isLink = S_ISLNK(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isFifo = S_ISFIFO(st.st_mode);
    info.mode = (U32)(st.st_mode & 07777);
    info.owner = (S64)st.st_uid;
    info.group = (S64)st.st_gid;
    info.size = (S64)st.st_size;
    info.links = (S64)st.st_nlink;
    info.device = (U64)st.st_dev;
    info.inode = (U64)st.st_ino;
}

int fileOpen(const char* path, int mode, bool direct, S64& size)
{
    size = 0;
    if (mode == 0)
        return openRegularAt(AT_FDCWD, path, O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0), size);
    if (mode != 1 && mode != 2)
    {
        errno = EINVAL;
        return -1;
    }
    // Whatever is written goes through the walk: no link or file that another user planted is written through.
    std::string leaf;
    Folder dir = Folder::openParent(path, WalkFollowLast, leaf);
    return dir.isOpen() ? dir.openForWrite(leaf.c_str(), mode, direct, size) : -1;
}

int fileCreatePrivate(const char* path)
{
    // O_NOFOLLOW beside O_EXCL: a link at the name is refused however the kernel treats O_EXCL on links.
    int fd;
    do
        fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

FILE* openRegularFile(const char* path)
{
    S64 size = 0;
    int fd = openRegularAt(AT_FDCWD, path, O_RDONLY | O_CLOEXEC, size);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "rb");
    if (!f)
    {
        int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return f;
}

void fileClose(int fd)
{
    if (fd >= 0)
        ::close(fd); // never retried: Linux releases the descriptor even when close reports EINTR
}

S64 fileReadAt(int fd, void* buf, S64 n, S64 ofs)
{
    return transfer(false, fd, (U8*)buf, n, ofs);
}

S64 fileWriteAt(int fd, const void* buf, S64 n, S64 ofs)
{
    return transfer(true, fd, (U8*)const_cast<void*>(buf), n, ofs);
}

bool fileSync(int fd)
{
    int res;
    do
        res = ::fsync(fd);
    while (res != 0 && errno == EINTR);
    // Pipes and character devices cannot be synced; there is nothing of ours left in them to lose.
    return res == 0 || errno == EINVAL || errno == EROFS;
}

bool fileTruncate(int fd, S64 size)
{
    int res;
    do
        res = ::ftruncate(fd, (off_t)size);
    while (res != 0 && errno == EINTR);
    return res == 0;
}

bool fileReserve(int fd, S64 size)
{
    if (size <= 0)
        return true;
    int res;
    do
        res = ::fallocate(fd, 0, 0, (off_t)size);
    while (res != 0 && errno == EINTR);
    return res == 0;
}

S32 fileGetDirectAlign(int fd)
{
    S64 align = 0;
#ifdef STATX_DIOALIGN
    struct statx sx;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0 && (sx.stx_mask & STATX_DIOALIGN))
    {
        align = sx.stx_dio_offset_align;
        if (align < (S64)sx.stx_dio_mem_align)
            align = sx.stx_dio_mem_align;
    }
#else
    (void)fd;
#endif
    // Unknown, or not a power of two that an allocation can honour: the page size is always accepted.
    if (align <= 0 || (align & (align - 1)) != 0 || align > 65536)
        align = 4096;
    return (S32)align;
}

bool isRegularFile(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

const char* fileErrorText(void)
{
    return strerror(errno);
}

bool getFileInfo(const char* path, bool followLinks, FileInfo& info)
{
    info = FileInfo();
    struct stat st;
    if ((followLinks ? ::stat(path, &st) : ::lstat(path, &st)) != 0)
        return false;
    fileInfoFromStat(st, info);
    return true;
}

bool fileSetMode(int fd, U32 mode)
{
    return ::fchmod(fd, (mode_t)mode) == 0;
}

bool fileSetGroup(int fd, S64 group)
{
    return ::fchown(fd, (uid_t)-1, (gid_t)group) == 0;
}

// Without /proc the umask is asked of a forked child: setting it here, even for a moment, would give another
// thread's new files the wrong rights. The child makes only async-signal-safe calls.
static bool umaskOfChild(U32& mask)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid == 0)
    {
        mode_t m = ::umask(0);
        unsigned char b[2] = { (unsigned char)(m & 0xFF), (unsigned char)((m >> 8) & 0xFF) };
        _exit(::write(fds[1], b, 2) == 2 ? 0 : 1);
    }
    ::close(fds[1]);
    unsigned char b[2];
    ssize_t n = -1;
    if (pid > 0)
        do
            n = ::read(fds[0], b, 2);
        while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (pid > 0)
    {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            ;
    }
    if (n != 2)
        return false;
    mask = (U32)b[0] | ((U32)b[1] << 8);
    return true;
}

U32 getNewFileMode(void)
{
    // The umask can only be read by setting it, which races with other threads' opens; Linux shows it here instead.
    U32 mask = 0;
    bool found = false;
    if (FILE* f = ::fopen("/proc/self/status", "re"))
    {
        char line[256];
        while (!found && ::fgets(line, sizeof(line), f))
            found = (std::sscanf(line, "Umask: %o", &mask) == 1);
        ::fclose(f);
    }
    // Not known: the strictest answer, so that no file is opened wider than meant.
    if (!found && !umaskOfChild(mask))
        mask = 077;
    return 0666u & ~mask & 0777u;
}

S64 getEffectiveUserId(void)
{
    return (S64)::geteuid();
}

void setFileIoHook(FileIoHook hook)
{
    s_ioHook.store(hook, std::memory_order_relaxed);
}

S64 fileRawIo(bool isWrite, int fd, void* buf, S64 n, S64 ofs)
{
    ssize_t res = isWrite ? ::pwrite(fd, buf, (size_t)n, (off_t)ofs) : ::pread(fd, buf, (size_t)n, (off_t)ofs);
    return (S64)res;
}

} // namespace platform
} // namespace FW
