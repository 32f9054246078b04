// io/ReplaceFile.cpp: private temporary beside the target, sync, mode, rename; the links a save may follow; the removal
// of its own temporaries of dead saves; groups of files replaced together.
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Spawn.hpp"   // for getProcessId, processExists

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace FW
{

namespace
{

namespace fs = std::filesystem;

// "<file>.fwsave.<pid>.<random>": a marker no other program writes, so that the clean-up can never take their files.
const char* const   c_marker        = ".fwsave.";
const size_t        c_randomLength  = 12;
// Room for the marker, a pid and the random part within the 255 bytes of a name.
const size_t        c_maxStemLength = 224;
const S32           c_maxLinks      = 40;       // as the kernel's limit; beyond it a chain is a loop
const char          c_letters[]     = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string stemOf(const fs::path& target)
{
    return target.filename().string().substr(0, c_maxStemLength);
}

fs::path dirOf(const fs::path& path)
{
    fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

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

// A save killed halfway leaves its temporary file; the next save of the same file takes it away. Temporaries of
// processes still running, this one included, may belong to a save in progress and stay; so does whatever another
// user made, or what is no longer a plain file.
void removeStaleTempsOf(const fs::path& target)
{
    std::string stem = stemOf(target);
    if (stem.empty())
        return;
    S64 self = platform::getProcessId();
    S64 user = platform::getEffectiveUserId();
    std::error_code ec;
    for (fs::directory_iterator it(dirOf(target), fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec))
    {
        S64 pid = tempPidOf(it->path().filename().string(), stem);
        if (pid <= 0 || pid == self || platform::processExists((S32)pid))
            continue;
        platform::FileInfo info;
        if (platform::getFileInfo(it->path().c_str(), false, info) && info.isRegular && info.owner == user)
            std::remove(it->path().c_str());
    }
}

// Whether the kernel, with fs.protected_symlinks, would follow the link at path: not in a folder that is sticky and
// writable by all, unless the link is this user's or the folder owner's.
bool mayFollow(const fs::path& path, const platform::FileInfo& link)
{
    platform::FileInfo dir;
    if (!platform::getFileInfo(dirOf(path).c_str(), true, dir))
        return false;
    const U32 stickyAndOpen = 01000 | 0002;
    return (dir.mode & stickyAndOpen) != stickyAndOpen || link.owner == platform::getEffectiveUserId() || link.owner == dir.owner;
}

} // namespace

//------------------------------------------------------------------------

ReplaceFile::ReplaceFile(const String& name, bool followLinks)
:   m_name(name),
    m_targetName(name)
{
    if (name.isEmpty())
    {
        refuse();
        return;
    }

    // Walk the links at the name ourselves, under the kernel's rule: resolving them any other way would follow links
    // the kernel refuses to follow.
    fs::path target(name.getPtr());
    platform::FileInfo info;
    bool exists = platform::getFileInfo(target.c_str(), false, info);
    for (S32 hops = 0; exists && info.isLink && followLinks; hops++)
    {
        std::error_code ec;
        fs::path next = fs::read_symlink(target, ec);
        if (hops == c_maxLinks || ec || !mayFollow(target, info))
        {
            refuse();
            return;
        }
        next = next.is_absolute() ? next : dirOf(target) / next;
        platform::FileInfo nextInfo;
        if (!platform::getFileInfo(next.c_str(), false, nextInfo))
        {
            // A link to nothing: the link at the name is replaced itself, as where links are not followed.
            target = fs::path(name.getPtr());
            exists = platform::getFileInfo(target.c_str(), false, info);
            break;
        }
        target = next;
        info = nextInfo;
    }
    // Renaming over a directory, a pipe or a device would lose it; none of them is a file we may replace.
    if (exists && !info.isRegular && !info.isLink)
    {
        refuse();
        return;
    }
    m_targetName = String(target.c_str());
    m_isNewName = !exists;
    if (exists && info.isRegular)
    {
        m_mode = info.mode & 0777;
        m_group = info.group;
    }
    else
        m_mode = platform::getNewFileMode();

    removeStaleTempsOf(target);

    // A random name: nothing planted under a name we would take can stop the save (EEXIST only draws again).
    std::string prefix = (target.parent_path() / stemOf(target)).string() + c_marker + std::to_string(platform::getProcessId()) + ".";
    for (S32 attempt = 0; attempt < 100 && m_fd < 0; attempt++)
    {
        std::string temp = prefix + randomPart();
        m_fd = platform::fileCreatePrivate(temp.c_str());
        if (m_fd >= 0)
            m_tempName = String(temp.c_str());
        else if (errno != EEXIST)
            break;
    }
    if (m_fd < 0)
        refuse();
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
    // Only now, with the bytes complete, may others open the file as far as its mode lets them.
    // A group that is not this user's to give leaves the file in the user's own group, whose members the old
    // file's group bits were never meant for: they are dropped.
    U32 mode = m_mode;
    if (!m_failed && m_group >= 0 && !platform::fileSetGroup(m_fd, m_group))
        mode &= ~070u;
    if (!m_failed && !platform::fileSetMode(m_fd, mode))
    {
        setError("Cannot set the permissions of '%s': %s", m_name.getPtr(), platform::fileErrorText());
        m_failed = true;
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
    if (!m_tempName.isEmpty())
    {
        std::remove(m_tempName.getPtr());
        m_tempName.reset();
    }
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
    if (std::rename(m_tempName.getPtr(), m_targetName.getPtr()) != 0)
    {
        setError("Cannot rename '%s' to '%s': %s", m_tempName.getPtr(), m_name.getPtr(), strerror(errno));
        m_failed = true;
        return false;
    }
    m_committed = true;
    m_tempName.reset();
    return true;
}

void ReplaceFile::undoNewName(void)
{
    FW_ASSERT(m_committed && m_isNewName && "ReplaceFile::undoNewName of a file that replaced another");
    std::remove(m_targetName.getPtr());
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
    m_files.back()->m_isMember = true;
    return *m_files.back();
}

bool ReplaceFileGroup::commit(void)
{
    for (const auto& file : m_files)
        if (!file->prepare())
        {
            abandon();
            return false;
        }

    // New names first: until a replaced file is renamed, a failure can still put everything back.
    std::vector<ReplaceFile*> order;
    for (const auto& file : m_files)
        if (file->m_isNewName)
            order.push_back(file.get());
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
        if (!(*it)->m_isNewName)
            order.push_back(it->get());
    for (size_t i = 0; i < order.size(); i++)
        if (!order[i]->renameOver())
        {
            for (size_t j = 0; j < i; j++)
                if (order[j]->m_isNewName)
                    order[j]->undoNewName();
            abandon();
            return false;
        }
    return true;
}

void ReplaceFileGroup::abandon(void)
{
    for (const auto& file : m_files)
        file->abandon();
}

} // namespace FW
