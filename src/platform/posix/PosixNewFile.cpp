// platform/posix/PosixNewFile.cpp: O_TMPFILE and linkat (through /proc/self/fd or AT_EMPTY_PATH), the locked private
// folder where the file system refuses them with its clean-up of dead saves, and the per-user lock of group saves.
#include "platform/NewFile.hpp"
#include "platform/posix/PosixFiles.hpp"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FW
{
namespace platform
{

namespace
{

const char* const   c_marker        = ".fwsave.";
const char* const   c_besideMarker  = ".fwsave";
const size_t        c_tokenLength   = 12;
// Room for the marker and the letters within the 255 bytes of a name.
const size_t        c_maxStemLength = 224;

std::atomic<bool>   s_stagingForced{false};
std::atomic<S32>    s_waitingFds{0};        // descriptors that kept files hold

// The private folders of this process's saves (device, inode): live whether or not their lock is still held.
std::mutex                          s_liveLock;
std::set<std::pair<U64, U64>>       s_liveStages;

S32 waitingBudget(void)
{
    struct rlimit limit;
    S64 budget = (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) ? (S64)limit.rlim_cur / 4 : 256;
    return (S32)(budget < 16 ? 16 : budget > 4096 ? 4096 : budget);
}

bool takeFromBudget(void)
{
    S32 budget = waitingBudget();
    for (S32 held = s_waitingFds.load(); held < budget; )
        if (s_waitingFds.compare_exchange_weak(held, held + 1))
            return true;
    return false;
}

std::string procPathOf(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

// Whether a nameless file can be named later: /proc shows it as the file itself.
bool canBeNamed(int fd)
{
    struct stat viaProc, held;
    return ::stat(procPathOf(fd).c_str(), &viaProc) == 0 && ::fstat(fd, &held) == 0 &&
           viaProc.st_dev == held.st_dev && viaProc.st_ino == held.st_ino;
}

// Gives the nameless file open at fd the name in dir; EEXIST when something has it.
bool linkNameless(int fd, int dirFd, const char* name)
{
    if (::linkat(AT_FDCWD, procPathOf(fd).c_str(), dirFd, name, AT_SYMLINK_FOLLOW) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    // /proc gone since the file was made: a process that may (CAP_DAC_READ_SEARCH) names it without.
    return ::linkat(fd, "", dirFd, name, AT_EMPTY_PATH) == 0;
}

bool isToken(const std::string& s)
{
    if (s.size() != c_tokenLength)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

// What a save killed between naming its file beside the final name and the rename left at name: a regular file of
// this user's with no other name, whose lock (every nameless file is locked from its making) is free. Anyone who
// could have put another file of this user's under that name could have removed it as well.
bool removeDeadBeside(const Folder& dir, const std::string& name)
{
    FileInfo at, held;
    if (!dir.getInfo(name.c_str(), at) || !at.isRegular || at.owner != (S64)::geteuid() || at.links != 1)
        return false;
    int fd = openAtRetry(dir.getFd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        fd = openAtRetry(dir.getFd(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool dead = getOpenFileInfo(fd, held) && held.device == at.device && held.inode == at.inode &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    bool removed = dead && dir.removeFile(name.c_str());
    ::close(fd);
    return removed;
}

bool isLiveHere(const FileInfo& info)
{
    std::lock_guard<std::mutex> guard(s_liveLock);
    return s_liveStages.count({ info.device, info.inode }) != 0;
}

// The private folders of dead saves of stem in dir go; the name is only where to look, never the proof.
void removeDeadStagesOf(const Folder& dir, const std::string& stem)
{
    std::vector<std::string> names;
    const std::string prefix = stem + c_marker;
    if (!dir.listNames(names))
        return;
    S64 user = (S64)::geteuid();
    for (const std::string& name : names)
    {
        if (name.compare(0, prefix.size(), prefix) != 0 || !isToken(name.substr(prefix.size())))
            continue;
        const std::string token = name.substr(prefix.size());
        FileInfo at, held, inside;
        if (!dir.getInfo(name.c_str(), at) || !at.isDirectory || at.owner != user || at.mode != 0700 || isLiveHere(at))
            continue;
        Folder stage = dir.openSub(name.c_str());
        if (!stage.getInfo(held) || held.device != at.device || held.inode != at.inode)
            continue;
        int fd = openAtRetry(stage.getFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::vector<std::string> content;
        // A lock that is free: the save that held it has ended, in whatever pid namespace or host it ran.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && stage.listNames(content) && content.size() == 1 && content[0] == token &&
            stage.getInfo(token.c_str(), inside) && inside.isRegular && inside.owner == user && inside.links == 1 &&
            stage.removeFile(token.c_str()))
            dir.removeFolder(name.c_str());
        ::close(fd);
    }
}

} // namespace

//------------------------------------------------------------------------

NewFile::~NewFile(void)
{
    release();
}

void NewFile::setStagingForced(bool forced)
{
    s_stagingForced = forced;
}

bool NewFile::create(const Folder& dir, const std::string& leaf)
{
    FW_ASSERT(m_fd < 0 && m_lockFd < 0 && m_stageName.empty() && "NewFile::create on a file already started");
    m_stem = leaf.substr(0, c_maxStemLength);
    if (!s_stagingForced)
    {
        // Locked while it lives (no one else can reach it yet to contend), so that a name a kill leaves shows it dead.
        int fd = openAtRetry(dir.getFd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 && canBeNamed(fd) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        {
            m_fd = fd;
            m_nameless = true;
            return true;
        }
        if (fd >= 0)
            ::close(fd);
        // Refused for the folder itself (no right to write, a read-only disk, no room) is the file's error too; only a
        // file system without nameless files, or no way to name one, takes the private folder.
        else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return false;
    }
    return createStaged(dir);
}

bool NewFile::createStaged(const Folder& dir)
{
    removeDeadStagesOf(dir, m_stem);
    // Random letters: nothing planted under a name we would take can stop the save (EEXIST only draws again).
    Folder stage;
    for (S32 attempt = 0; attempt < 100 && !stage.isOpen(); attempt++)
    {
        m_token = randomLetters(c_tokenLength);
        m_stageName = m_stem + c_marker + m_token;
        stage = dir.makeFolder(m_stageName.c_str(), 0700);
        if (!stage.isOpen() && errno != EEXIST)
            break;
    }
    if (stage.isOpen() && stage.getInfo(m_stageInfo))
    {
        {
            std::lock_guard<std::mutex> guard(s_liveLock);
            s_liveStages.insert({ m_stageInfo.device, m_stageInfo.inode });
            m_registered = true;
        }
        // Locked before the file is made: a clean-up that finds the file finds the lock held. One that looks at the
        // folder while it is still empty holds the lock for a moment only (no one else may open the folder).
        m_lockFd = openAtRetry(stage.getFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_lockFd >= 0 && flockWithin(m_lockFd, 1000))
            m_fd = stage.createFile(m_token.c_str(), 0666);
    }
    if (m_fd >= 0)
        return true;
    // Removed through what is still open: out of descriptors, nothing is left either.
    int saved = errno;
    if (stage.isOpen())
    {
        ::unlinkat(stage.getFd(), m_token.c_str(), 0);
        if (m_stageInfo.inode != 0)
            removeStage(dir);
        else
            dir.removeFolder(m_stageName.c_str());  // made, but not even examined: empty
    }
    m_stageName.clear();
    release();
    errno = saved;
    return false;
}

std::string NewFile::getStagePath(const Folder& dir) const
{
    return m_stageName.empty() ? std::string() : dir.pathOf(m_stageName);
}

bool NewFile::keep(const Folder& dir)
{
    if (m_nameless)
    {
        if (m_fd < 0 || m_counted)
            return true;
        if (takeFromBudget())
        {
            m_counted = true;
            return true;
        }
        // Without its descriptor the file's lock goes too: a random name, which no other save takes for a dead one's.
        if (!linkBeside(dir, false))
            return false;
        ::close(m_fd);
        m_fd = -1;
        return true;
    }
    // Staged: from now on the file is reached by its name inside the private folder.
    if (m_fd >= 0)
    {
        ::close(m_fd);
        m_fd = -1;
    }
    if (m_lockFd >= 0 && !m_counted)
    {
        if (takeFromBudget())
            m_counted = true;
        else
        {
            ::close(m_lockFd);
            m_lockFd = -1;
        }
    }
    return true;
}

bool NewFile::place(const Folder& dir, const std::string& leaf, bool asNewName)
{
    if (m_nameless && m_fd >= 0)
    {
        if (asNewName && linkNameless(m_fd, dir.getFd(), leaf.c_str()))
        {
            release();
            return true;
        }
        if (asNewName && errno != EEXIST)
            return false;
        // Linked beside the name first: only a rename replaces a file whole.
        if (!linkBeside(dir, true))
            return false;
    }
    if (m_nameless)
    {
        if (!dir.rename(m_stageName.c_str(), dir, leaf.c_str()))
            return false;
        m_stageName.clear();
        release();
        return true;
    }
    // Staged: the private folder must still have its name, as made; its file goes out of it.
    FileInfo now;
    if (m_stageName.empty() || !dir.getInfo(m_stageName.c_str(), now) || now.device != m_stageInfo.device ||
        now.inode != m_stageInfo.inode)
    {
        errno = m_stageName.empty() ? EBADF : EACCES;
        return false;
    }
    Folder reopened;
    int inside = m_lockFd;
    if (inside < 0)
    {
        reopened = dir.reopenMadeFolder(m_stageName.c_str(), m_stageInfo, 0700);
        if (!reopened.isOpen())
            return false;
        inside = reopened.getFd();
    }
    if (::renameat(inside, m_token.c_str(), dir.getFd(), leaf.c_str()) != 0)
        return false;
    removeStage(dir);
    release();
    return true;
}

void NewFile::drop(const Folder& dir)
{
    if (m_nameless && !m_stageName.empty())
    {
        // The name keep() gave the file, when it is still that file.
        FileInfo now;
        if (dir.getInfo(m_stageName.c_str(), now) && now.device == m_stageInfo.device && now.inode == m_stageInfo.inode)
            dir.removeFile(m_stageName.c_str());
        m_stageName.clear();
    }
    else if (!m_nameless && !m_stageName.empty())
    {
        // Through the held folder where there is one: a save at the descriptor limit leaves nothing either.
        Folder reopened;
        int inside = m_lockFd;
        if (inside < 0)
        {
            reopened = dir.reopenMadeFolder(m_stageName.c_str(), m_stageInfo, 0700);
            inside = reopened.isOpen() ? reopened.getFd() : -1;
        }
        if (inside >= 0)
        {
            ::unlinkat(inside, m_token.c_str(), 0);
            removeStage(dir);
        }
        m_stageName.clear();
    }
    release();
}

bool NewFile::linkBeside(const Folder& dir, bool fixedFirst)
{
    if (!getOpenFileInfo(m_fd, m_stageInfo))
        return false;
    // "<leaf>.fwsave" first: a kill between the link and the rename leaves that name, which the next save of the
    // same file finds without reading the folder, and takes away once its lock shows the save gone.
    std::string fixed = m_stem + c_besideMarker;
    if (fixedFirst)
    {
        bool linked = linkNameless(m_fd, dir.getFd(), fixed.c_str());
        if (!linked && errno != EEXIST)
            return false;
        if (!linked && removeDeadBeside(dir, fixed))
            linked = linkNameless(m_fd, dir.getFd(), fixed.c_str());
        if (linked)
        {
            m_stageName = fixed;
            return true;
        }
    }
    // Held by a live save of the same file, or by something else: a random name then.
    for (S32 attempt = 0; attempt < 100; attempt++)
    {
        std::string name = fixed + "." + randomLetters(c_tokenLength);
        if (linkNameless(m_fd, dir.getFd(), name.c_str()))
        {
            m_stageName = name;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

void NewFile::removeStage(const Folder& dir)
{
    FileInfo now;
    if (dir.getInfo(m_stageName.c_str(), now) && now.device == m_stageInfo.device && now.inode == m_stageInfo.inode)
        dir.removeFolder(m_stageName.c_str());
    m_stageName.clear();
}

void NewFile::release(void)
{
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_fd = m_lockFd = -1;
    if (m_counted)
        s_waitingFds--;
    m_counted = false;
    if (m_registered)
    {
        std::lock_guard<std::mutex> guard(s_liveLock);
        s_liveStages.erase({ m_stageInfo.device, m_stageInfo.inode });
    }
    m_registered = false;
}

//------------------------------------------------------------------------

namespace
{

std::mutex s_savesMutex;

bool isPrivateFolder(const Folder& f)
{
    FileInfo info;
    return f.getInfo(info) && info.isDirectory && info.owner == (S64)::geteuid() && (info.mode & 077) == 0;
}

// A folder that only this user can enter, for the lock of group saves; closed when there is none.
Folder savesLockFolder(void)
{
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/')
    {
        Folder f = Folder::open(runtime);
        if (isPrivateFolder(f))
            return f;
    }
    Folder tmp = Folder::open("/tmp");
    std::string name = "fw-saves-" + std::to_string((unsigned long)::geteuid());
    FileInfo at;
    if (!tmp.isOpen())
        return Folder();
    if (!tmp.getInfo(name.c_str(), at))
        return tmp.makeFolder(name.c_str(), 0700);     // fails, and the next look judges it, when made meanwhile
    if (!at.isDirectory)
        return Folder();
    Folder f = tmp.openSub(name.c_str());
    FileInfo held;
    return (isPrivateFolder(f) && f.getInfo(held) && held.device == at.device && held.inode == at.inode) ? std::move(f) : Folder();
}

} // namespace

int lockSaves(S32 timeoutMs)
{
    s_savesMutex.lock();
    Folder folder = savesLockFolder();
    return folder.isOpen() ? folder.lockFile("fw-saves.lock", timeoutMs) : -1;
}

void unlockSaves(int handle)
{
    Folder::unlock(handle);
    s_savesMutex.unlock();
}

} // namespace platform
} // namespace FW

