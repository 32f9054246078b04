// io/ReplaceFile.cpp: temporary file beside the target, sync, rename, and the removal of temporaries of dead saves.
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Spawn.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace FW
{

namespace
{

namespace fs = std::filesystem;

std::atomic<U32> s_sequence{0};    // tells apart the saves of one process

// Reads a run of digits at pos into value; false when there is none or it does not fit a pid.
bool parseNumber(const std::string& s, size_t& pos, S64& value)
{
    size_t start = pos;
    value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 10)
        value = value * 10 + (s[pos++] - '0');
    return pos > start && (pos == s.size() || s[pos] == '.');
}

// Whether leaf is a temporary of a save of base: "<base>.tmp", "<base>.tmp.<pid>" or "<base>.tmp.<pid>.<n>".
// pid receives the process id, 0 for the first form.
bool isTempOf(const std::string& leaf, const std::string& base, S64& pid)
{
    const std::string prefix = base + ".tmp";
    pid = 0;
    if (leaf.compare(0, prefix.size(), prefix) != 0)
        return false;
    size_t pos = prefix.size();
    if (pos == leaf.size())
        return true;
    if (leaf[pos++] != '.' || !parseNumber(leaf, pos, pid))
        return false;
    if (pos == leaf.size())
        return true;
    S64 seq = 0;
    return leaf[pos++] == '.' && parseNumber(leaf, pos, seq) && pos == leaf.size();
}

// A save killed halfway leaves its temporary file; the next save of the same name takes it away. Temporaries of
// processes still running, this one included, may belong to a save in progress and stay.
void removeStaleTempsOf(const fs::path& target)
{
    std::string base = target.filename().string();
    if (base.empty())
        return;
    fs::path dir = target.parent_path();
    if (dir.empty())
        dir = ".";
    S64 self = platform::getProcessId();
    std::error_code ec;
    for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end; it.increment(ec))
    {
        S64 pid = 0;
        std::string leaf = it->path().filename().string();
        if (!isTempOf(leaf, base, pid) || pid == self || (pid > 0 && platform::processExists((S32)pid)))
            continue;
        std::error_code kindEc;
        if (fs::is_regular_file(fs::symlink_status(it->path(), kindEc)))
            fs::remove(it->path(), kindEc);
    }
}

} // namespace

//------------------------------------------------------------------------

ReplaceFile::ReplaceFile(const String& name, bool followLinks)
:   m_name(name),
    m_targetName(name)
{
    std::error_code ec;
    fs::path target(name.getPtr());
    fs::file_status status = followLinks ? fs::status(target, ec) : fs::symlink_status(target, ec);
    if (!followLinks && fs::is_symlink(status))
        status = fs::file_status(fs::file_type::not_found);    // the link itself is replaced
    bool exists = fs::exists(status);
    // Renaming over a directory, a pipe or a device would lose it; none of them is a file we may replace.
    if (name.isEmpty() || (exists && !fs::is_regular_file(status)))
    {
        setError("Cannot open file '%s' for create!", m_name.getPtr());
        m_failed = true;
        return;
    }
    if (exists && fs::is_symlink(fs::symlink_status(target, ec)))
    {
        fs::path resolved = fs::canonical(target, ec);
        if (!ec)
        {
            target = resolved;
            m_targetName = String(resolved.c_str());
        }
    }

    removeStaleTempsOf(target);

    // A leftover under the same pid and number (the pid of a dead process came round again) is skipped over.
    S32 pid = platform::getProcessId();
    for (S32 attempt = 0; attempt < 16 && m_fd < 0; attempt++)
    {
        m_tempName = String().setFormat("%s.tmp.%d.%u", m_targetName.getPtr(), pid, s_sequence.fetch_add(1));
        S64 size = 0;
        m_fd = platform::fileOpen(m_tempName.getPtr(), 3, false, size);
        if (m_fd < 0 && errno != EEXIST)
            break;
    }
    if (m_fd < 0)
    {
        setError("Cannot open file '%s' for create!", m_name.getPtr());
        m_tempName.reset();
        m_failed = true;
        return;
    }
    if (exists)
        fs::permissions(m_tempName.getPtr(), status.permissions(), ec);
}

ReplaceFile::~ReplaceFile(void)
{
    abandon();
}

void ReplaceFile::write(const void* data, S32 size)
{
    if (size <= 0)
        return;
    FW_ASSERT(!m_committed && "ReplaceFile::write after commit");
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

bool ReplaceFile::commit(void)
{
    if (m_committed)
        return true;
    if (!m_failed && !platform::fileSync(m_fd))
    {
        // Where the disk fills only when the data is placed, the sync is what reports it.
        setError("FlushFileBuffers() failed on '%s'!", m_name.getPtr());
        m_failed = true;
    }
    closeTemp();
    if (!m_failed && std::rename(m_tempName.getPtr(), m_targetName.getPtr()) != 0)
    {
        setError("Cannot rename '%s' to '%s': %s", m_tempName.getPtr(), m_name.getPtr(), strerror(errno));
        m_failed = true;
    }
    if (m_failed)
    {
        abandon();
        return false;
    }
    m_committed = true;
    m_tempName.reset();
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

void ReplaceFile::removeStaleTemps(const String& name)
{
    removeStaleTempsOf(fs::path(name.getPtr()));
}

void ReplaceFile::closeTemp(void)
{
    if (m_fd >= 0)
    {
        platform::fileClose(m_fd);
        m_fd = -1;
    }
}

} // namespace FW
