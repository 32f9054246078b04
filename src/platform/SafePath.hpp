// platform/SafePath.hpp: the one way writers reach a file: a path walked one folder at a time from a held descriptor,
// under the kernel's link and planted-file rules, then every create, rename and removal made relative to that folder.
#pragma once

#include "base/Defs.hpp"
#include "platform/FileSystem.hpp"   // for FileInfo

#include <string>
#include <vector>

namespace FW
{
namespace platform
{

// The rules, applied here whatever fs.protected_symlinks and fs.protected_regular say:
// - a symbolic link met anywhere in a path (a folder of it or its final name) is followed only when the folder that
//   holds it is not both sticky and writable by others, or when the link belongs to this process's effective user or
//   to that folder's owner; otherwise the walk fails with EACCES. Link text is read from the held folder and walked
//   from there (an absolute text from "/"); more than c_maxPathLinks links fail with ELOOP;
// - an existing regular file opened or replaced at the final name, in a sticky folder that others (group or world)
//   may write, must belong to this user or to the folder's owner and have no other name (what fs.protected_hardlinks
//   keeps others from making); otherwise EACCES.
// Nothing is ever looked up twice by name: what a walk opened is what the later calls use.

const S32   c_maxPathLinks      = 40;   // as the kernel's limit; beyond it a chain is a loop

enum WalkFlags : U32
{
    WalkFollowLast      = 1u << 0,  // a link at the final name is followed too (under the rule), made or not
};

// A folder held open (O_PATH), and the calls made relative to it. Move only; closes its descriptor. Every call
// that fails returns false, -1 or a closed Folder with errno set.
class Folder
{
public:
                    Folder          (void) = default;
                    ~Folder         (void);
                    Folder          (Folder&& other) noexcept;
    Folder&         operator=       (Folder&& other) noexcept;

    bool            isOpen          (void) const    { return m_fd >= 0; }
    int             getFd           (void) const    { return m_fd; }        // for *at calls of the caller's own
    // The folder's path as the walk reached it (after links), for names in messages; "." for the working folder.
    const std::string& getPath      (void) const    { return m_path; }
    // path/name, or name alone for the working folder.
    std::string     pathOf          (const std::string& name) const;

    // Walks the folders of path and returns the one that holds its final name, which goes to leaf (one component,
    // never "." or ".."). A path that ends in '/', "." or ".." names no file: EISDIR. An empty path: ENOENT.
    static Folder   openParent      (const char* path, U32 flags, std::string& leaf);
    // Walks path as a folder, its final component included (a link there too is followed under the rule; a trailing
    // '/' or "/." changes nothing). ENOTDIR when it ends at something else.
    static Folder   open            (const char* path);
    // The folder name inside this one, a link there followed under the rule; ENOTDIR when it is no folder.
    Folder          openSub         (const char* name) const;

    // What the folder itself is (fstat of the held descriptor).
    bool            getInfo         (FileInfo& info) const;
    // What name inside is, never through a link (fstatat without following); ENOENT when nothing has the name.
    bool            getInfo         (const char* name, FileInfo& info) const;
    // Whether an existing file like info may be opened for writing or replaced here (the planted-file rule above, in
    // which a file of more than one name counts as planted).
    bool            mayTakeOver     (const FileInfo& info) const;

    // Opens name for writing as fileOpen's mode 1 (created and emptied) or 2 (created or kept) does, never through a
    // link at name (ELOOP), under the planted-file rule (EACCES, also when it cannot be judged); folders are refused
    // (EISDIR). size gets the size of a regular file, else 0; info the fstat of what was opened. Returns the descriptor.
    int             openForWrite    (const char* name, int mode, bool direct, S64& size, FileInfo* info = nullptr) const;
    // Creates name read-write with permissions mode less the umask (or as the folder's default ACL gives), never
    // over an existing name or link (EEXIST).
    int             createFile      (const char* name, U32 mode) const;
    // Makes the folder name with mode (less the umask, or as the default ACL gives, but never less than the owner's
    // bits of mode, which no umask may take) and opens it; the result is checked to be the folder just made, this
    // user's, with no rights for group or others beyond what mode allows. A folder made but not opened is removed.
    Folder          makeFolder      (const char* name, U32 mode) const;
    // Opens again the folder name inside this one that makeFolder made and its descriptor was let go of: never
    // through a link, and only when it is still that folder (made's device and inode), this user's, with no rights
    // beyond mode. EACCES when something else has the name now.
    Folder          reopenMadeFolder(const char* name, const FileInfo& made, U32 mode) const;
    // renameat of from here to toName in to (which may be this folder).
    bool            rename          (const char* from, const Folder& to, const char* toName) const;
    bool            removeFile      (const char* name) const;               // unlinkat; never a folder
    bool            removeFolder    (const char* name) const;               // unlinkat of an empty folder
    // The names in the folder (not "." or ".."), in no order; false when it cannot be read.
    bool            listNames       (std::vector<std::string>& names) const;
    // Opens or makes the lock file name here (0600, never through a link) and takes an exclusive flock on it, waiting
    // at most timeoutMs (ETIMEDOUT). A lock file that is not this user's is refused at once (EPERM), as is what is no
    // regular file (EINVAL). Returns the descriptor that holds it, for unlock().
    int             lockFile        (const char* name, S32 timeoutMs) const;
    static void     unlock          (int lockFd);                           // -1 does nothing

private:
                    Folder          (int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
                    Folder          (const Folder&) = delete;
    Folder&         operator=       (const Folder&) = delete;
    friend class    FolderWalk;

    int             m_fd            = -1;   // O_PATH|O_DIRECTORY; -1 when closed
    std::string     m_path;
};

// fstat of an open descriptor into info; false with errno set.
bool        getOpenFileInfo     (int fd, FileInfo& info);

} // namespace platform
} // namespace FW
