// platform/posix/PosixCacheDirectory.cpp: private directories, executable checks and flock locks for on-disk caches.
#include "platform/CacheDirectory.hpp"
#include "base/Error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW
{
namespace platform
{

bool isOwnDirectory(const String& path)
{
    struct stat st;
    return lstat(path.getPtr(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

bool makePrivateDirectory(const String& path)
{
    return !path.isEmpty() && mkdir(path.getPtr(), 0700) == 0;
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
