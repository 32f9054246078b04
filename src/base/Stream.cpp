// base/Stream.cpp: memory and buffered streams, the line reader, and the little-endian typed operators.
#include "base/Stream.hpp"

#include "base/Error.hpp"

#include <cstdio>
#include <cstring>

#if defined(__x86_64__)
#   include <emmintrin.h>      // SSE2 is in every x86-64
#endif

namespace FW
{

namespace
{

// The length-prefixed readers start with blocks of this size and double them as data arrives, so what they
// allocate stays within twice what really arrived, however large the count in the data.
const S32 c_firstReadBlock = 256;
// Arrays up to this size end with exactly their count as capacity.
const S32 c_exactCapacityLimit = 65536;

// The first index in [i, n) whose byte is one of the four (repeat one to look for fewer), or n: the bytes that
// readLine must look at are LF and CR, with combineWithBackslash also '\\', with tabsToSpaces also TAB.
S32 findLineSpecial(const U8* p, S32 i, S32 n, U8 c0, U8 c1, U8 c2, U8 c3)
{
#if defined(__x86_64__)
    const __m128i v0 = _mm_set1_epi8((char)c0), v1 = _mm_set1_epi8((char)c1);
    const __m128i v2 = _mm_set1_epi8((char)c2), v3 = _mm_set1_epi8((char)c3);
    for (; i + 16 <= n; i += 16)
    {
        __m128i x = _mm_loadu_si128((const __m128i*)(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, v0), _mm_cmpeq_epi8(x, v1)),
                                   _mm_or_si128(_mm_cmpeq_epi8(x, v2), _mm_cmpeq_epi8(x, v3)));
        int mask = _mm_movemask_epi8(hit);
        if (mask)
            return i + __builtin_ctz((unsigned)mask);
    }
#endif
    for (; i < n; i++)
        if (p[i] == c0 || p[i] == c1 || p[i] == c2 || p[i] == c3)
            return i;
    return n;
}

// A line being rewritten in place, both counts from its start: w bytes written, never past the r examined.
struct LineScan
{
    S32     w = 0;
    S32     r = 0;
    bool    pending = false;    // a backslash was examined and not yet written: the next byte decides
    bool    endedByLF = false;
};

// Examines the held bytes of line from scan.r on: drops CRs, joins a backslash-LF into one space (with
// combineWithBackslash), turns TABs into spaces (with tabsToSpaces), and writes the rest down to scan.w. Returns true
// at the LF that ends the line (examined, not written), false when the held bytes run out first.
bool scanLine(U8* line, S32 held, LineScan& scan, bool combineWithBackslash, bool tabsToSpaces)
{
    S32 w = scan.w, r = scan.r;
    bool pending = scan.pending;
    const U8 backslash = (combineWithBackslash) ? '\\' : '\n';
    const U8 tab = (tabsToSpaces) ? '\t' : '\n';
    while (r < held)
    {
        // Ordinary bytes are found by a vector scan and moved as a block (not at all before anything was dropped);
        // only the special byte behind them, and the byte after a backslash, take the steps below.
        if (!pending)
        {
            S32 stop = findLineSpecial(line, r, held, '\n', '\r', backslash, tab);
            if (w != r)
                memmove(line + w, line + r, (size_t)(stop - r));
            w += stop - r;
            r = stop;
            if (r == held)
                break;
        }
        U8 b = line[r++];
        if (b == '\n')
        {
            if (!pending)
            {
                scan.endedByLF = true;
                break;
            }
            line[w++] = ' ';
            pending = false;
            continue;
        }
        if (b == '\r')
            continue;
        if (pending)
        {
            line[w++] = '\\';
            pending = false;
        }
        if (b == '\\' && combineWithBackslash)
        {
            pending = true;
            continue;
        }
        if (b == '\t' && tabsToSpaces)
            b = ' ';
        line[w++] = b;
    }
    scan.w = w;
    scan.r = r;
    scan.pending = pending;
    return scan.endedByLF;
}

template <int N> void writeLE(OutputStream& s, U64 v)
{
    U8 b[N];
    for (int i = 0; i < N; i++)
        b[i] = (U8)(v >> (i * 8));
    s.write(b, N);
}

template <int N> U64 readLE(InputStream& s)
{
    U8 b[N];
    s.readFully(b, N);
    U64 v = 0;
    for (int i = 0; i < N; i++)
        v |= (U64)b[i] << (i * 8);
    return v;
}

F32 bitsToF32(U32 bits) { F32 v; memcpy(&v, &bits, 4); return v; }
U32 f32ToBits(F32 v)    { U32 bits; memcpy(&bits, &v, 4); return bits; }
F64 bitsToF64(U64 bits) { F64 v; memcpy(&v, &bits, 8); return v; }
U64 f64ToBits(F64 v)    { U64 bits; memcpy(&bits, &v, 8); return bits; }

// Reads a length-prefixed byte run. The count comes from the data, so the array only grows as bytes really
// arrive; the first short read leaves "Unexpected end of stream!" and the bytes that arrived.
void readCounted(InputStream& s, Array<U8>& out, bool exactCapacity)
{
    out.clear();
    S32 n = (S32)(U32)readLE<4>(s);
    if (n <= 0)
    {
        out.reset();
        return;
    }

    S32 have = 0;
    while (have < n)
    {
        S32 want = (have > c_firstReadBlock) ? have : c_firstReadBlock;
        if (want > n - have)
            want = n - have;
        // Exactly the room of this read: growth by the array's rule could round up to four times what arrived.
        out.setCapacity(have + want);
        U8* dst = out.replace(have, have, want);
        S32 got = s.read(dst, want);
        if (got < 0)
            got = 0;
        if (got > want)
            got = want;
        out.resize(have + got);
        have += got;
        if (got == 0)
        {
            setError("Unexpected end of stream!");
            break;
        }
    }

    if (exactCapacity && out.getCapacity() != out.getSize() && out.getSize() <= c_exactCapacityLimit)
        out.compact();
}

} // namespace

