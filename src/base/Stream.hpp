// base/Stream.hpp: byte-stream interfaces, memory and buffered streams, and the little-endian typed stream operators.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"

#include <cstdarg>

namespace FW
{

//------------------------------------------------------------------------
// InputStream: a source of bytes.

class InputStream
{
public:
    virtual         ~InputStream    (void) {}

    // Reads up to size bytes into data; returns how many arrived (0 at the end of the stream, on failure, or for size <= 0).
    virtual S32     read            (void* data, S32 size) = 0;

    // Reads exactly size bytes with one read(); a short read zero-fills the rest and sets "Unexpected end of stream!".
    // Returns the count that arrived.
    S32             readFully       (void* data, S32 size);
};

//------------------------------------------------------------------------
// OutputStream: a sink of bytes. Write failures are the stream's own business (a file reports them through setError).

class OutputStream
{
public:
    virtual         ~OutputStream   (void) {}

    // Passes size bytes on; nothing for size <= 0.
    virtual void    write           (const void* data, S32 size) = 0;
    // Pushes everything held towards its final destination.
    virtual void    flush           (void) = 0;
};

//------------------------------------------------------------------------
// MemoryInputStream: reads a block owned by the caller; the block must outlive the stream's reads.

class MemoryInputStream : public InputStream
{
public:
                    MemoryInputStream   (void) {}
                    MemoryInputStream   (const void* ptr, S32 size) { reset(ptr, size); }
    virtual         ~MemoryInputStream  (void) {}

    // Points the stream at [ptr, ptr + size) and rewinds; a negative size counts as 0.
    void            reset           (const void* ptr, S32 size);
    // Copies min(size, bytes left) bytes and advances; returns the count.
    virtual S32     read            (void* data, S32 size);

    S32             getOffset       (void) const    { return m_ofs; }   // bytes consumed so far
    S32             getSize         (void) const    { return m_size; }  // size of the block

private:
    const U8*       m_ptr  = nullptr;
    S32             m_size = 0;
    S32             m_ofs  = 0;     // 0 <= m_ofs <= m_size
};

//------------------------------------------------------------------------
// MemoryOutputStream: appends every write to an owned byte array.

class MemoryOutputStream : public OutputStream
{
public:
                    MemoryOutputStream  (void) {}
    virtual         ~MemoryOutputStream (void) {}

    // Appends the bytes (array growth rule); nothing for size <= 0.
    virtual void    write           (const void* data, S32 size);
    // Does nothing.
    virtual void    flush           (void) {}

    const Array<U8>& getData        (void) const    { return m_data; }          // the bytes written so far
    const U8*       getPtr          (void) const    { return m_data.getPtr(); } // null when nothing was written
    S32             getSize         (void) const    { return m_data.getSize(); }
    // Empties the bytes for reuse, keeping the capacity.
    void            clear           (void);

private:
    Array<U8>       m_data;
};

//------------------------------------------------------------------------
// BufferedInputStream: reads a wrapped stream through a buffer and splits it into lines in place.

class BufferedInputStream : public InputStream
{
public:
    // Wraps stream (not owned, must outlive this) with an empty buffer of exactly bufferSize bytes (at least 1).
                    BufferedInputStream     (InputStream& stream, S32 bufferSize = 65536);
    virtual         ~BufferedInputStream    (void) {}

    // Reads up to size bytes, refilling as needed; returns the count (short only at the end of the wrapped stream).
    virtual S32     read            (void* data, S32 size);

    // Returns the next line, NUL-terminated, inside the buffer and valid until the next call; null at the end.
    // CRs are dropped; with combineWithBackslash a '\' before the LF joins the next line with one space;
    // with tabsToSpaces every TAB becomes a space. A line longer than the buffer doubles it (up to the bound below).
    char*           readLine        (bool combineWithBackslash = false, bool tabsToSpaces = false);

    // Bounds the lines of readLine: a line of more than maxBytes bytes before its LF (CRs and joined lines counted)
    // is not returned: readLine gives null for it and for every later call, and isLineTooLong turns true. The buffer
    // then grows to at most the bound and two bytes (or stays at its first size). 0, the default, sets no bound.
    void            setMaxLineBytes (S32 maxBytes)  { m_maxLineBytes = (maxBytes > 0) ? maxBytes : 0; }
    S32             getMaxLineBytes (void) const    { return m_maxLineBytes; }
    bool            isLineTooLong   (void) const    { return m_lineTooLong; }

private:
    bool            fillBuffer      (S32 numBytes);
    // Puts the NUL behind the written bytes of the line at the read position and consumes the examined ones;
    // returns the line.
    char*           endLine         (S32 written, S32 examined);

                    BufferedInputStream (const BufferedInputStream&) = delete;
    BufferedInputStream& operator=      (const BufferedInputStream&) = delete;

private:
    InputStream&    m_stream;
    Array<U8>       m_buffer;           // size is the buffer size
    S32             m_numRead = 0;      // bytes filled
    S32             m_numConsumed = 0;  // read position; 0 <= m_numConsumed <= m_numRead <= buffer size
    S32             m_maxLineBytes = 0; // 0: no bound
    bool            m_lineTooLong = false;
};

//------------------------------------------------------------------------
// BufferedOutputStream: collects writes in a buffer; optionally writes out at every line end and replays CRs like a terminal.
// The destructor drops bytes that were never flushed: owners flush first.

class BufferedOutputStream : public OutputStream
{
public:
    // Wraps stream (not owned, must outlive this) with an empty buffer of exactly bufferSize bytes (at least 2).
    // File writers pass (65536, false, false), log files (1024, true, true).
                    BufferedOutputStream    (OutputStream& stream, S32 bufferSize = 65536, bool writeOnNewline = false, bool emulateCR = false);
    virtual         ~BufferedOutputStream   (void);

