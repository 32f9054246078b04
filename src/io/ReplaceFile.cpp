// io/ReplaceFile.cpp: a private folder beside the target holding the new file, sync, mode, rename, all relative to the
// folder the walk reached; the removal of its own temporaries of dead saves; groups of files replaced together.
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"
#include "platform/FileSystem.hpp"
#include "platform/SafePath.hpp"
#include "platform/Spawn.hpp"   // for getProcessId, processExists

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace FW
{

namespace
{

// "<file>.fwsave.<pid>.<random>": a marker no other program writes, so that the clean-up can never take their files.
const char* const   c_marker        = ".fwsave.";
const size_t        c_randomLength  = 12;
// Room for the marker, a pid and the random part within the 255 bytes of a name.
const size_t        c_maxStemLength = 224;
const char          c_letters[]     = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string randomPart(void)
{
    std::random_device device;
    std::string s;
    U64 bits = 0;
    for (size_t i = 0; i < c_randomLength; i++)
    {
        if (i % 8 == 0)
            bits = ((U64)device() << 32) | (U64)device();
        s += c_letters[(bits & 0xFF) % (sizeof(c_letters) - 1)];
        bits >>= 8;
    }
    return s;
}

// The pid of a temporary of a save of stem, or -1 when leaf is no such name.
S64 tempPidOf(const std::string& leaf, const std::string& stem)
{
    const std::string prefix = stem + c_marker;
    if (leaf.compare(0, prefix.size(), prefix) != 0)
        return -1;
    size_t pos = prefix.size(), start = pos;
    S64 pid = 0;
    while (pos < leaf.size() && leaf[pos] >= '0' && leaf[pos] <= '9' && pos - start < 10)
        pid = pid * 10 + (leaf[pos++] - '0');
    if (pos == start || pid <= 0 || pid > 0x7FFFFFFF || pos >= leaf.size() || leaf[pos++] != '.')
        return -1;
    if (leaf.size() - pos != c_randomLength)
        return -1;
    for (; pos < leaf.size(); pos++)
    {
        char c = leaf[pos];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return -1;
    }
    return pid;
}

// The file inside a save's private folder.
const char* const   c_stagedName    = "new";
// How long a group's commit waits for another group's commit in the same folder: far longer than any of ours takes.
const S32           c_groupLockMs   = 10000;

// A save killed halfway leaves its private folder; the next save of the same file takes it away. Those of processes
// still running, this one included, may belong to a save in progress and stay; so does whatever another user made,
// or what holds anything but this user's regular files. (Older saves left a plain file of this user's: taken too.)
void removeStaleTempsOf(const platform::Folder& dir, const std::string& leaf)
{
    std::string stem = leaf.substr(0, c_maxStemLength);
    std::vector<std::string> names;
    if (stem.empty() || !dir.listNames(names))
        return;
    S64 self = platform::getProcessId();
    S64 user = platform::getEffectiveUserId();
    for (const std::string& name : names)
    {
        S64 pid = tempPidOf(name, stem);
        platform::FileInfo info;
        if (pid <= 0 || pid == self || platform::processExists((S32)pid) || !dir.getInfo(name.c_str(), info) || info.owner != user)
            continue;
        if (info.isRegular)
        {
            dir.removeFile(name.c_str());
            continue;
        }
        if (!info.isDirectory)
            continue;
        // The folder opened is the one judged: the same device and inode.
        platform::Folder stage = dir.openSub(name.c_str());
        platform::FileInfo held;
        std::vector<std::string> inside;
        if (!stage.getInfo(held) || held.device != info.device || held.inode != info.inode || !stage.listNames(inside))
            continue;
        for (const std::string& n : inside)
        {
            platform::FileInfo f;
            if (stage.getInfo(n.c_str(), f) && f.isRegular && f.owner == user)
                stage.removeFile(n.c_str());
        }
        dir.removeFolder(name.c_str()); // fails, and keeps it, when anything else is left inside
    }
}

} // namespace

//------------------------------------------------------------------------

// Between the calls a save holds at most the folder of its file (shared by a group's members in one folder) and,
// while it is written, the new file: a group of hundreds of files stays far within the descriptor limit. The private
// folder is opened again for the rename or the removal, and only when it is still the one made.
struct ReplaceFile::Place
{
    std::shared_ptr<const platform::Folder> dir;    // the folder of the file being replaced, as walked
    platform::FileInfo  dirInfo;    // what dir is: members in the same folder share one
    std::string         leaf;       // the file's name in dir
    std::string         stageName;  // the private folder in dir that holds the new file until the rename; empty when none
    platform::FileInfo  stageInfo;  // what it was when made

    platform::Folder    openStage   (void) const { return dir->reopenMadeFolder(stageName.c_str(), stageInfo, 0700); }
};

ReplaceFile::ReplaceFile(const String& name, bool followLinks)
:   m_name(name)
{
    if (name.isEmpty())
    {
        refuse();
        return;
    }

    auto place = std::make_unique<Place>();
    U32 flags = followLinks ? (platform::WalkFollowLast | platform::WalkKeepDangling) : 0;
    place->dir = std::make_shared<const platform::Folder>(platform::Folder::openParent(name.getPtr(), flags, place->leaf));
    if (!place->dir->isOpen() || !place->dir->getInfo(place->dirInfo))
    {
        refuse();
        return;
    }
    platform::FileInfo info;
    bool exists = place->dir->getInfo(place->leaf.c_str(), info);
    // Renaming over a directory, a pipe or a device would lose it; none of them is a file we may replace. Nor is a
    // file that another user planted where a plain open would refuse it.
    if (exists && ((!info.isRegular && !info.isLink) || !place->dir->mayTakeOver(info)))
    {
        refuse();
        return;
    }
    m_isNewName = !exists;
    // Only a file of this user's hands its rights on: another's mode or group would open the user's data to them.
    m_keepsMode = exists && info.isRegular && info.owner == platform::getEffectiveUserId();
    if (m_keepsMode)
    {
        m_mode = info.mode & 0777;
        m_group = info.group;
    }

    removeStaleTempsOf(*place->dir, place->leaf);

    // A random name: nothing planted under a name we would take can stop the save (EEXIST only draws again). The
    // file is made 0666 in a folder only we may enter: it gets what a plain create beside the old file would give
    // (the umask or the default ACL, which the folder inherits), and no one else can open it meanwhile.
    std::string prefix = place->leaf.substr(0, c_maxStemLength) + c_marker + std::to_string(platform::getProcessId()) + ".";
    platform::Folder stage;
    for (S32 attempt = 0; attempt < 100 && !stage.isOpen(); attempt++)
    {
        std::string stageName = prefix + randomPart();
        stage = place->dir->makeFolder(stageName.c_str(), 0700);
        if (stage.isOpen())
            place->stageName = stageName;
        else if (errno != EEXIST)
            break;
    }
    if (stage.isOpen() && stage.getInfo(place->stageInfo))
        m_fd = stage.createFile(c_stagedName, 0666);
    m_place = std::move(place);
    if (m_fd < 0)
    {
        abandon();
        refuse();
        return;
    }
    m_tempName = String(m_place->dir->pathOf(m_place->stageName).c_str());
}

ReplaceFile::~ReplaceFile(void)
{
    abandon();
}

void ReplaceFile::write(const void* data, S32 size)
{
    if (size <= 0)
        return;
    FW_ASSERT(!m_prepared && "ReplaceFile::write after prepare or commit");
    if (m_failed)
        return;
    if (platform::fileWriteAt(m_fd, data, size, m_offset) != size)
    {
        setError("WriteFile() failed on '%s'!", m_name.getPtr());
        m_failed = true;
        return;
    }
    m_offset += size;
}

void ReplaceFile::flush(void)
{
}

bool ReplaceFile::prepare(void)
{
    if (m_prepared)
        return true;
    if (!m_failed && !platform::fileSync(m_fd))
    {
        // Where the disk fills only when the data is placed, the sync is what reports it.
        setError("FlushFileBuffers() failed on '%s'!", m_name.getPtr());
        m_failed = true;
    }
    // A group that is not this user's to give leaves the file in the user's own group, whose members the old
    // file's group bits were never meant for: they are dropped.
    if (!m_failed && m_keepsMode)
    {
        U32 mode = m_mode;
        if (!platform::fileSetGroup(m_fd, m_group))
            mode &= ~070u;
        if (!platform::fileSetMode(m_fd, mode))
        {
            setError("Cannot set the permissions of '%s': %s", m_name.getPtr(), platform::fileErrorText());
            m_failed = true;
        }
    }
    closeTemp();
    if (m_failed)
    {
        abandon();
        return false;
    }
    m_prepared = true;
    return true;
}

bool ReplaceFile::commit(void)
{
    FW_ASSERT(!m_isMember && "ReplaceFile::commit on a member of a ReplaceFileGroup; commit the group");
    if (m_committed)
        return true;
    if (!prepare() || !renameOver())
    {
        abandon();
        return false;
    }
    return true;
}

void ReplaceFile::abandon(void)
{
    closeTemp();
    if (m_place && !m_place->stageName.empty())
    {
        // Whatever has the name now when it is no longer our folder is not ours to remove.
        platform::Folder stage = m_place->openStage();
        if (stage.isOpen())
        {
            stage.removeFile(c_stagedName);
            m_place->dir->removeFolder(m_place->stageName.c_str());
        }
        m_place->stageName.clear();
    }
    m_tempName.reset();
    if (!m_committed)
        m_failed = true;
}

bool ReplaceFile::writeAll(const String& name, const void* data, S64 size, bool followLinks)
{
    ReplaceFile file(name, followLinks);
    const U8* bytes = (const U8*)data;
    // S32 writes: a caller's block may exceed what one write takes.
    for (S64 done = 0; done < size && !file.hasFailed(); )
    {
        S64 chunk = size - done;
        if (chunk > 0x40000000)
            chunk = 0x40000000;
        file.write(bytes + done, (S32)chunk);
        done += chunk;
    }
    return file.commit();
}

bool ReplaceFile::refuse(void)
{
    setError("Cannot open file '%s' for create!", m_name.getPtr());
    m_failed = true;
    return false;
}

bool ReplaceFile::renameOver(void)
{
    FW_ASSERT(m_prepared && !m_committed && "ReplaceFile::renameOver before prepare");
    Place& p = *m_place;
    platform::Folder stage = p.openStage();
    if (!stage.isOpen() || !stage.rename(c_stagedName, *p.dir, p.leaf.c_str()))
    {
        setError("Cannot rename '%s' to '%s': %s", m_tempName.getPtr(), m_name.getPtr(), strerror(errno));
        m_failed = true;
        return false;
    }
    m_committed = true;
    p.dir->removeFolder(p.stageName.c_str());
    p.stageName.clear();
    m_tempName.reset();
    return true;
}

void ReplaceFile::lookAgain(void)
{
    platform::FileInfo info;
    if (m_place)
        m_isNewName = !m_place->dir->getInfo(m_place->leaf.c_str(), info);
}

void ReplaceFile::undoNewName(void)
{
    FW_ASSERT(m_committed && m_isNewName && "ReplaceFile::undoNewName of a file that replaced another");
    m_place->dir->removeFile(m_place->leaf.c_str());
    m_committed = false;
    m_failed = true;
}

void ReplaceFile::closeTemp(void)
{
    if (m_fd >= 0)
    {
        platform::fileClose(m_fd);
        m_fd = -1;
    }
}

//------------------------------------------------------------------------

ReplaceFileGroup::~ReplaceFileGroup(void)
{
    abandon();
}

ReplaceFile& ReplaceFileGroup::add(const String& name, bool followLinks)
{
    m_files.push_back(std::make_unique<ReplaceFile>(name, followLinks));
    ReplaceFile& file = *m_files.back();
    file.m_isMember = true;
    if (file.hasFailed())
        return file;
    // The same folder (device and inode) is held once. Only a member that made its private folder there lends it:
    // that folder is writable as reached, so a member's renames work through it.
    ReplaceFile::Place& p = *file.m_place;
    for (const ReplaceFile* lender : m_folderLenders)
    {
        const ReplaceFile::Place& q = *lender->m_place;
        if (q.dirInfo.device == p.dirInfo.device && q.dirInfo.inode == p.dirInfo.inode)
        {
            p.dir = q.dir;
            return file;
        }
    }
    m_folderLenders.push_back(&file);
    return file;
}

bool ReplaceFileGroup::commit(void)
{
    for (const auto& file : m_files)
        if (!file->prepare())
        {
            abandon();
            return false;
        }
    if (m_files.empty())
        return true;

    // Another commit of the same files renames them all before or after ours, never between: each set stays whole.
    // Our commits hold the lock for their renames alone, a few milliseconds; one held for longer is someone else's,
    // which must not stop the user's save, and a folder this user may not read cannot be locked: both go on without.
    int lock = m_files.front()->m_place->dir->lock(c_groupLockMs);

    // New names first: until a replaced file is renamed, a failure can still put everything back.
    std::vector<ReplaceFile*> order;
    for (const auto& file : m_files)
        file->lookAgain();
    for (const auto& file : m_files)
        if (file->m_isNewName)
            order.push_back(file.get());
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
        if (!(*it)->m_isNewName)
            order.push_back(it->get());
    bool ok = true;
    for (size_t i = 0; i < order.size() && ok; i++)
        if (!order[i]->renameOver())
        {
            for (size_t j = 0; j < i; j++)
                if (order[j]->m_isNewName)
                    order[j]->undoNewName();
            ok = false;
        }
    platform::Folder::unlock(lock);
    if (!ok)
        abandon();
    return ok;
}

void ReplaceFileGroup::abandon(void)
{
    for (const auto& file : m_files)
        file->abandon();
}

} // namespace FW