//------------------------------------------------------------------------

S32 InputStream::readFully(void* data, S32 size)
{
    if (size <= 0)
        return 0;
    S32 got = read(data, size);
    if (got < 0)
        got = 0;
    if (got > size)
        got = size;
    if (got < size)
    {
        memset((U8*)data + got, 0, (size_t)(size - got));
        setError("Unexpected end of stream!");
    }
    return got;
}

//------------------------------------------------------------------------

void MemoryInputStream::reset(const void* ptr, S32 size)
{
    m_ptr = (const U8*)ptr;
    m_size = (ptr && size > 0) ? size : 0;
    m_ofs = 0;
}

S32 MemoryInputStream::read(void* data, S32 size)
{
    S32 num = m_size - m_ofs;
    if (size < num)
        num = size;
    if (num <= 0)
        return 0;
    memcpy(data, m_ptr + m_ofs, (size_t)num);
    m_ofs += num;
    return num;
}

//------------------------------------------------------------------------

void MemoryOutputStream::write(const void* data, S32 size)
{
    if (size > 0)
        m_data.add((const U8*)data, size);
}

void MemoryOutputStream::clear(void)
{
    m_data.clear();
}

//------------------------------------------------------------------------

BufferedInputStream::BufferedInputStream(InputStream& stream, S32 bufferSize)
:   m_stream(stream)
{
    m_buffer.reset((bufferSize < 1) ? 1 : bufferSize);
}

bool BufferedInputStream::fillBuffer(S32 numBytes)
{
    if (m_numRead - numBytes >= m_numConsumed)
        return true;

    S32 bufSize = m_buffer.getSize();
    if (m_numRead == bufSize)
    {
        if (m_numConsumed > 0)
        {
            memmove(m_buffer.getPtr(), m_buffer.getPtr(m_numConsumed), (size_t)(m_numRead - m_numConsumed));
            m_numRead -= m_numConsumed;
            m_numConsumed = 0;
        }
        else
        {
            // One unread run fills the whole buffer (a very long line): double it, up to what S32 can hold. A bounded
            // line needs no more than the bound and the two bytes behind it (its LF and the NUL), and no more is taken.
            S64 bounded = (S64)m_maxLineBytes + 2;
            if (m_maxLineBytes > 0 && bounded > bufSize && bounded < 2 * (S64)bufSize && bounded <= 0x7FFFFFFF)
            {
                m_buffer.setCapacity((S32)bounded);
                m_buffer.resize((S32)bounded);
            }
            else if (bufSize > 0x3FFFFFFF)
                return false;
            else
                m_buffer.replace(bufSize, bufSize, bufSize);
        }
    }

    S32 got = m_stream.read(m_buffer.getPtr(m_numRead), m_buffer.getSize() - m_numRead);
    if (got > 0)
        m_numRead += (got < m_buffer.getSize() - m_numRead) ? got : m_buffer.getSize() - m_numRead;
    return (m_numRead - numBytes >= m_numConsumed);
}