    // Buffers the bytes, passing full buffers (or complete lines) to the wrapped stream; nothing for size <= 0.
    virtual void    write           (const void* data, S32 size);
    // Passes every held byte on, then flushes the wrapped stream.
    virtual void    flush           (void);

    // printf-style output into the buffer; a text longer than the buffer goes to the wrapped stream in one write.
    void            writef          (const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void            writefv         (const char* fmt, va_list args);

    S64             getNumBytesWritten (void) const { return m_numFlushed + m_numValid; } // bytes passed on plus bytes held

private:
    void            addValid        (S32 numBytes);
    void            writeBuffered   (void);

                    BufferedOutputStream (const BufferedOutputStream&) = delete;
    BufferedOutputStream& operator=      (const BufferedOutputStream&) = delete;

private:
    OutputStream&   m_stream;
    bool            m_writeOnNewline;
    bool            m_emulateCR;
    Array<U8>       m_buffer;           // size is the buffer size
    S32             m_numValid = 0;     // bytes held
    S32             m_lineStart = 0;    // held bytes through the last LF not yet written out
    S32             m_lineCursor = 0;   // where the next byte lands while CRs are emulated
    S64             m_numFlushed = 0;   // bytes passed to m_stream (64-bit: a long export passes 2 GiB)
};

//------------------------------------------------------------------------
// Serializable: an object that reads itself from and writes itself to streams.

class Serializable
{
public:
    virtual         ~Serializable   (void) {}
    // Replaces the object's content with what the stream holds; errors through setError.
    virtual void    readFromStream  (InputStream& s) = 0;
    virtual void    writeToStream   (OutputStream& s) const = 0;
};

//------------------------------------------------------------------------
// Typed operators: little-endian values back to back. A read past the end gives zeros and leaves
// "Unexpected end of stream!" as the thread's error (the first error stands).
// String: S32 length, then the bytes without NUL. Array<U8>: S32 count, then the bytes.
// A length or count <= 0 reads as empty; a damaged length stops at the end of the data, never allocating ahead of it.

OutputStream&   operator<<  (OutputStream& s, bool v);
OutputStream&   operator<<  (OutputStream& s, S8 v);
OutputStream&   operator<<  (OutputStream& s, U8 v);
OutputStream&   operator<<  (OutputStream& s, S16 v);
OutputStream&   operator<<  (OutputStream& s, U16 v);
OutputStream&   operator<<  (OutputStream& s, S32 v);
OutputStream&   operator<<  (OutputStream& s, U32 v);
OutputStream&   operator<<  (OutputStream& s, S64 v);
OutputStream&   operator<<  (OutputStream& s, U64 v);
OutputStream&   operator<<  (OutputStream& s, F32 v);
OutputStream&   operator<<  (OutputStream& s, F64 v);
OutputStream&   operator<<  (OutputStream& s, const Vec2i& v);
OutputStream&   operator<<  (OutputStream& s, const Vec3i& v);
OutputStream&   operator<<  (OutputStream& s, const Vec4i& v);
OutputStream&   operator<<  (OutputStream& s, const Vec2f& v);
OutputStream&   operator<<  (OutputStream& s, const Vec3f& v);
OutputStream&   operator<<  (OutputStream& s, const Vec4f& v);
OutputStream&   operator<<  (OutputStream& s, const String& v);
OutputStream&   operator<<  (OutputStream& s, const char* v);           // as a String (null: empty); never as a bool
OutputStream&   operator<<  (OutputStream& s, const Array<U8>& v);
OutputStream&   operator<<  (OutputStream& s, const Serializable& v);

InputStream&    operator>>  (InputStream& s, bool& v);      // any non-zero byte is true
InputStream&    operator>>  (InputStream& s, S8& v);
InputStream&    operator>>  (InputStream& s, U8& v);
InputStream&    operator>>  (InputStream& s, S16& v);
InputStream&    operator>>  (InputStream& s, U16& v);
InputStream&    operator>>  (InputStream& s, S32& v);
InputStream&    operator>>  (InputStream& s, U32& v);
InputStream&    operator>>  (InputStream& s, S64& v);
InputStream&    operator>>  (InputStream& s, U64& v);
InputStream&    operator>>  (InputStream& s, F32& v);
InputStream&    operator>>  (InputStream& s, F64& v);
InputStream&    operator>>  (InputStream& s, Vec2i& v);
InputStream&    operator>>  (InputStream& s, Vec3i& v);
InputStream&    operator>>  (InputStream& s, Vec4i& v);
InputStream&    operator>>  (InputStream& s, Vec2f& v);
InputStream&    operator>>  (InputStream& s, Vec3f& v);
InputStream&    operator>>  (InputStream& s, Vec4f& v);
InputStream&    operator>>  (InputStream& s, String& v);    // empty for a length <= 0; stops at the first short read
InputStream&    operator>>  (InputStream& s, Array<U8>& v); // empty for a count <= 0; stops at the first short read
InputStream&    operator>>  (InputStream& s, Serializable& v);

} // namespace FW
