// platform/posix/PosixCacheDirectory.cpp: private directories and files, executable checks and flock locks for on-disk caches.
#include "platform/CacheDirectory.hpp"
#include "base/Error.hpp"
#include "platform/FileSystem.hpp"

#include <cerrno>
#include <cstdlib> // for mkdtemp
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW
{
namespace platform
{

namespace
{

// The rules of getOwnFileSize on a stat result; false with errno set.
bool isOwnRegularFile(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
    {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (st.st_uid != geteuid())
    {
        errno = EPERM;
        return false;
    }
    return true;
}

} // namespace

bool isOwnDirectory(const String& path)
{
    struct stat st;
    return lstat(path.getPtr(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool makePrivateDirectory(const String& path)
{
    return !path.isEmpty() && mkdir(path.getPtr(), 0700) == 0;
}

bool isSafeParentDirectory(const String& path)
{
    struct stat st;
    if (stat(path.getPtr(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0))
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

String makeUniqueDirectory(const String& prefix)
{
    String name = prefix + "XXXXXX";
    // mkdtemp writes the random letters into the buffer it is given.
    Array<char> buf(name.getPtr(), name.getLength() + 1);
    return mkdtemp(buf.getPtr()) ? String(buf.getPtr()) : String();
}

S64 getOwnFileSize(const String& path)
{
    struct stat st;
    if (lstat(path.getPtr(), &st) != 0 || !isOwnRegularFile(st))
        return -1;
    return st.st_size;
}

S64 readOwnFile(const String& path, Array<U8>& data, S64 maxSize)
{
    FW_ASSERT(maxSize >= 0 && maxSize <= 0x7fffffff && "readOwnFile reads into an Array: maxSize must fit an S32");
    data.clear();
    // O_NONBLOCK: a pipe at the name must not stall the open; it is refused right after.
    int fd = open(path.getPtr(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !isOwnRegularFile(st))
    {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    S64 want = (st.st_size < maxSize) ? st.st_size : maxSize;
    // A block the caller reserved is used as it is, so that it can leave room for more.
    if (data.getCapacity() < want)
        data.setCapacity((S32)want);
    data.resize((S32)want);
    S64 got = fileReadAt(fd, data.getPtr(), want, 0);
    int err = errno;
    close(fd);
    if (got < 0)
    {
        data.clear();
        errno = err;
        return -1;
    }
    // A file that shrank meanwhile gives what it still holds.
    data.resize((S32)got);
    return (got < want) ? got : st.st_size;
}

bool isExecutableFile(const String& path)
{
    struct stat st;
    return !path.isEmpty() && stat(path.getPtr(), &st) == 0 && S_ISREG(st.st_mode) && access(path.getPtr(), X_OK) == 0;
}

int lockFile(const String& path)
{
    int fd = open(path.getPtr(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        setError("Cannot lock '%s': %s", path.getPtr(), strerror(errno));
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0)
    {
        if (errno != EINTR)
        {
            setError("Cannot lock '%s': %s", path.getPtr(), strerror(errno));
            close(fd);
            return -1;
        }
    }
    return fd;
}

void unlockFile(int fd)
{
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
}

} // namespace platform
} // namespace FW