S32 BufferedInputStream::read(void* data, S32 size)
{
    S32 copied = 0;
    while (copied < size && fillBuffer(1))
    {
        S32 num = m_numRead - m_numConsumed;
        if (num > size - copied)
            num = size - copied;
        memcpy((U8*)data + copied, m_buffer.getPtr(m_numConsumed), (size_t)num);
        m_numConsumed += num;
        copied += num;
    }
    return copied;
}

inline char* BufferedInputStream::endLine(S32 written, S32 examined)
{
    // The NUL needs one byte behind the written text; only a last line that fills the buffer to its end lacks it.
    if (m_numConsumed + written >= m_buffer.getSize())
    {
        if (m_numConsumed > 0)
        {
            memmove(m_buffer.getPtr(), m_buffer.getPtr(m_numConsumed), (size_t)written);
            m_numRead -= m_numConsumed;
            m_numConsumed = 0;
        }
        else
            m_buffer.resize(m_buffer.getSize() + 1);
    }

    char* line = (char*)m_buffer.getPtr(m_numConsumed);
    line[written] = '\0';
    m_numConsumed += examined;
    return line;
}

char* BufferedInputStream::readLine(bool combineWithBackslash, bool tabsToSpaces)
{
    if (m_lineTooLong || (m_numConsumed == m_numRead && !fillBuffer(1)))
        return nullptr;

    // The line is rewritten in place from its start, which stays the first unread byte even when fillBuffer moves or
    // doubles the buffer.
    LineScan scan;
    for (;;)
    {
        if (m_numConsumed + scan.r == m_numRead)
        {
            // Every held byte is examined and no LF came: past the bound the buffer grows no further.
            if (m_maxLineBytes > 0 && scan.r > m_maxLineBytes)
            {
                m_lineTooLong = true;
                return nullptr;
            }
            if (!fillBuffer(scan.r + 1))
                break;
        }
        if (scanLine(m_buffer.getPtr(m_numConsumed), m_numRead - m_numConsumed, scan, combineWithBackslash, tabsToSpaces))
            break;
    }

    // The buffer may have held the whole of a line past the bound.
    if (m_maxLineBytes > 0 && (scan.endedByLF ? scan.r - 1 : scan.r) > m_maxLineBytes)
    {
        m_lineTooLong = true;
        return nullptr;
    }

    if (scan.pending)
        m_buffer.getPtr(m_numConsumed)[scan.w++] = '\\';
    return endLine(scan.w, scan.r);
}

//------------------------------------------------------------------------

BufferedOutputStream::BufferedOutputStream(OutputStream& stream, S32 bufferSize, bool writeOnNewline, bool emulateCR)
:   m_stream(stream),
    m_writeOnNewline(writeOnNewline),
    m_emulateCR(emulateCR)
{
    m_buffer.reset((bufferSize < 2) ? 2 : bufferSize);
}

BufferedOutputStream::~BufferedOutputStream(void)
{
    // Owners flush first; the bytes still held here are dropped by design.
}

void BufferedOutputStream::write(const void* data, S32 size)
{
    const U8* src = (const U8*)data;
    if (size < 1)
        return;

    for (;;)
    {
        S32 num = m_buffer.getSize() - m_numValid;
        if (num > size)
            num = size;
        memcpy(m_buffer.getPtr(m_numValid), src, (size_t)num);
        addValid(num);
        src += num;
        size -= num;
        if (size <= 0)
            break;
        writeBuffered();
    }
}

