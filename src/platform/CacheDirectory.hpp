// platform/CacheDirectory.hpp: folders held open for on-disk caches and private scratch files, the files in them judged
// by what was opened, bounded locks, executable checks.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"
#include "platform/SafePath.hpp"

namespace FW
{
namespace platform
{

// A folder held open: every name below is reached relative to the held descriptor, never by a second lookup of the
// folder's path, so a link or folder on that path that is swapped afterwards changes nothing here. The folders of
// the path are walked under the link rule of platform/SafePath.hpp. Files are judged by fstat of what was opened:
// only a regular file of this process's user that neither group nor others may write counts as ours. One thread at a
// time; move only.
class CacheFolder
{
public:
                    CacheFolder     (void) = default;
                    ~CacheFolder    (void);         // a folder made by makeUnique is removed with everything in it
                    CacheFolder     (CacheFolder&& other) noexcept;
    CacheFolder&    operator=       (CacheFolder&& other) noexcept;   // what this held is let go first, as by the destructor

    // Opens the cache directory path, making it (owner only) when nothing has the name. A trailing "/" or "/." names
    // the same directory. The directory itself is never a link, and must be this user's and closed to group and
    // others. False with the reason set for a message ("it is a symbolic link, ...", the system's text, ...).
    bool            openCache       (const String& path, String& reason);
    // Makes a new owner-only folder named prefix and six random letters and digits in the folder base. base is walked
    // under the link rule, and no other user may rename or change any folder on its real path (each one this user's
    // or root's, and closed to others or sticky). getPath() is then the folder's absolute real path, with no link in
    // it. False with errno set; EPERM for a base that cannot be reached so or that others could change.
    bool            makeUnique      (const String& base, const char* prefix);

    bool            isOpen          (void) const    { return m_folder.isOpen(); }
    // As given to openCache (names in messages), or the real path from makeUnique.
    const String&   getPath         (void) const    { return m_path; }
    String          pathOf          (const char* name) const;   // getPath() and name, for messages

    // The size of name when it is ours (above), -1 with errno set otherwise (ENOENT, ELOOP for a link, EINVAL for
    // what is not a regular file, EPERM for another user's file or one that others may write).
    S64             getOwnFileSize  (const char* name) const;
    // Reads name into data under the same rule, at most maxSize bytes. Returns the file's size, larger than data's when
    // the file is longer than maxSize, or -1 with errno set and data empty.
    S64             readOwnFile     (const char* name, Array<U8>& data, S64 maxSize) const;
    // Replaces name whole with size bytes at data, or leaves it as it was: a new file as platform/NewFile.hpp makes one
    // here, synced, given 0644 less the umask (never anything for group or others to write) and put in place of
    // whatever had the name, a link too. False with errno set.
    bool            replaceFile     (const char* name, const void* data, S64 size) const;
    // Opens name, which must be ours, for appending; the descriptor or -1 with errno set.
    int             openForAppend   (const char* name) const;
    // A symbolic link name here to target; false with errno set.
    bool            makeLink        (const char* name, const String& target) const;
    // Opens or creates the lock file name and takes an exclusive lock on it, waiting at most timeoutMs. A lock file
    // that is not ours is refused at once. Returns the descriptor for unlock(), or -1 with the error set ("Cannot lock
    // '<path>/<name>': it belongs to another user, who could hold it for ever!", "...: another compile still holds it
    // after %g seconds!", or the system's text).
    int             lock            (const char* name, S32 timeoutMs) const;
    static void     unlock          (int fd);       // -1 does nothing

private:
                    CacheFolder     (const CacheFolder&) = delete;
    CacheFolder&    operator=       (const CacheFolder&) = delete;

    Folder          m_folder;
    Folder          m_parent;       // makeUnique's base, to remove the folder from
    std::string     m_name;         // the folder's name in m_parent
    String          m_path;
};

// True when path (after symbolic links) is a regular file that this process may execute.
bool    isExecutableFile    (const String& path);

} // namespace platform
} // namespace FW
