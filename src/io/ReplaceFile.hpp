// io/ReplaceFile.hpp: a file that is replaced whole or not at all: written beside the old one and renamed over it once complete.
#pragma once

#include "base/Defs.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

namespace FW
{

//------------------------------------------------------------------------
// ReplaceFile: the output of a save. The bytes go to a temporary file "<name>.tmp.<pid>.<n>" in the same directory;
// commit() syncs it and renames it over the name, so a failed or killed save leaves the old file whole (or, for a
// first save, no file under the name). Every error names the file being replaced. A symbolic link is kept: its target
// is replaced, with the target's permission bits. Opening also removes the temporaries that saves of the same name
// left when their process died ("<name>.tmp", "<name>.tmp.<pid>" and "<name>.tmp.<pid>.<n>" whose process is gone);
// nothing else in the directory is touched. One thread at a time.
//
// Writers that build their bytes in memory call writeAll; writers over an OutputStream call writeStream, or write here
// themselves (through a BufferedOutputStream for small pieces) and commit() when they reported no error.

class ReplaceFile : public OutputStream
{
public:
    // Starts the save of name. When name exists but is no regular file (a directory, a pipe, a device), or the
    // temporary file cannot be made, sets "Cannot open file '%s' for create!" with name; the writes then do nothing
    // and commit() returns false. With followLinks false a symbolic link at name is never written through: the new
    // file takes the link's own place (for files in folders whose links no one should steer, such as caches).
    explicit        ReplaceFile     (const String& name, bool followLinks = true);
    // Without a successful commit(): removes the temporary file; the old file stays as it was.
    virtual         ~ReplaceFile    (void);

    const String&   getName         (void) const    { return m_name; }
    const String&   getTempName     (void) const    { return m_tempName; }    // empty once committed or refused
    bool            hasFailed       (void) const    { return m_failed; }      // the open, a write or the commit failed
    bool            isCommitted     (void) const    { return m_committed; }

    // Appends size bytes (nothing for size <= 0); the first failure (a full disk, say) sets
    // "WriteFile() failed on '%s'!" with the name and makes commit() fail.
    virtual void    write           (const void* data, S32 size);
    // Nothing: every write reaches the system at once, and commit() syncs them to the disk.
    virtual void    flush           (void);

    // Syncs the temporary file ("FlushFileBuffers() failed on '%s'!"), closes it and renames it over the name
    // ("Cannot rename '%s' to '%s': %s"). True when the name now holds exactly the bytes written; otherwise the
    // temporary file is removed, the old file is untouched and the error (an earlier write's, or the open's) is set.
    // Nothing may be written after it.
    bool            commit          (void);
    // Drops the save now, as the destructor would.
    void            abandon         (void);

    // Replaces name with the size bytes at data; commit()'s result, with its errors.
    static bool     writeAll        (const String& name, const void* data, S64 size, bool followLinks = true);
    // Replaces name with what writer(BufferedOutputStream&) puts into a 64 KiB buffered stream over the file, when no
    // error was set meanwhile (the writer's own included). An error pending before neither stops the save nor gives
    // way to its errors. True when the name was replaced.
    template <class Writer>
    static bool     writeStream     (const String& name, Writer&& writer, bool followLinks = true);
    // For a save whose temporary file "<name>.tmp.<pid>" another program writes: removes the temporaries of name
    // left by processes that are gone, as the constructor does. Never fails; what cannot be removed stays.
    static void     removeStaleTemps(const String& name);

private:
                    ReplaceFile     (const ReplaceFile&) = delete;
    ReplaceFile&    operator=       (const ReplaceFile&) = delete;

    void            closeTemp       (void);

private:
    String          m_name;                 // as the caller gave it; every error names it
    String          m_targetName;           // what gets replaced: m_name, or the target of the link m_name
    String          m_tempName;             // empty when there is no temporary file
    int             m_fd            = -1;   // the temporary file's descriptor; -1 once closed
    S64             m_offset        = 0;
    bool            m_failed        = false;
    bool            m_committed     = false;
};

//------------------------------------------------------------------------

template <class Writer>
bool ReplaceFile::writeStream(const String& name, Writer&& writer, bool followLinks)
{
    String older = clearError();
    bool ok = false;
    {
        ReplaceFile file(name, followLinks);
        BufferedOutputStream out(file, 65536, false, false);
        writer(out);
        out.flush();
        ok = !hasError() && file.commit();
    }
    if (older.getLength() > 0)
        restoreError(older);
    return ok;
}

} // namespace FW