void BufferedOutputStream::addValid(S32 numBytes)
{
    if (!m_emulateCR)
    {
        S32 oldValid = m_numValid;
        m_numValid += numBytes;
        if (m_writeOnNewline)
        {
            for (S32 i = m_numValid - 1; i >= oldValid; i--)
            {
                if (m_buffer[i] == '\n')
                {
                    m_lineStart = i + 1;
                    writeBuffered();
                    break;
                }
            }
        }
        return;
    }

    // Replay the new bytes like a terminal line; writes land at or before the byte being read.
    U8* buf = m_buffer.getPtr();
    S32 end = m_numValid;
    S32 stop = m_numValid + numBytes;
    for (S32 i = m_numValid; i < stop; i++)
    {
        U8 b = buf[i];
        if (b == '\r')
            m_lineCursor = m_lineStart;
        else if (b == '\n')
        {
            buf[end++] = b;
            m_lineStart = end;
            m_lineCursor = end;
        }
        else
        {
            buf[m_lineCursor++] = b;
            if (end < m_lineCursor)
                end = m_lineCursor;
        }
    }
    m_numValid = end;

    if (m_writeOnNewline && m_lineStart != 0)
        writeBuffered();
}

void BufferedOutputStream::writeBuffered(void)
{
    S32 num = (m_lineStart != 0) ? m_lineStart : m_numValid;
    if (num <= 0)
        return;

    m_stream.write(m_buffer.getPtr(), num);
    m_numFlushed += num;
    memmove(m_buffer.getPtr(), m_buffer.getPtr(num), (size_t)(m_numValid - num));
    m_numValid -= num;
    m_lineStart = (m_lineStart > num) ? m_lineStart - num : 0;
    m_lineCursor = (m_lineCursor > num) ? m_lineCursor - num : 0;
}

void BufferedOutputStream::flush(void)
{
    m_lineStart = 0;
    writeBuffered();
    m_stream.flush();
}

void BufferedOutputStream::writef(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    writefv(fmt, args);
    va_end(args);
}

void BufferedOutputStream::writefv(const char* fmt, va_list args)
{
    // Try the free space first; vsnprintf writes at most free - 1 characters and a NUL.
    S32 space = m_buffer.getSize() - m_numValid;
    if (space > 0)
    {
        va_list tmp;
        va_copy(tmp, args);
        int n = vsnprintf((char*)m_buffer.getPtr(m_numValid), (size_t)space, fmt, tmp);
        va_end(tmp);
        if (n < 0)
            return;
        if (n < space)
        {
            addValid(n);
            return;
        }
    }

    writeBuffered();

    va_list tmp;
    va_copy(tmp, args);
    int n = vsnprintf(nullptr, 0, fmt, tmp);
    va_end(tmp);
    if (n <= 0)
        return;

    // A partial line may still be held; the text goes behind it, never over it.
    if (n >= m_buffer.getSize() - m_numValid && m_numValid > 0)
    {
        m_lineStart = 0;
        writeBuffered();
    }

    if (n < m_buffer.getSize() - m_numValid)
    {
        va_copy(tmp, args);
        vsnprintf((char*)m_buffer.getPtr(m_numValid), (size_t)(n + 1), fmt, tmp);
        va_end(tmp);
        addValid(n);
        return;
    }

    // Longer than the whole buffer: straight through in one write.
    Array<char> block;
    block.reset(n + 1);
    va_copy(tmp, args);
    vsnprintf(block.getPtr(), (size_t)(n + 1), fmt, tmp);
    va_end(tmp);
    m_stream.write(block.getPtr(), n);
    m_numFlushed += n;
}

//------------------------------------------------------------------------

