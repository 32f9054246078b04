// io/ReplaceFile.hpp: files that are replaced whole or not at all: written beside the old ones and renamed over them once complete.
#pragma once

#include "base/Defs.hpp"
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "base/String.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace FW
{

class ReplaceFileGroup;

//------------------------------------------------------------------------
// ReplaceFile: the output of a save. The bytes go to a new file in the folder of the file being replaced, made with no
// name at all (platform/NewFile.hpp), as a plain create there would make it (0666 less the umask, or what the folder's
// default ACL gives), so a first save gets exactly those rights; prepare() syncs it and, when the old file is this
// user's own, gives it the old file's read, write and execute bits (no set-id or sticky bit) and, where this user may,
// its group (where not, the group bits are dropped). commit() only then gives it a name and renames it over the file.
// A failed or killed save leaves the old file whole (or, for a first save, no file under the name), and no other name,
// but for a kill in the one step between naming the new file "<file>.fwsave" and its rename, whose leftover the next
// save of the file takes away: the folder is never read. Where the file system cannot make a file without a name,
// the new file lies in a private folder beside the file, "<file>.fwsave.<12 letters and digits>" (0700, so no one else
// can reach it, whatever the umask), which a save killed halfway leaves; the next save of the same file removes it
// once its lock shows the save gone, and only when it is a 0700 folder of this user's holding nothing but the one
// regular file of this user's that such a save makes. Every error names the file as the caller gave it. One thread at
// a time.
//
// The path is walked one folder at a time from held descriptors, and every later call is made relative to the folder
// reached, so nothing swapped in between is followed. Each symbolic link of the way, in the folders and at the name,
// is followed only where the kernel's fs.protected_symlinks rule would follow it, whatever that setting is: in a folder
// that is not both sticky and writable by all, or when the link belongs to this user (the effective uid) or to the
// folder's owner. Another link is refused with "Cannot open file '%s' for create!", and nothing is written. A link at
// the name that leads to no file is followed as a plain create follows it: the file is made where it points (and the
// save fails when that folder does not exist). A file at the name that fs.protected_regular (level 2) would keep a
// plain open from taking (in a sticky folder that others may write, a file neither this user's nor the folder owner's,
// or one with more than one name) is refused the same way.
//
// Writers that build their bytes in memory call writeAll; writers over an OutputStream call writeStream, or write here
// themselves (through a BufferedOutputStream for small pieces) and commit() when they reported no error. Files that
// only make sense together (a mesh and its materials) go through a ReplaceFileGroup.

class ReplaceFile : public OutputStream
{
public:
    // Starts the save of name. When name is no regular file (a directory, a pipe, a device), is a link that may not
    // be followed (above), or the temporary file cannot be made, sets "Cannot open file '%s' for create!" with name;
    // the writes then do nothing and commit() returns false. With followLinks false no link at name is ever written
    // through: the new file takes the link's own place (for files in folders whose links no one should steer, such as
    // caches).
    explicit        ReplaceFile     (const String& name, bool followLinks = true);
    // Without a successful commit(): removes the temporary file; the old file stays as it was.
    virtual         ~ReplaceFile    (void);

    const String&   getName         (void) const    { return m_name; }
    // Where the new file lies until the commit, for messages: empty for a file that has no name yet, and once
    // committed or refused.
    String          getTempName     (void) const;
    bool            hasFailed       (void) const    { return m_failed; }      // the open, a write or the commit failed
    bool            isCommitted     (void) const    { return m_committed; }

    // Appends size bytes (nothing for size <= 0); the first failure (a full disk, say) sets
    // "WriteFile() failed on '%s'!" with the name and makes commit() fail.
    virtual void    write           (const void* data, S32 size);
    // Nothing: every write reaches the system at once, and prepare() syncs them to the disk.
    virtual void    flush           (void);

    // Everything of a commit but the naming: syncs the new file ("FlushFileBuffers() failed on '%s'!"), gives it its
    // mode ("Cannot set the permissions of '%s': %s") and keeps it for the commit. True when only the naming is left;
    // otherwise the save is dropped as by abandon() and the error (an earlier write's, or the open's) is set. Nothing
    // may be written after it. A prepared save holds the new file's descriptor (or its private folder's, for its lock)
    // and its file's folder (which a group's members in one folder share); past a quarter of the descriptor limit the
    // new files of a process wait without a descriptor (NewFile::keep), so a group of any size fits. A private folder
    // is used for the rename only while its name is still the folder made (the same device and inode, this user's,
    // 0700), else the rename fails and nothing there is touched.
    bool            prepare         (void);
    // prepare(), then names the new file and renames it over the file ("Cannot rename '%s' to '%s': %s"). True when the file
    // now holds exactly the bytes written; otherwise the temporary file is removed, the old file is untouched and the
    // error is set. Not for the members of a group, which commits them itself.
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

private:
    friend class ReplaceFileGroup;

                    ReplaceFile     (const ReplaceFile&) = delete;
    ReplaceFile&    operator=       (const ReplaceFile&) = delete;

    struct Place;

    // The rights an old file of this user's hands on to the new one.
    struct Rights
    {
        U32         mode;                   // the permission bits the file gets at prepare()
        S64         group;                  // the old file's group
    };

    bool            refuse          (void);
    bool            renameOver      (void);
    void            lookAgain       (void);     // m_isNewName as the folder now is
    void            undoNewName     (void);
    int             getFd           (void) const;

private:
    String          m_name;                 // as the caller gave it; every error names it
    std::unique_ptr<Place> m_place;         // the folder held open and the new file; null when refused
    S64             m_offset        = 0;
    std::optional<Rights> m_oldRights;      // set when the old file is this user's: its mode and group carry over
    bool            m_isNewName     = false;// at a commit: nothing has the name (set by lookAgain)
    bool            m_isMember      = false;// a group's: its group prepares and renames it
    bool            m_failed        = false;
    bool            m_prepared      = false;
    bool            m_committed     = false;
};

//------------------------------------------------------------------------
// ReplaceFileGroup: saves of several files that are replaced together or not at all, such as a mesh, its material
// library and its textures: the files refer to each other, and a failed save must leave the earlier set as it was.

class ReplaceFileGroup
{
public:
                    ReplaceFileGroup(void)  = default;
    // Without a successful commit(): every member's temporary file is removed; the old files stay as they were.
                    ~ReplaceFileGroup(void);

    // Starts the save of name as a ReplaceFile (its rules and errors) owned by the group, which outlives the reference.
    // A writer of many files prepares each once written: it then holds no descriptor of its own until the commit.
    ReplaceFile&    add             (const String& name, bool followLinks = true);
    // Prepares every member, in the order added; the first that fails drops them all, so that no file changes.
    // When all are prepared, names them while holding this user's lock of group saves (platform::lockSaves: no other
    // user can hold it, and one that this user's processes keep for over 10 s is not waited for longer), so that two
    // groups of the same files never mix: first the names that do not exist, then the replaced ones, each part in the
    // reverse order of adding, and the first added always last (the file that names the others). A failed rename (the
    // data is on the disk by then, so only a failing disk or a name changed meanwhile does it) removes the new names
    // made before it; a replaced file already renamed stays new, as do the files renamed before a kill in the midst of
    // the renames. True when every name holds its new bytes; otherwise the errors as for ReplaceFile::commit().
    bool            commit          (void);
    // Drops every member's save now, as the destructor would.
    void            abandon         (void);

    // Replaces name, and every file that writer(BufferedOutputStream&, ReplaceFileGroup&) adds to the group, with what
    // the writer puts into the 64 KiB buffered stream over name and into the added files, when no error was set
    // meanwhile. Errors as for ReplaceFile::writeStream. True when all the files were replaced.
    template <class Writer>
    static bool     writeStream     (const String& name, Writer&& writer, bool followLinks = true);

private:
                    ReplaceFileGroup(const ReplaceFileGroup&) = delete;
    ReplaceFileGroup& operator=     (const ReplaceFileGroup&) = delete;

private:
    std::vector<std::unique_ptr<ReplaceFile>> m_files;  // in the order added
    std::vector<const ReplaceFile*> m_folderLenders;    // one member in each folder, whose held folder the others share
};

//------------------------------------------------------------------------

template <class Writer>
bool ReplaceFileGroup::writeStream(const String& name, Writer&& writer, bool followLinks)
{
    String older = clearError();
    bool ok = false;
    {
        ReplaceFileGroup files;
        BufferedOutputStream out(files.add(name, followLinks), 65536, false, false);
        writer(out, files);
        out.flush();
        ok = !hasError() && files.commit();
    }
    if (older.getLength() > 0)
        restoreError(older);
    return ok;
}

template <class Writer>
bool ReplaceFile::writeStream(const String& name, Writer&& writer, bool followLinks)
{
    return ReplaceFileGroup::writeStream(name, [&](BufferedOutputStream& out, ReplaceFileGroup&) { writer(out); }, followLinks);
}

} // namespace FW
