// io/ReplaceFile.cpp: a new file in the folder the walk reached, synced, given its mode, then named and renamed over the
// old one; groups of files replaced together.
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"
#include "platform/FileSystem.hpp"
#include "platform/NewFile.hpp"
#include "platform/SafePath.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace FW
{

namespace
{

// How long a group's commit waits for another group's commit of this user: far longer than any of ours takes.
const S32           c_groupLockMs   = 10000;

} // namespace

//------------------------------------------------------------------------

// Between the calls a save holds the folder of its file (shared by a group's members in one folder) and its new file.
struct ReplaceFile::Place
{
    std::shared_ptr<const platform::Folder> dir;    // the folder of the file being replaced, as walked
    platform::FileInfo  dirInfo;    // what dir is: members in the same folder share one
    std::string         leaf;       // the file's name in dir
    platform::NewFile   file;       // the new bytes until they take the name
};

ReplaceFile::ReplaceFile(const String& name, bool followLinks)
:   m_name(name)
{
    if (name.isEmpty())
    {
        refuse();
        return;
    }

    // A link at the name is followed as a plain create follows it, to the file it points to, made or not.
    auto place = std::make_unique<Place>();
    U32 flags = followLinks ? (U32)platform::WalkFollowLast : 0u;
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
    // Only a file of this user's hands its rights on: another's mode or group would open the user's data to them.
    if (exists && info.isRegular && info.owner == platform::getEffectiveUserId())
        m_oldRights = Rights{ info.mode & 0777, info.group };

    bool made = place->file.create(*place->dir, place->leaf);
    m_place = std::move(place);
    if (!made)
    {
        abandon();
        refuse();
    }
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
    if (platform::fileWriteAt(getFd(), data, size, m_offset) != size)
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
    if (!m_failed && !platform::fileSync(getFd()))
    {
        // Where the disk fills only when the data is placed, the sync is what reports it.
        setError("FlushFileBuffers() failed on '%s'!", m_name.getPtr());
        m_failed = true;
    }
    // A group that is not this user's to give leaves the file in the user's own group, whose members the old
    // file's group bits were never meant for: they are dropped.
    if (!m_failed && m_oldRights)
    {
        U32 mode = m_oldRights->mode;
        if (!platform::fileSetGroup(getFd(), m_oldRights->group))
            mode &= ~070u;
        if (!platform::fileSetMode(getFd(), mode))
        {
            setError("Cannot set the permissions of '%s': %s", m_name.getPtr(), platform::fileErrorText());
            m_failed = true;
        }
    }
    if (!m_failed && !m_place->file.keep(*m_place->dir))
    {
        setError("Cannot open file '%s' for create!", m_name.getPtr());
        m_failed = true;
    }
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
    lookAgain();
    if (!prepare() || !renameOver())
    {
        abandon();
        return false;
    }
    return true;
}

void ReplaceFile::abandon(void)
{
    if (m_place)
        m_place->file.drop(*m_place->dir);
    if (!m_committed)
        m_failed = true;
}

String ReplaceFile::getTempName(void) const
{
    return m_place ? String(m_place->file.getStagePath(*m_place->dir).c_str()) : String();
}

int ReplaceFile::getFd(void) const
{
    return m_place ? m_place->file.getFd() : -1;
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
    if (!p.file.place(*p.dir, p.leaf, m_isNewName))
    {
        int err = errno;
        std::string from = p.file.getStagePath(*p.dir);
        setError("Cannot rename '%s' to '%s': %s", from.empty() ? "the new file" : from.c_str(), m_name.getPtr(), strerror(err));
        m_failed = true;
        return false;
    }
    m_committed = true;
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
    // The same folder (device and inode) is held once. Only a member that started its new file there lends it: that
    // folder is writable as reached, so a member's renames work through it.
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
    // Only this user's processes can hold the lock, for their renames alone, a few milliseconds; one held for longer
    // (a process stopped in a debugger) must not stop the user's save, which then goes on without.
    int lock = platform::lockSaves(c_groupLockMs);

    // New names first: until a replaced file is renamed, a failure can still put everything back. The first added
    // names the others, so it is always the last to change.
    std::vector<ReplaceFile*> order;
    for (const auto& file : m_files)
        file->lookAgain();
    for (bool isNew : { true, false })
        for (auto it = m_files.rbegin(); it + 1 != m_files.rend(); ++it)
            if ((*it)->m_isNewName == isNew)
                order.push_back(it->get());
    order.push_back(m_files.front().get());
    bool ok = true;
    for (size_t i = 0; i < order.size() && ok; i++)
        if (!order[i]->renameOver())
        {
            for (size_t j = 0; j < i; j++)
                if (order[j]->m_isNewName)
                    order[j]->undoNewName();
            ok = false;
        }
    platform::unlockSaves(lock);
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
