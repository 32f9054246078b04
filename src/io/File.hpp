// io/File.hpp: the framework's file, an input and output stream over a POSIX descriptor, with an optional cache-disabled path.
#pragma once

#include "base/Defs.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

namespace FW
{

//------------------------------------------------------------------------
// File: opened in one of three modes; errors go through setError and leave a stream of size 0 that reads nothing.
// Transfers are split into chunks of at most 16 MiB. With the cache disabled (O_DIRECT) every transfer covers whole
// aligned blocks: unaligned requests go through a bounce block, and the on-disk size may run ahead of the logical size
// until flush() or the destructor trims it. One thread at a time; one operation in flight at a time.

class File : public InputStream, public OutputStream
{
public:
    enum Mode
    {
        ModeRead = 0,   // "read":   read only; a missing file is an error
        ModeCreate,     // "create": read and write; an existing file is emptied
        ModeModify,     // "modify": read and write; an existing file is kept as it is
    };

    // One transfer; every operation has completed (or failed) when readAsync/writeAsync returns.
    class AsyncOp
    {
    public:
                    ~AsyncOp        (void);                 // waits, then releases the bounce block
        // Blocks until the operation ended; a wrong byte count is "GetOverlappedResult() returned %d bytes, expected %d!".
        void        wait            (void);
        bool        isDone          (void);                 // true once ended (waits if needed)
        bool        hasFailed       (void) const { return m_failed; }
        S32         getNumBytes     (void) const { return m_userBytes; }    // bytes the caller asked for and gets (0 on failure)

    private:
        friend class File;
                    AsyncOp         (void) {}
                    AsyncOp         (const AsyncOp&) = delete;
        AsyncOp&    operator=       (const AsyncOp&) = delete;
        void        finish          (void);

        S64         m_offset        = 0;        // file offset of the system transfer
        S64         m_numBytes      = 0;        // bytes the system transfers (whole blocks with the cache disabled)
        S64         m_expectedBytes = 0;        // bytes the system must report
        S32         m_userBytes     = 0;        // bytes the caller asked for and gets
        U8*         m_readBuffer    = nullptr;  // exactly one of these two is set for a non-empty transfer
        const U8*   m_writeBuffer   = nullptr;
        S32         m_copyBytes     = 0;        // bounce copy done when a read completes
        const U8*   m_copySrc       = nullptr;
        U8*         m_copyDst       = nullptr;
        U8*         m_ownedBlock    = nullptr;  // bounce block, released when the operation ends
        S64         m_reportedBytes = 0;        // bytes the system transferred
        bool        m_done          = false;
        bool        m_failed        = false;
    };

public:
    // Opens name in mode; failure sets "Cannot open file '%s' for %s!" (read, create or modify) and leaves no descriptor.
    // create and modify reach the file through platform/SafePath.hpp's walk: another user's link on the way, or a file
    // another user planted at the name (or a second name of another file), in a sticky folder that others may write,
    // is such a failure; the user's own link is followed to the file it names, made there when it does not exist.
    // A mode outside the enum sets "Invalid mode for file '%s'!".
                    File            (const String& name, Mode mode, bool disableCache = false);
    // Trims the on-disk size to the logical size when they differ, then closes.
    virtual         ~File           (void);

    bool            checkWritable   (void) const;   // false with "File '%s' was opened as read-only!" in ModeRead

    const String&   getName         (void) const    { return m_name; }
    Mode            getMode         (void) const    { return m_mode; }
    bool            isCacheDisabled (void) const    { return m_disableCache; }
    bool            isOpen          (void) const    { return m_fd >= 0; }
    S32             getAlign        (void) const    { return m_align; }        // 1 with the cache enabled
    S64             getSize         (void) const    { return m_size; }         // logical size
    S64             getActualSize   (void) const    { return m_actualSize; }   // on-disk size (>= m_size with the cache disabled)
    S64             getOffset       (void) const    { return m_offset; }

    // Reads up to size bytes at the position and advances; returns the count (0 at the end or on failure).
    virtual S32     read            (void* data, S32 size);
    // Writes size bytes at the position and advances; a read-only file sets "File '%s' was opened as read-only!".
    virtual void    write           (const void* data, S32 size);
    // Writable files: flushes the system buffers ("FlushFileBuffers() failed on '%s'!"), then trims the size.
    virtual void    flush           (void);

    // Start a transfer at the position; the caller waits on and deletes the returned operation (never null).
    AsyncOp*        readAsync       (void* data, S32 size);
    AsyncOp*        writeAsync      (const void* data, S32 size);

    // Moves the position; outside [0, size] sets "Tried to seek outside '%s'!" and leaves it unchanged.
    void            seek            (S64 ofs);
    // Sets the logical size of a writable file; negative: "Tried to set negative size for '%s'!".
    void            setSize         (S64 size);
    // Reserves at least size bytes on disk (cache disabled only); failures are silent, the file stays as it was.
    void            allocateSpace   (S64 size);

    // Allocates size + align - 1 bytes (through new[]), stores the raw block in base for the caller to delete[],
    // and returns its first address aligned to getAlign().
    U8*             allocAligned    (U8*& base, S32 size);

private:
                    File            (const File&) = delete;
    File&           operator=       (const File&) = delete;

    void            startRead       (AsyncOp& op, void* data, S32 size);          // readAsync's work into op
    void            startWrite      (AsyncOp& op, const void* data, S32 size);    // writeAsync's work into op
    void            startOp         (AsyncOp* op, bool isWrite);
    bool            readAligned     (S64 ofs, U8* dst, S32 size);
    void            fixSize         (void);

private:
    String          m_name;
    Mode            m_mode;
    bool            m_disableCache;
    int             m_fd            = -1;   // -1 when there is no descriptor
    S32             m_align         = 1;
    S64             m_size          = 0;
    S64             m_actualSize    = 0;
    S64             m_offset        = 0;
};

} // namespace FW
