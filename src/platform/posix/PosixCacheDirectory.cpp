// platform/posix/PosixCacheDirectory.cpp: held cache and scratch folders (openat, symlinkat, fstat), their files saved the
// one way of platform/NewFile.hpp, their lock files, executable checks.
#include "platform/CacheDirectory.hpp"
#include "base/Error.hpp"
#include "platform/FileSystem.hpp"
#include "platform/NewFile.hpp"
#include "platform/posix/PosixFiles.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FW
{
namespace platform
{

namespace
{

// Ours: a regular file of this user that neither group nor others may write. False with errno set.
bool isOwnClosedFile(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
    {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return false;
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        errno = EPERM;
        return false;
    }
    return true;
}

// Opens name in the folder for reading and judges what was opened; -1 with errno set.
int openOwn(const Folder& folder, const char* name, int flags, struct stat& st)
{
    // O_NONBLOCK: a pipe at the name must not stall the open; it is refused right after.
    int fd = openAtRetry(folder.getFd(), name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (fstat(fd, &st) != 0 || !isOwnClosedFile(st) || fcntl(fd, F_SETFL, flags & O_APPEND) != 0)
    {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

const size_t c_randomLength = 6;

// Whether no other user can rename or change a folder on the absolute path real, walked from "/" without following
// any link, and whether it ends at the folder held by fd.
bool isTrustedRealPath(const std::string& real, int fd)
{
    if (real.empty() || real[0] != '/')
        return false;
    int cur = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t pos = 1; cur >= 0; )
    {
        struct stat st;
        bool safe = fstat(cur, &st) == 0 && (st.st_uid == geteuid() || st.st_uid == 0) &&
                    ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
        if (!safe)
            break;
        size_t end = real.find('/', pos);
        std::string part = real.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (part.empty())
        {
            struct stat held;
            bool same = fstat(fd, &held) == 0 && held.st_dev == st.st_dev && held.st_ino == st.st_ino;
            close(cur);
            return same;
        }
        int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(cur);
        cur = next;
        pos = (end == std::string::npos) ? real.size() : end + 1;
    }
    if (cur >= 0)
        close(cur);
    return false;
}

// The absolute path of the folder held by fd, with no link in it.
std::string realPathOf(int fd, const String& given)
{
    char link[64], buf[4096];
    snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof(buf));
    // Without /proc the given path stands in; the check of every folder on it proves it has no link.
    return (n > 0 && n < (ssize_t)sizeof(buf)) ? std::string(buf, (size_t)n) : std::string(given.getPtr());
}

// Removes what is in the folder, links themselves and folders that nvcc may have made.
void removeContents(int dirFd)
{
    int fd = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::vector<std::string> names;
    {
        int rd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        if (rd < 0)
            return;
        DIR* dir = fdopendir(rd);
        if (!dir)
        {
            close(rd);
            return;
        }
        while (struct dirent* e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
    }
    for (const std::string& n : names)
    {
        if (unlinkat(dirFd, n.c_str(), 0) == 0 || errno != EISDIR)
            continue;
        int sub = openat(dirFd, n.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0)
        {
            removeContents(sub);
            close(sub);
        }
        unlinkat(dirFd, n.c_str(), AT_REMOVEDIR);
    }
}

// The path without the trailing "/" and "/." that name the same directory.
std::string withoutTrailingSelf(const char* path)
{
    std::string text(path);
    for (;;)
    {
        if (text.size() > 1 && text.back() == '/')
            text.pop_back();
        else if (text.size() > 2 && text.compare(text.size() - 2, 2, "/.") == 0)
            text.resize(text.size() - 2);
        else
            return text;
    }
}

// The directory named leaf in parent, made (0700) when it is missing; a link or a file at that name is refused, and
// so is a directory swapped for another between its check and its opening. Not open, with reason set, on failure.
Folder openOrMakeSub(const Folder& parent, const std::string& leaf, String& reason)
{
    Folder dir;
    FileInfo at;
    bool exists = parent.getInfo(leaf.c_str(), at);
    if (!exists && errno == ENOENT)
    {
        dir = parent.makeFolder(leaf.c_str(), 0700);
        // Made by another of our processes in between: judged as it is below.
        if (!dir.isOpen() && errno == EEXIST)
            exists = parent.getInfo(leaf.c_str(), at);
        else if (!dir.isOpen())
        {
            reason = strerror(errno);
            return dir;
        }
    }
    if (!dir.isOpen() && exists && at.isDirectory)
    {
        dir = parent.openSub(leaf.c_str());
        // What was opened must be what has the name now, not a link swapped in meanwhile.
        FileInfo now, held;
        if (dir.isOpen() && (!dir.getInfo(held) || !parent.getInfo(leaf.c_str(), now) || now.isLink ||
                             now.device != held.device || now.inode != held.inode))
            dir = Folder();
    }
    if (!dir.isOpen())
        reason = at.isLink ? "it is a symbolic link, which could send the compiler's files elsewhere"
               : (exists && !at.isDirectory) ? "a file that is not a directory has that name"
               : strerror(errno);
    return dir;
}

// Whether the held directory is this user's and closed to the writes of group and others; reason set when not.
bool isOwnClosedFolder(const Folder& dir, String& reason)
{
    FileInfo info;
    if (!dir.getInfo(info))
    {
        reason = strerror(errno);
        return false;
    }
    if ((info.mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        reason = "other users can write to it, and could change what is compiled";
        return false;
    }
    if (info.owner != (S64)geteuid())
    {
        reason = "it belongs to another user, who could change what is compiled";
        return false;
    }
    return true;
}

} // namespace

//------------------------------------------------------------------------

CacheFolder::~CacheFolder(void)
{
    if (!m_parent.isOpen() || !m_folder.isOpen())
        return;
    removeContents(m_folder.getFd());
    m_parent.removeFolder(m_name.c_str());
}

CacheFolder::CacheFolder(CacheFolder&& other) noexcept
{
    *this = std::move(other);
}

CacheFolder& CacheFolder::operator=(CacheFolder&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_parent.isOpen() && m_folder.isOpen())
    {
        removeContents(m_folder.getFd());
        m_parent.removeFolder(m_name.c_str());
    }
    m_folder = std::move(other.m_folder);
    m_parent = std::move(other.m_parent);
    m_name = std::move(other.m_name);
    m_path = std::move(other.m_path);
    other.m_name.clear();
    return *this;
}

bool CacheFolder::openCache(const String& path, String& reason)
{
    m_path = path;
    std::string text = withoutTrailingSelf(path.getPtr());
    size_t slash = text.rfind('/');
    std::string last = (slash == std::string::npos) ? text : text.substr(slash + 1);

    Folder dir;
    if (text.empty() || last == "." || last == ".." || text == "/")
        dir = Folder::open(text.empty() ? "" : text.c_str()); // no link can have such a name
    else
    {
        std::string leaf;
        Folder parent = Folder::openParent(text.c_str(), 0, leaf);
        if (!parent.isOpen())
        {
            reason = strerror(errno);
            return false;
        }
        dir = openOrMakeSub(parent, leaf, reason);
        if (!dir.isOpen())
            return false;
    }
    if (!dir.isOpen())
    {
        reason = strerror(errno);
        return false;
    }
    if (!isOwnClosedFolder(dir, reason))
        return false;
    m_folder = std::move(dir);
    return true;
}

bool CacheFolder::makeUnique(const String& base, const char* prefix)
{
    Folder parent = Folder::open(base.getPtr());
    std::string real = parent.isOpen() ? realPathOf(parent.getFd(), base) : std::string();
    if (!parent.isOpen() || !isTrustedRealPath(real, parent.getFd()))
    {
        errno = EPERM;
        return false;
    }
    for (int attempt = 0; attempt < 100; attempt++)
    {
        std::string name = prefix + randomLetters(c_randomLength);
        Folder made = parent.makeFolder(name.c_str(), 0700);
        if (!made.isOpen() && errno == EEXIST)
            continue;
        if (!made.isOpen())
            return false;
        m_folder = std::move(made);
        m_parent = std::move(parent);
        m_name = name;
        m_path = String(((real == "/") ? "/" + name : real + "/" + name).c_str());
        return true;
    }
    errno = EEXIST;
    return false;
}

String CacheFolder::pathOf(const char* name) const
{
    return (m_path.endsWith("/") ? m_path : m_path + "/") + name;
}

S64 CacheFolder::getOwnFileSize(const char* name) const
{
    struct stat st;
    int fd = openOwn(m_folder, name, O_RDONLY, st);
    if (fd < 0)
        return -1;
    close(fd);
    return st.st_size;
}

S64 CacheFolder::readOwnFile(const char* name, Array<U8>& data, S64 maxSize) const
{
    FW_ASSERT(maxSize >= 0 && maxSize <= 0x7fffffff && "CacheFolder::readOwnFile reads into an Array: maxSize must fit an S32");
    data.clear();
    struct stat st;
    int fd = openOwn(m_folder, name, O_RDONLY, st);
    if (fd < 0)
        return -1;
    S64 want = (st.st_size < maxSize) ? st.st_size : maxSize;
    // A block the caller reserved is used as it is, so that it can leave room for more.
    if (data.getCapacity() < want)
        data.setCapacity((S32)want);
    data.resize((S32)want);
    S64 got = fileReadAt(fd, data.getPtr(), want, 0);
    closeKeepingErrno(fd);
    if (got < 0)
    {
        data.clear();
        return -1;
    }
    // A file that shrank meanwhile gives what it still holds.
    data.resize((S32)got);
    return (got < want) ? got : st.st_size;
}

bool CacheFolder::replaceFile(const char* name, const void* data, S64 size) const
{
    // The one way of the saves: a file with no name until it is whole, and never through a link at name.
    NewFile file;
    FileInfo old;
    bool isNewName = !m_folder.getInfo(name, old);
    if (!file.create(m_folder, name))
        return false;
    bool ok = (size <= 0 || fileWriteAt(file.getFd(), data, size, 0) == size) && fileSync(file.getFd()) &&
              fchmod(file.getFd(), (mode_t)(getNewFileMode() & 0644)) == 0 && file.keep(m_folder) &&
              file.place(m_folder, name, isNewName);
    if (!ok)
    {
        int err = errno;
        file.drop(m_folder);
        errno = err;
    }
    return ok;
}

int CacheFolder::openForAppend(const char* name) const
{
    struct stat st;
    return openOwn(m_folder, name, O_WRONLY | O_APPEND, st);
}

bool CacheFolder::makeLink(const char* name, const String& target) const
{
    return symlinkat(target.getPtr(), m_folder.getFd(), name) == 0;
}

int CacheFolder::lock(const char* name, S32 timeoutMs) const
{
    int fd = m_folder.lockFile(name, timeoutMs);
    if (fd >= 0)
        return fd;
    String path = pathOf(name);
    if (errno == EPERM)
        setError("Cannot lock '%s': it belongs to another user, who could hold it for ever!", path.getPtr());
    else if (errno == EINVAL)
        setError("Cannot lock '%s': it is not a regular file!", path.getPtr());
    else if (errno == ETIMEDOUT)
        setError("Cannot lock '%s': another compile still holds it after %g seconds!", path.getPtr(), timeoutMs / 1000.0);
    else
        setError("Cannot lock '%s': %s", path.getPtr(), strerror(errno));
    return -1;
}

void CacheFolder::unlock(int fd)
{
    Folder::unlock(fd);
}

//------------------------------------------------------------------------

bool isExecutableFile(const String& path)
{
    struct stat st;
    return !path.isEmpty() && stat(path.getPtr(), &st) == 0 && S_ISREG(st.st_mode) && access(path.getPtr(), X_OK) == 0;
}

} // namespace platform
} // namespace FW
