// platform/FileSystem.hpp: the seam under FW::File and the saves: open, positioned transfers, size, sync, resize, file kind, modes and owners.
#pragma once

#include "base/Defs.hpp"

#include <cstdio>

namespace FW
{
namespace platform
{

// Opens path: mode 0 read only, 1 read-write created and emptied, 2 read-write created or kept; close-on-exec,
// permissions of a new file 0666 less the umask; direct adds O_DIRECT. Directories are refused (EISDIR); mode 0 also
// refuses, without blocking on the open, whatever else is not a regular file (EINVAL: pipes, devices, sockets). Modes 1
// and 2 walk the path as Folder::openParent does (SafePath.hpp: a link of another user's in a sticky folder, or a file
// planted there, is refused with EACCES) and nothing is emptied before it passed. Returns the descriptor, or -1. size
// receives the file's size from the fstat that the check makes: 0 for what is not a regular file, -1 when fstat failed
// in mode 0 (the descriptor is still returned).
int         fileOpen            (const char* path, int mode, bool direct, S64& size);
// Creates path read-write, close-on-exec, with permissions 0600 whatever the umask: only this user can open it. An
// existing name, a symbolic link there included, is refused (EEXIST). Returns the descriptor, or -1.
int         fileCreatePrivate   (const char* path);
// For readers that are not FW::File: opens path for reading ("rb", close-on-exec) under the rule of fileOpen's mode 0,
// so a pipe without a writer is refused instead of blocking. Null with errno set when it cannot be opened.
FILE*       openRegularFile     (const char* path);
void        fileClose           (int fd);
// Positioned transfers of n bytes at ofs; short counts and EINTR are continued. A read returns fewer than n only at
// the end of the file; a write returns n. -1 on failure (errno set).
S64         fileReadAt          (int fd, void* buf, S64 n, S64 ofs);
S64         fileWriteAt         (int fd, const void* buf, S64 n, S64 ofs);
bool        fileSync            (int fd);                                   // fsync; false on failure
bool        fileTruncate        (int fd, S64 size);                         // ftruncate; false on failure
bool        fileReserve         (int fd, S64 size);                         // fallocate of [0, size); false when unsupported
// Alignment of O_DIRECT transfers (offset, length and memory) for the descriptor: statx's STATX_DIOALIGN, else 4096.
S32         fileGetDirectAlign  (int fd);
// Whether path names a regular file (symbolic links followed); false for directories, devices and missing paths.
bool        isRegularFile       (const char* path);
const char* fileErrorText       (void);                                     // the system's text for errno

// What lstat (followLinks false) or stat tells of a name.
struct FileInfo
{
    bool    isLink      = false;
    bool    isRegular   = false;
    bool    isDirectory = false;
    bool    isFifo      = false;
    U32     mode        = 0;    // permission bits with the set-id and sticky bits (07777)
    S64     owner       = -1;   // user id
    S64     group       = -1;   // group id
    S64     size        = 0;
    S64     links       = 0;    // names the file has (hard links)
    U64     device      = 0;    // with inode, tells one file from another
    U64     inode       = 0;
};
// Fills info for path; false (info as constructed, errno set) when path does not exist or cannot be examined.
bool        getFileInfo         (const char* path, bool followLinks, FileInfo& info);
bool        fileSetMode         (int fd, U32 mode);                         // fchmod; false on failure
bool        fileSetGroup        (int fd, S64 group);                        // fchown of the group alone; false on failure
// The permission bits a plain open gives a new file where no default ACL rules: 0666 less the process's umask, read
// without ever changing it (0600 when it cannot be known).
U32         getNewFileMode      (void);
// The user id that owns the files this process makes and that the kernel compares links with (the effective one).
S64         getEffectiveUserId  (void);

// Test seam: when set, every raw pread (isWrite false) or pwrite goes through the hook instead; it may return short
// counts or -1 with errno EINTR. fileRawIo is the unhooked single call. Null restores the system calls.
typedef S64 (*FileIoHook)(bool isWrite, int fd, void* buf, S64 n, S64 ofs);
void        setFileIoHook       (FileIoHook hook);
S64         fileRawIo           (bool isWrite, int fd, void* buf, S64 n, S64 ofs);

} // namespace platform
} // namespace FW
