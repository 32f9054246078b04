// platform/posix/PosixFiles.hpp: what the POSIX file calls share between the plain opens, the held-folder walk, new
// files and the cache folders.
#pragma once

#include "platform/FileSystem.hpp"

#include <string>
#include <sys/stat.h>

namespace FW
{
namespace platform
{

// Opens path relative to dir (AT_FDCWD for the working folder) for reading with flags, refusing without blocking on
// it what is not a regular file (EISDIR, EINVAL). size gets the size, -1 when fstat failed (the descriptor is still
// returned); st, when given, the fstat.
int         openRegularAt       (int dir, const char* path, int flags, S64& size, struct stat* st = nullptr);
void        fileInfoFromStat    (const struct stat& st, FileInfo& info);
// openat, continued after EINTR.
int         openAtRetry         (int dir, const char* name, int flags, unsigned mode = 0);
// close that leaves errno as it was, for the error paths; -1 does nothing.
void        closeKeepingErrno   (int fd);
// count random letters and digits (from the system's random source), for names no one can guess.
std::string randomLetters       (size_t count);
// Takes an exclusive flock on fd, waiting at most timeoutMs; false with errno set (ETIMEDOUT when it stayed held).
bool        flockWithin         (int fd, S32 timeoutMs);

} // namespace platform
} // namespace FW
