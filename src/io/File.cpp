// io/File.cpp: FW::File over positioned POSIX transfers, 16 MiB chunks, and bounce blocks for the cache-disabled path.
#include "io/File.hpp"

#include "base/Error.hpp"
#include "base/Profiler.hpp"
#include "platform/FileSystem.hpp"

#include <cstring>

namespace FW
{

namespace
{

const S64 c_chunkSize = 0x1000000; // 16 MiB

const char* const c_modeWords[] = { "read", "create", "modify" };

struct ProfileScope
{
    explicit ProfileScope(const char* name) { profilePush(name); }
    ~ProfileScope() { profilePop(); }
};

S64 roundDown(S64 v, S64 align) { return v - v % align; }
S64 roundUp(S64 v, S64 align)   { return roundDown(v + align - 1, align); }
bool isAligned(const void* p, S64 align) { return ((uintptr_t)p % (uintptr_t)align) == 0; }

} // namespace

//------------------------------------------------------------------------

File::AsyncOp::~AsyncOp(void)
{
    wait();
    delete[] m_ownedBlock;
}

void File::AsyncOp::finish(void)
{
    if (!m_failed && m_copyBytes > 0)
        memcpy(m_copyDst, m_copySrc, (size_t)m_copyBytes);
    if (m_failed)
        m_userBytes = 0;
    delete[] m_ownedBlock;
    m_ownedBlock = nullptr;
    m_done = true;
}

void File::AsyncOp::wait(void)
{
    if (m_done)
        return;
    // The transfer ran when it was started; what is left is checking what the system reported.
    if (m_reportedBytes != m_expectedBytes)
    {
        setError("GetOverlappedResult() returned %d bytes, expected %d!", (int)m_reportedBytes, (int)m_expectedBytes);
        m_failed = true;
    }
    finish();
}

bool File::AsyncOp::isDone(void)
{
    wait();
    return true;
}

//------------------------------------------------------------------------

File::File(const String& name, Mode mode, bool disableCache)
:   m_name(name),
    m_mode(mode),
    m_disableCache(disableCache)
{
    if ((int)mode < ModeRead || (int)mode > ModeModify)
    {
        setError("Invalid mode for file '%s'!", m_name.getPtr());
        return;
    }

    // The size comes from the fstat that the open makes anyway: one system call fewer per file.
    S64 size = 0;
    m_fd = platform::fileOpen(m_name.getPtr(), (int)mode, disableCache, size);
    if (m_fd < 0)
    {
        setError("Cannot open file '%s' for %s!", m_name.getPtr(), c_modeWords[mode]);
        return;
    }
    if (size < 0)
        setError("GetFileSizeEx() failed on '%s'!", m_name.getPtr());
    else
        m_size = m_actualSize = size;

    if (disableCache)
        m_align = platform::fileGetDirectAlign(m_fd);
}

File::~File(void)
{
    if (m_fd >= 0)
    {
        fixSize();
        platform::fileClose(m_fd);
    }
}

bool File::checkWritable(void) const
{
    if (m_mode == ModeRead)
    {
        setError("File '%s' was opened as read-only!", m_name.getPtr());
        return false;
    }
    return true;
}

// The blocking transfers keep their operation on the stack: no allocation per call.
S32 File::read(void* data, S32 size)
{
    AsyncOp op;
    startRead(op, data, size);
    op.wait();
    return op.hasFailed() ? 0 : op.getNumBytes();
}

void File::write(const void* data, S32 size)
{
    AsyncOp op;
    startWrite(op, data, size);
} // the destructor waits

void File::flush(void)
{
    if (m_mode == ModeRead || m_fd < 0)
        return;
    ProfileScope scope("Flush file");
    if (!platform::fileSync(m_fd))
        setError("FlushFileBuffers() failed on '%s'!", m_name.getPtr());
    fixSize();
}

File::AsyncOp* File::readAsync(void* data, S32 size)
{
    AsyncOp* op = new AsyncOp;
    startRead(*op, data, size);
    return op;
}

File::AsyncOp* File::writeAsync(const void* data, S32 size)
{
    AsyncOp* op = new AsyncOp;
    startWrite(*op, data, size);
    return op;
}

void File::startRead(AsyncOp& opRef, void* data, S32 size)
{
    ProfileScope scope("Read file");
    AsyncOp* op = &opRef;

    S64 user = (m_fd >= 0) ? m_size - m_offset : 0;
    if (user > size)
        user = size;
    if (user < 0)
        user = 0;
    op->m_userBytes = (S32)user;
    op->m_offset = m_offset;

    S64 num = roundUp(user, m_align);
    if (num > (size > 0 ? size : 0))
        num = (size > 0) ? size : 0;

    // Unaligned address, length or offset with the cache disabled: read whole blocks into a bounce block.
    if (num > 0 && (!isAligned(data, m_align) || num % m_align != 0 || m_offset % m_align != 0))
    {
        S64 head = m_offset % m_align;
        op->m_offset = m_offset - head;
        num = roundUp(head + user, m_align);
        op->m_ownedBlock = new U8[(size_t)(num + m_align - 1)];
        U8* block = op->m_ownedBlock + ((m_align - (uintptr_t)op->m_ownedBlock % m_align) % m_align);
        op->m_readBuffer = block;
        op->m_copyBytes = (S32)user;
        op->m_copySrc = block + head;
        op->m_copyDst = (U8*)data;
    }
    else
        op->m_readBuffer = (U8*)data;

    op->m_numBytes = num;
    S64 expected = m_actualSize - op->m_offset;
    op->m_expectedBytes = (expected < num) ? ((expected > 0) ? expected : 0) : num;

    startOp(op, false);
    if (!op->m_failed)
        m_offset += op->m_userBytes;
}

void File::startWrite(AsyncOp& opRef, const void* data, S32 size)
{
    ProfileScope scope("Write file");
    AsyncOp* op = &opRef;
    op->m_offset = m_offset;

    // Nothing moves for a negative size, a read-only file or a failed open; the sizes stay as they are.
    if (!checkWritable() || size <= 0 || m_fd < 0)
    {
        op->m_done = true;
        return;
    }

    S64 end = roundUp(m_offset + size, m_align);
    if (m_actualSize < end)
    {
        if (m_disableCache)
            allocateSpace((m_actualSize * 5 / 4 > end) ? m_actualSize * 5 / 4 : end);
        if (m_actualSize < end)
            m_actualSize = end;
    }

    op->m_userBytes = size;
    if (!isAligned(data, m_align) || size % m_align != 0 || m_offset % m_align != 0)
    {
        S64 first = roundDown(m_offset, m_align);
        S64 last = roundDown(m_offset + size, m_align);    // the block the write ends inside
        S64 num = roundUp(m_offset + size, m_align) - first;
        op->m_ownedBlock = new U8[(size_t)(num + m_align - 1)];
        U8* block = op->m_ownedBlock + ((m_align - (uintptr_t)op->m_ownedBlock % m_align) % m_align);
        memset(block, 0, (size_t)num);

        // Keep the existing bytes of partly overwritten blocks.
        bool ok = true;
        bool readFirst = (m_offset % m_align != 0 && first < m_size);
        if (readFirst)
            ok = readAligned(first, block, m_align);
        if (ok && (m_offset + size) % m_align != 0 && last < m_size && !(readFirst && last == first))
            ok = readAligned(last, block + (last - first), m_align);
        if (!ok)
        {
            op->m_failed = true;
            op->m_userBytes = 0;
            op->m_done = true;
            delete[] op->m_ownedBlock;
            op->m_ownedBlock = nullptr;
            return;
        }

        memcpy(block + (m_offset - first), data, (size_t)size);
        op->m_offset = first;
        op->m_writeBuffer = block;
        op->m_numBytes = num;
    }
    else
    {
        op->m_writeBuffer = (const U8*)data;
        op->m_numBytes = size;
    }

    op->m_expectedBytes = op->m_numBytes;
    startOp(op, true);
    if (!op->m_failed)
    {
        m_offset += size;
        if (m_size < m_offset)
            m_size = m_offset;
    }
}

void File::startOp(AsyncOp* op, bool isWrite)
{
    if (op->m_numBytes <= 0)
    {
        op->m_reportedBytes = 0;
        op->m_expectedBytes = 0;
        op->finish();
        return;
    }

    // Every chunk but the last is checked at once; the last one is checked by wait(), like an operation in flight.
    S64 pos = 0;
    S64 reported = 0;
    for (;;)
    {
        S64 chunk = op->m_numBytes - pos;
        if (chunk > c_chunkSize)
            chunk = c_chunkSize;
        S64 expected = op->m_expectedBytes - pos;
        if (expected > chunk)
            expected = chunk;
        if (expected < 0)
            expected = 0;

        S64 got = isWrite
            ? platform::fileWriteAt(m_fd, op->m_writeBuffer + pos, chunk, op->m_offset + pos)
            : platform::fileReadAt(m_fd, op->m_readBuffer + pos, chunk, op->m_offset + pos);
        if (got < 0)
        {
            setError("%s() failed on '%s'!", isWrite ? "WriteFile" : "ReadFile", m_name.getPtr());
            op->m_failed = true;
            op->finish();
            return;
        }

        reported += got;
        pos += chunk;
        if (pos >= op->m_numBytes)
        {
            op->m_reportedBytes = reported;
            return;
        }
        if (got != expected)
        {
            setError("GetOverlappedResult() returned %d bytes, expected %d!", (int)got, (int)expected);
            op->m_failed = true;
            op->finish();
            return;
        }
    }
}

bool File::readAligned(S64 ofs, U8* dst, S32 size)
{
    S64 expected = m_actualSize - ofs;
    if (expected > size)
        expected = size;
    if (expected < 0)
        expected = 0;
    S64 got = platform::fileReadAt(m_fd, dst, size, ofs);
    if (got < 0)
    {
        setError("ReadFile() failed on '%s'!", m_name.getPtr());
        return false;
    }
    // The block may run past the end of the file on disk; what is not there reads as zeros.
    if (got < expected)
    {
        setError("GetOverlappedResult() returned %d bytes, expected %d!", (int)got, (int)expected);
        return false;
    }
    return true;
}

void File::seek(S64 ofs)
{
    if (ofs < 0 || ofs > m_size)
    {
        setError("Tried to seek outside '%s'!", m_name.getPtr());
        return;
    }
    m_offset = ofs;
}

void File::setSize(S64 size)
{
    if (size < 0)
    {
        setError("Tried to set negative size for '%s'!", m_name.getPtr());
        return;
    }
    if (!checkWritable() || m_fd < 0)
        return;

    m_size = size;
    if (m_offset > m_size)
        m_offset = m_size;
    // The disk follows at once, so that reads of the new range and later writes see a file of this size.
    if (!m_disableCache)
        fixSize();
    else if (m_actualSize < roundUp(m_size, m_align))
        allocateSpace(m_size);
}

void File::allocateSpace(S64 size)
{
    if (!m_disableCache || m_mode == ModeRead || m_fd < 0 || m_actualSize >= size)
        return;
    size = roundUp(size, m_align);
    if (!platform::fileTruncate(m_fd, size))
        return;
    platform::fileReserve(m_fd, size); // only a hint that the blocks will be written
    m_actualSize = size;
}

U8* File::allocAligned(U8*& base, S32 size)
{
    base = new U8[(size_t)((size > 0 ? size : 0) + m_align - 1)];
    return base + ((m_align - (uintptr_t)base % m_align) % m_align);
}

void File::fixSize(void)
{
    if (m_mode == ModeRead || m_fd < 0 || m_size == m_actualSize)
        return;
    ProfileScope scope("Resize file");
    // ftruncate works on O_DIRECT descriptors, so there is no need to reopen the file buffered.
    if (!platform::fileTruncate(m_fd, m_size))
    {
        setError("SetEndOfFile() failed on '%s'!", m_name.getPtr());
        return;
    }
    m_actualSize = m_size;
}

} // namespace FW