OutputStream& operator<<(OutputStream& s, bool v)   { U8 b = v ? 1 : 0; s.write(&b, 1); return s; }
OutputStream& operator<<(OutputStream& s, S8 v)     { writeLE<1>(s, (U8)v); return s; }
OutputStream& operator<<(OutputStream& s, U8 v)     { writeLE<1>(s, v); return s; }
OutputStream& operator<<(OutputStream& s, S16 v)    { writeLE<2>(s, (U16)v); return s; }
OutputStream& operator<<(OutputStream& s, U16 v)    { writeLE<2>(s, v); return s; }
OutputStream& operator<<(OutputStream& s, S32 v)    { writeLE<4>(s, (U32)v); return s; }
OutputStream& operator<<(OutputStream& s, U32 v)    { writeLE<4>(s, v); return s; }
OutputStream& operator<<(OutputStream& s, S64 v)    { writeLE<8>(s, (U64)v); return s; }
OutputStream& operator<<(OutputStream& s, U64 v)    { writeLE<8>(s, v); return s; }
OutputStream& operator<<(OutputStream& s, F32 v)    { writeLE<4>(s, f32ToBits(v)); return s; }
OutputStream& operator<<(OutputStream& s, F64 v)    { writeLE<8>(s, f64ToBits(v)); return s; }
OutputStream& operator<<(OutputStream& s, const Vec2i& v) { return s << v.x << v.y; }
OutputStream& operator<<(OutputStream& s, const Vec3i& v) { return s << v.x << v.y << v.z; }
OutputStream& operator<<(OutputStream& s, const Vec4i& v) { return s << v.x << v.y << v.z << v.w; }
OutputStream& operator<<(OutputStream& s, const Vec2f& v) { return s << v.x << v.y; }
OutputStream& operator<<(OutputStream& s, const Vec3f& v) { return s << v.x << v.y << v.z; }
OutputStream& operator<<(OutputStream& s, const Vec4f& v) { return s << v.x << v.y << v.z << v.w; }

// The bytes go out in one write: the same bytes as one write per character, without a system call per byte.
OutputStream& operator<<(OutputStream& s, const String& v)
{
    s << (S32)v.getLength();
    s.write(v.getPtr(), v.getLength());
    return s;
}

OutputStream& operator<<(OutputStream& s, const char* v)
{
    S32 n = v ? (S32)strlen(v) : 0;
    s << n;
    s.write(v, n);
    return s;
}

OutputStream& operator<<(OutputStream& s, const Array<U8>& v)
{
    s << (S32)v.getSize();
    s.write(v.getPtr(), v.getSize());
    return s;
}

OutputStream& operator<<(OutputStream& s, const Serializable& v) { v.writeToStream(s); return s; }

InputStream& operator>>(InputStream& s, bool& v)    { v = (readLE<1>(s) != 0); return s; }
InputStream& operator>>(InputStream& s, S8& v)      { v = (S8)(U8)readLE<1>(s); return s; }
InputStream& operator>>(InputStream& s, U8& v)      { v = (U8)readLE<1>(s); return s; }
InputStream& operator>>(InputStream& s, S16& v)     { v = (S16)(U16)readLE<2>(s); return s; }
InputStream& operator>>(InputStream& s, U16& v)     { v = (U16)readLE<2>(s); return s; }
InputStream& operator>>(InputStream& s, S32& v)     { v = (S32)(U32)readLE<4>(s); return s; }
InputStream& operator>>(InputStream& s, U32& v)     { v = (U32)readLE<4>(s); return s; }
InputStream& operator>>(InputStream& s, S64& v)     { v = (S64)readLE<8>(s); return s; }
InputStream& operator>>(InputStream& s, U64& v)     { v = readLE<8>(s); return s; }
InputStream& operator>>(InputStream& s, F32& v)     { v = bitsToF32((U32)readLE<4>(s)); return s; }
InputStream& operator>>(InputStream& s, F64& v)     { v = bitsToF64(readLE<8>(s)); return s; }
InputStream& operator>>(InputStream& s, Vec2i& v)   { return s >> v.x >> v.y; }
InputStream& operator>>(InputStream& s, Vec3i& v)   { return s >> v.x >> v.y >> v.z; }
InputStream& operator>>(InputStream& s, Vec4i& v)   { return s >> v.x >> v.y >> v.z >> v.w; }
InputStream& operator>>(InputStream& s, Vec2f& v)   { return s >> v.x >> v.y; }
InputStream& operator>>(InputStream& s, Vec3f& v)   { return s >> v.x >> v.y >> v.z; }
InputStream& operator>>(InputStream& s, Vec4f& v)   { return s >> v.x >> v.y >> v.z >> v.w; }

InputStream& operator>>(InputStream& s, String& v)
{
    Array<U8> bytes;
    readCounted(s, bytes, false);
    v.set((const char*)bytes.getPtr(), (const char*)bytes.getPtr() + bytes.getSize());
    return s;
}

InputStream& operator>>(InputStream& s, Array<U8>& v)
{
    readCounted(s, v, true);
    return s;
}

InputStream& operator>>(InputStream& s, Serializable& v) { v.readFromStream(s); return s; }

} // namespace FW
