// platform/posix/SafePath.cpp: the walk from a held folder (openat with O_PATH|O_NOFOLLOW, readlinkat), the link and
// planted-file rules, and the calls relative to the held folder.
#include "platform/SafePath.hpp"
#include "platform/posix/PosixFiles.hpp"

#include <cerrno>
#include <chrono>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>   // for PROC_SUPER_MAGIC
#include <linux/openat2.h> // for open_how, RESOLVE_NO_SYMLINKS
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace FW
{
namespace platform
{

namespace
{

const int c_dirFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The kernel's protected_symlinks: a link in a sticky folder that others may write is followed only when it is ours
// or the folder owner's.
bool mayFollowLink(int dirFd, const struct stat& link)
{
    struct stat dir;
    if (::fstat(dirFd, &dir) != 0)
        return false;
    bool open = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !open || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// The kernel's protected_regular at level 2 (and protected_fifos): in a sticky folder that group or others may
// write, an existing file is taken over only when it is ours or the folder owner's. There a file of more than one
// name counts as planted too: it is what protected_hardlinks keeps others from making, a name of another file
// (the user's own diary, say) that writing would reach.
bool mayTakeOverIn(int dirFd, bool isRegularOrFifo, S64 owner, S64 links)
{
    if (!isRegularOrFifo)
        return true;
    struct stat dir;
    if (::fstat(dirFd, &dir) != 0)
        return false;
    bool open = (dir.st_mode & S_ISVTX) && (dir.st_mode & (S_IWOTH | S_IWGRP));
    return !open || (links <= 1 && (owner == (S64)::geteuid() || owner == (S64)dir.st_uid));
}

// Links in /proc (/proc/self/fd/1, which /dev/stdout leads to) name open files, not paths: only the kernel can follow
// them. No one else's link lives there.
bool isProcFolder(int dirFd)
{
    struct statfs fs;
    return ::fstatfs(dirFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

std::string joinPath(const std::string& dir, const std::string& name)
{
    if (dir == ".")
        return name;
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

std::string parentPath(const std::string& dir)
{
    if (dir == "/")
        return dir;
    size_t slash = dir.rfind('/');
    std::string last = (slash == std::string::npos) ? dir : dir.substr(slash + 1);
    if (dir == "." || last == "..")
        return joinPath(dir, "..");
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : dir.substr(0, slash);
}

void splitInto(const std::string& text, std::deque<std::string>& out)
{
    std::deque<std::string> parts;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t end = text.find('/', pos);
        if (end == std::string::npos)
            end = text.size();
        if (end > pos)
            parts.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    // A trailing '/' asks for a folder: "." keeps that meaning through the walk.
    if (!text.empty() && text.back() == '/')
        parts.push_back(".");
    out.insert(out.begin(), parts.begin(), parts.end());
}

} // namespace

//------------------------------------------------------------------------
// The walk: a held folder, the components still to go, and the links met so far.

class FolderWalk
{
public:
    // toParent: stop at the folder of the final name (following a link there under flags); else walk every component.
    // from: the folder a relative path starts at; closed for the working folder.
    static Folder run(Folder from, const char* path, bool toParent, U32 flags, std::string* leaf)
    {
        FolderWalk w;
        if (!w.start(std::move(from), path, toParent))
            return Folder();
        while (!w.m_todo.empty())
        {
            std::string name = w.m_todo.front();
            w.m_todo.pop_front();
            Step step = (toParent && w.m_todo.empty()) ? w.finalStep(name, flags, leaf) : w.folderStep(name);
            if (step == Step_Done)
                return std::move(w.m_result);
            if (step == Step_Failed)
                return Folder();
        }
        if (toParent)
        {
            errno = EISDIR;
            return Folder();
        }
        return std::move(w.m_cur);
    }

private:
    enum Step { Step_Next, Step_Done, Step_Failed };

    // The folder the walk starts from and the components it has to go; false (errno set) for a path that names
    // nothing to walk to.
    bool start(Folder from, const char* path, bool toParent)
    {
        if (!path || !*path)
        {
            errno = ENOENT;
            return false;
        }
        std::string text(path);
        if (text[0] == '/' || !from.isOpen())
        {
            if (!restart(text[0] == '/'))
                return false;
        }
        else
            m_cur = std::move(from);
        if (!m_cur.isOpen() || !fastWalk(text, toParent))
            splitInto(text, m_todo);
        if (toParent && (m_todo.empty() || m_todo.back() == "." || m_todo.back() == ".."))
        {
            errno = EISDIR;
            return false;
        }
        return true;
    }

    // The final name of a walk to its parent: the held folder and the name, or a link there followed under the rule
    // (its text then goes in front of what is left).
    Step finalStep(const std::string& name, U32 flags, std::string* leaf)
    {
        if (name == "." || name == "..")
        {
            errno = EISDIR; // a link whose text names a folder
            return Step_Failed;
        }
        struct stat st;
        bool isLink = (flags & WalkFollowLast) && ::fstatat(m_cur.m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)
                      && !isProcFolder(m_cur.m_fd);
        if (!isLink)
        {
            *leaf = name;
            m_result = std::move(m_cur);
            return Step_Done;
        }
        if (followLink(name, true))
            return Step_Next;
        if (errno == EAGAIN)
        {
            m_todo.push_front(name); // no link any more: judged again as what it is now
            return Step_Next;
        }
        return Step_Failed;
    }

    // One folder of the way: opened without following, or, where it is a link, walked by hand under the rule.
    Step folderStep(const std::string& name)
    {
        if (name == ".")
            return Step_Next;
        int next = openAtRetry(m_cur.m_fd, name.c_str(), c_dirFlags);
        if (next < 0 && (errno == ELOOP || errno == ENOTDIR) && isProcFolder(m_cur.m_fd))
            next = openAtRetry(m_cur.m_fd, name.c_str(), c_dirFlags & ~O_NOFOLLOW);
        if (next >= 0)
        {
            m_cur = Folder(next, name == ".." ? parentPath(m_cur.m_path) : joinPath(m_cur.m_path, name));
            return Step_Next;
        }
        // A link is refused by O_NOFOLLOW (ELOOP, or ENOTDIR with O_PATH).
        if ((errno == ELOOP || errno == ENOTDIR) && followLink(name, false))
            return Step_Next;
        return Step_Failed;
    }

    // Where the folders of text hold no link at all, one openat2 with RESOLVE_NO_SYMLINKS reaches the last of them;
    // the rest of the walk is then the final name alone. False (nothing changed) where that cannot be had: a link on
    // the way, an older kernel, an error the walk step by step reports as it should.
    bool fastWalk(const std::string& text, bool toParent)
    {
#ifdef SYS_openat2
        size_t slash = text.rfind('/');
        std::string dir = toParent ? (slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash)) : text;
        std::string last = (toParent && slash != std::string::npos) ? text.substr(slash + 1) : toParent ? text : "";
        if (toParent && (last.empty() || last == "." || last == ".."))
            return false;
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        int fd;
        do
            fd = (int)::syscall(SYS_openat2, m_cur.m_fd, dir.c_str(), &how, sizeof(how));
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return false;
        std::string path = (dir[0] == '/') ? dir : joinPath(m_cur.m_path, dir);
        m_cur = Folder(fd, path);
        if (toParent)
            m_todo.push_back(last);
        return true;
#else
        (void)text;
        (void)toParent;
        return false;
#endif
    }

    bool restart(bool atRoot)
    {
        int fd = openAtRetry(AT_FDCWD, atRoot ? "/" : ".", c_dirFlags);
        if (fd < 0)
            return false;
        m_cur = Folder(fd, atRoot ? "/" : ".");
        return true;
    }

    // The link at name in the held folder: checked, read and put in front of what is left. isFinal: the link is
    // the final name, so anything but a link there now is no error of the walk (EAGAIN: judge the name again).
    bool followLink(const std::string& name, bool isFinal)
    {
        int fd = openAtRetry(m_cur.m_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st;
        if (::fstat(fd, &st) != 0)
        {
            closeKeepingErrno(fd);
            return false;
        }
        // Counted before anything else: a name that keeps changing under the walk cannot keep it going either.
        if (++m_links > c_maxPathLinks)
        {
            ::close(fd);
            errno = ELOOP;
            return false;
        }
        if (!S_ISLNK(st.st_mode))
        {
            ::close(fd);
            errno = isFinal ? EAGAIN : ENOTDIR; // the name changed under the walk
            return false;
        }
        if (!mayFollowLink(m_cur.m_fd, st))
        {
            ::close(fd);
            errno = EACCES;
            return false;
        }
        char buf[4096];
        ssize_t n = ::readlinkat(fd, "", buf, sizeof(buf));
        closeKeepingErrno(fd);
        if (n < 0)
            return false;
        if (n == 0 || n >= (ssize_t)sizeof(buf))
        {
            errno = (n == 0) ? ENOENT : ENAMETOOLONG;
            return false;
        }
        std::string text(buf, (size_t)n);
        if (text[0] == '/' && !restart(true))
            return false;
        splitInto(text, m_todo);
        return true;
    }

private:
    Folder                  m_cur;
    std::deque<std::string> m_todo;
    S32                     m_links = 0;
    Folder                  m_result;           // what a finished walk gives
};

//------------------------------------------------------------------------

Folder::~Folder(void)
{
    if (m_fd >= 0)
        closeKeepingErrno(m_fd);
}

Folder::Folder(Folder&& other) noexcept
:   m_fd(other.m_fd),
    m_path(std::move(other.m_path))
{
    other.m_fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept
{
    if (this != &other)
    {
        if (m_fd >= 0)
            closeKeepingErrno(m_fd);
        m_fd = other.m_fd;
        m_path = std::move(other.m_path);
        other.m_fd = -1;
    }
    return *this;
}

std::string Folder::pathOf(const std::string& name) const
{
    return joinPath(m_path, name);
}

Folder Folder::openParent(const char* path, U32 flags, std::string& leaf)
{
    return FolderWalk::run(Folder(), path, true, flags, &leaf);
}

Folder Folder::open(const char* path)
{
    return FolderWalk::run(Folder(), path, false, 0, nullptr);
}

Folder Folder::openSub(const char* name) const
{
    if (m_fd < 0)
    {
        errno = EBADF;
        return Folder();
    }
    if (name && (name[0] == '/' || std::string(name).find('/') != std::string::npos))
    {
        errno = EINVAL; // one name inside this folder, not a path
        return Folder();
    }
    int dup = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0)
        return Folder();
    return FolderWalk::run(Folder(dup, m_path), name, false, 0, nullptr);
}

bool Folder::getInfo(FileInfo& info) const
{
    return getOpenFileInfo(m_fd, info);
}

bool Folder::getInfo(const char* name, FileInfo& info) const
{
    struct stat st;
    if (::fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    {
        info = FileInfo();
        return false;
    }
    fileInfoFromStat(st, info);
    return true;
}

bool Folder::mayTakeOver(const FileInfo& info) const
{
    return mayTakeOverIn(m_fd, info.isRegular || info.isFifo, info.owner, info.links);
}

int Folder::openForWrite(const char* name, int mode, bool direct, S64& size, FileInfo* info) const
{
    size = 0;
    if (mode != 1 && mode != 2)
    {
        errno = EINVAL;
        return -1;
    }
    int base = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (direct ? O_DIRECT : 0);
    // The rules are judged on what was opened: an existing file is opened without O_CREAT or O_TRUNC first, so
    // nothing is emptied before it has passed them; a new one is made with O_EXCL so that nothing can take its place.
    for (S32 attempt = 0; attempt < 100; attempt++)
    {
        int fd = openAtRetry(m_fd, name, base | O_NONBLOCK);
        if (fd < 0 && errno == ELOOP && isProcFolder(m_fd))
            fd = openAtRetry(m_fd, name, (base & ~O_NOFOLLOW) | O_NONBLOCK);
        bool made = false;
        if (fd < 0 && errno == ENOENT)
        {
            fd = openAtRetry(m_fd, name, base | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST)
                continue; // made by someone else meanwhile: judged as an existing file
            made = true;
        }
        if (fd < 0)
            return -1;
        // What cannot be judged is not taken over.
        struct stat st;
        if (::fstat(fd, &st) != 0 || (!made && !mayTakeOverIn(m_fd, S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode), (S64)st.st_uid, (S64)st.st_nlink)))
        {
            closeKeepingErrno(fd);
            errno = EACCES;
            return -1;
        }
        int fl = ::fcntl(fd, F_GETFL);
        if (fl == -1 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
            (mode == 1 && !made && S_ISREG(st.st_mode) && st.st_size != 0 && ::ftruncate(fd, 0) != 0))
        {
            closeKeepingErrno(fd);
            return -1;
        }
        if (mode == 1)
            st.st_size = 0;
        if (info)
            fileInfoFromStat(st, *info);
        size = S_ISREG(st.st_mode) ? (S64)st.st_size : 0;
        return fd;
    }
    errno = EEXIST;
    return -1;
}

int Folder::createFile(const char* name, U32 mode) const
{
    return openAtRetry(m_fd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, (mode_t)mode);
}

Folder Folder::makeFolder(const char* name, U32 mode) const
{
    if (::mkdirat(m_fd, name, (mode_t)mode) != 0)
        return Folder();
    int fd = openAtRetry(m_fd, name, c_dirFlags);
    if (fd < 0)
    {
        // Never left behind (out of descriptors, say): only an empty folder can be removed so.
        int saved = errno;
        ::unlinkat(m_fd, name, AT_REMOVEDIR);
        errno = saved;
        return Folder();
    }
    struct stat st;
    bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 0777 & ~mode) == 0;
    // A umask that takes the owner's own rights (0177, 0200) would make a folder the user cannot enter or fill: the
    // owner's bits of mode are put back, through /proc where it is (the held folder itself), else by its name here.
    mode_t lost = ours ? (mode & 0700 & ~st.st_mode) : 0;
    if (lost != 0)
    {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        mode_t want = (st.st_mode & 0777) | lost;
        if (::chmod(self.c_str(), want) != 0)
            ::fchmodat(m_fd, name, want, 0);
        ours = ::fstat(fd, &st) == 0 && (st.st_mode & 0700) == (mode & 0700);
    }
    if (!ours)
    {
        closeKeepingErrno(fd);
        errno = EACCES;
        return Folder();
    }
    return Folder(fd, joinPath(m_path, name));
}

Folder Folder::reopenMadeFolder(const char* name, const FileInfo& made, U32 mode) const
{
    int fd = openAtRetry(m_fd, name, c_dirFlags);
    if (fd < 0)
        return Folder();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || (U64)st.st_dev != made.device || (U64)st.st_ino != made.inode ||
        st.st_uid != ::geteuid() || (st.st_mode & 0777 & ~mode) != 0)
    {
        closeKeepingErrno(fd);
        errno = EACCES;
        return Folder();
    }
    return Folder(fd, joinPath(m_path, name));
}

bool Folder::rename(const char* from, const Folder& to, const char* toName) const
{
    return ::renameat(m_fd, from, to.m_fd, toName) == 0;
}

bool Folder::removeFile(const char* name) const
{
    return ::unlinkat(m_fd, name, 0) == 0;
}

bool Folder::removeFolder(const char* name) const
{
    return ::unlinkat(m_fd, name, AT_REMOVEDIR) == 0;
}

bool Folder::listNames(std::vector<std::string>& names) const
{
    names.clear();
    int fd = openAtRetry(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir)
    {
        closeKeepingErrno(fd);
        return false;
    }
    while (struct dirent* e = ::readdir(dir))
    {
        std::string n(e->d_name);
        if (n != "." && n != "..")
            names.push_back(n);
    }
    ::closedir(dir);
    return true;
}

int Folder::lockFile(const char* name, S32 timeoutMs) const
{
    // O_NONBLOCK: a pipe at the name must not stall the open; it is refused right after.
    int fd = openAtRetry(m_fd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        closeKeepingErrno(fd);
        return -1;
    }
    // Another user's lock file could be held by them for ever; a pipe or device there is no lock at all.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    {
        ::close(fd);
        errno = S_ISREG(st.st_mode) ? EPERM : EINVAL;
        return -1;
    }
    if (!flockWithin(fd, timeoutMs))
    {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

void Folder::unlock(int lockFd)
{
    if (lockFd >= 0)
        closeKeepingErrno(lockFd); // closing the last descriptor of the open file releases the flock
}

int openAtRetry(int dir, const char* name, int flags, unsigned mode)
{
    int fd;
    do
        fd = ::openat(dir, name, flags, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

void closeKeepingErrno(int fd)
{
    if (fd < 0)
        return;
    int saved = errno;
    ::close(fd);
    errno = saved;
}

std::string randomLetters(size_t count)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::string s;
    U64 bits = 0;
    for (size_t i = 0; i < count; i++)
    {
        if (i % 8 == 0)
            bits = ((U64)device() << 32) | (U64)device();
        s += letters[(bits & 0xFF) % (sizeof(letters) - 1)];
        bits >>= 8;
    }
    return s;
}

bool flockWithin(int fd, S32 timeoutMs)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    for (;;)
    {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= until)
        {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool getOpenFileInfo(int fd, FileInfo& info)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
    {
        info = FileInfo();
        return false;
    }
    fileInfoFromStat(st, info);
    return true;
}

} // namespace platform
} // namespace FW
