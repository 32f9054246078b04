// platform/posix/PosixFiles.hpp: what the POSIX file calls share between the plain opens and the held-folder walk.
#pragma once

#include "platform/FileSystem.hpp"

#include <sys/stat.h>

namespace FW
{
namespace platform
{

// Opens path relative to dir (AT_FDCWD for the working folder) for reading with flags, refusing without blocking on
// it what is not a regular file (EISDIR, EINVAL). size gets the size, -1 when fstat failed (the descriptor is still
// returned); st, when given, the fstat.
int     openRegularAt       (int dir, const char* path, int flags, S64& size, struct stat* st = nullptr);
void    fileInfoFromStat    (const struct stat& st, FileInfo& info);

} // namespace platform
} // namespace FW
