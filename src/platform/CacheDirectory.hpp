// platform/CacheDirectory.hpp: the file-system calls behind on-disk caches: private directories and files, executable checks, exclusive locks.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"

namespace FW
{
namespace platform
{

// True when path is a directory itself (not a symbolic link to one), owned by this process's user, that neither its
// group nor other users may write to: ours alone.
bool    isOwnDirectory      (const String& path);
// Creates the directory path with access for its owner only; false when it cannot (it exists, or the parent is missing).
bool    makePrivateDirectory(const String& path);
// True when path (after symbolic links) is a directory owned by this process's user or by root that no other user
// may write to, or only under the sticky bit (as /tmp): no one else can then move or remove what we make in it.
bool    isSafeParentDirectory(const String& path);
// Creates a new directory with access for its owner only, named prefix followed by six random letters and digits
// (mkdtemp); returns its path, or an empty string with errno set.
String  makeUniqueDirectory (const String& prefix);
// The size of path when it is a regular file owned by this process's user, not reached through a symbolic link;
// -1 with errno set otherwise (ELOOP: a link, EINVAL: not a regular file, EPERM: another user's file).
S64     getOwnFileSize      (const String& path);
// Reads path into data under the rules of getOwnFileSize, checked on the file as opened (never through a link), at
// most maxSize bytes of it; a block that data already has is kept when it is large enough. Returns the file's size,
// larger than data's when the file is longer than maxSize, or -1 with errno set and data empty.
S64     readOwnFile         (const String& path, Array<U8>& data, S64 maxSize);
// True when path (after symbolic links) is a regular file that this process may execute.
bool    isExecutableFile    (const String& path);
// Opens or creates the lock file path (never through a symbolic link) and waits for an exclusive lock on it.
// Returns the descriptor that holds the lock, or -1 with the error set ("Cannot lock '%s': <system text>").
int     lockFile            (const String& path);
// Releases a lock from lockFile and closes its descriptor; -1 does nothing.
void    unlockFile          (int fd);

} // namespace platform
} // namespace FW
