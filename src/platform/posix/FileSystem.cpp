// platform/posix/FileSystem.cpp: open, pread/pwrite loops, fstat, fsync, ftruncate, fallocate and statx for FW::File;
// lstat, fchmod, fchown and the umask for saves.
#include "platform/FileSystem.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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

// A read-only open of anything but a regular file is refused. O_NONBLOCK keeps the open of a pipe without a writer
// (or of a device that waits for a carrier) from blocking; it is cleared again once the file is known to be regular.
int openForReading(const char* path, int flags, S64& size)
{
    int fd;
    do
        fd = ::open(path, flags | O_NONBLOCK, 0);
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
    return fd;
}

} // namespace

int fileOpen(const char* path, int mode, bool direct, S64& size)
{
    size = 0;
    int flags = O_CLOEXEC;
    switch (mode)
    {
    case 0:  flags |= O_RDONLY; break;
    case 1:  flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case 2:  flags |= O_RDWR | O_CREAT; break;
    default: errno = EINVAL; return -1;
    }
    if (direct)
        flags |= O_DIRECT;
    if (mode == 0)
        return openForReading(path, flags, size);

    int fd;
    do
        fd = ::open(path, flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;

    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        size = -1;  // the caller reports the size it could not read
        return fd;
    }
    if (S_ISDIR(st.st_mode))
    {
        ::close(fd);
        errno = EISDIR;
        return -1;
    }
    size = S_ISREG(st.st_mode) ? (S64)st.st_size : 0;
    return fd;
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
    int fd = openForReading(path, O_RDONLY | O_CLOEXEC, size);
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
    info.isLink = S_ISLNK(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.mode = (U32)(st.st_mode & 07777);
    info.owner = (S64)st.st_uid;
    info.group = (S64)st.st_gid;
    info.device = (U64)st.st_dev;
    info.inode = (U64)st.st_ino;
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
    if (!found)
    {
        mode_t old = ::umask(022);
        ::umask(old);
        mask = (U32)old;
    }
    return 0666u & ~mask;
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
