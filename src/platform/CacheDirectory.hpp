// platform/CacheDirectory.hpp: the file-system calls behind on-disk caches: private directories, executable checks, exclusive locks.
#pragma once

#include "base/String.hpp"

namespace FW
{
namespace platform
{

// True when path is a directory itself (not a symbolic link to one) owned by this process's user.
bool    isOwnDirectory      (const String& path);
// Creates the directory path with access for its owner only; false when it cannot (it exists, or the parent is missing).
bool    makePrivateDirectory(const String& path);
// True when path (after symbolic links) is a regular file that this process may execute.
bool    isExecutableFile    (const String& path);
// Opens or creates the lock file path (never through a symbolic link) and waits for an exclusive lock on it.
// Returns the descriptor that holds the lock, or -1 with the error set ("Cannot lock '%s': <system text>").
int     lockFile            (const String& path);
// Releases a lock from lockFile and closes its descriptor; -1 does nothing.
void    unlockFile          (int fd);

} // namespace platform
} // namespace FW
