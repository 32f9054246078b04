// platform/NewFile.hpp: the one way writers stage a new file: made with no name in the held folder and named only once
// whole, or in a locked private folder where the file system cannot do that; and the per-user lock of group saves.
#pragma once

#include "base/Defs.hpp"
#include "platform/SafePath.hpp"

#include <string>

namespace FW
{
namespace platform
{

// A new file that is to take a name in a held folder. It is made as a plain create there would make it (0666 less the
// umask, or what the folder's default ACL gives) and open for reading and writing:
// - without any name (O_TMPFILE) where the file system allows it and it can be named later (through /proc/self/fd, or
//   linkat's AT_EMPTY_PATH for a process that may): place() links it as "<leaf>.fwsave" and renames that over the
//   final name (a new name is linked at once). A kill before leaves nothing, so no folder is ever read; one in the
//   step between the link and the rename leaves that one name, which the next save of the file takes away when it
//   finds it a regular file of this user's with no other name whose flock (held by every live nameless file) is free;
// - elsewhere (or with setStagingForced) inside a private folder made in that folder, "<leaf>.fwsave.<12 letters and
//   digits>" (0700 whatever the umask), holding only the file named by those 12 letters. The save holds an flock on the
//   private folder for as long as it lives, which every pid namespace and NFS client sees. Making one first removes the
//   private folders of dead saves of the same leaf: a folder whose flock is free, that is a 0700 folder of this user's
//   holding exactly one regular file of this user's, of one name, named by the folder's letters. Nothing else is ever
//   removed, whatever its name.
// One thread at a time; neither copied nor moved. Every call that fails returns false with errno set.
class NewFile
{
public:
                    NewFile         (void) = default;
                    ~NewFile        (void);     // closes what it holds: a nameless file goes with it, drop() removes a staged one

    // Starts the new file for the name leaf in dir.
    bool            create          (const Folder& dir, const std::string& leaf);
    int             getFd           (void) const    { return m_fd; }    // while it is written; -1 once kept or dropped
    bool            isNameless      (void) const    { return m_nameless; }
    // Where the file lies until it is placed, for messages: the private folder, the name keep() gave a nameless file,
    // or empty when it has none.
    std::string     getStagePath    (const Folder& dir) const;

    // The file is whole and written: it waits for place() holding as few descriptors as it can. Within a budget of
    // descriptors for all waiting files (a quarter of the process's limit, at least 16) a nameless file keeps its
    // descriptor and a staged one its lock. Beyond it a nameless file is linked under "<leaf>.fwsave.<12 letters>" in
    // dir, which a kill before place() leaves for good, and a staged one lets its lock go (its folder is then known
    // live to this process only), so that a save of any number of files stays within the limit.
    bool            keep            (const Folder& dir);
    // Puts the file at leaf in dir. asNewName: where nothing has the name, linked there at once (a name made meanwhile
    // is replaced instead); otherwise linked beside leaf (above; a random name where a live save of the same file
    // holds that one) and renamed over it. The private folder goes.
    bool            place           (const Folder& dir, const std::string& leaf, bool asNewName);
    // Removes the file and whatever it left (its private folder, or the name keep() gave it) when they are still its.
    void            drop            (const Folder& dir);

    // Test seam: true makes every new file take the private-folder way, as a file system without O_TMPFILE does.
    static void     setStagingForced(bool forced);

private:
                    NewFile         (const NewFile&) = delete;
    NewFile&        operator=       (const NewFile&) = delete;

    bool            createStaged    (const Folder& dir);
    // Links the nameless file beside the final name, at "<leaf>.fwsave" when fixedFirst and that is free (or what a
    // dead save left there), else at "<leaf>.fwsave.<12 letters>".
    bool            linkBeside      (const Folder& dir, bool fixedFirst);
    void            removeStage     (const Folder& dir);    // the private folder, when its name is still it
    void            release         (void);     // the descriptors and the budget let go

    int             m_fd            = -1;   // the file: nameless, or inside the private folder
    int             m_lockFd        = -1;   // staged: the private folder opened for its flock and the calls inside it
    bool            m_nameless      = false;
    bool            m_counted       = false;// m_fd or m_lockFd counts against the budget of waiting files
    bool            m_registered    = false;// the private folder is in this process's list of live ones
    std::string     m_stem;                 // the leaf, cut to leave room for the marker and the letters
    std::string     m_stageName;            // the private folder, or keep()'s name of a nameless file; empty when none
    std::string     m_token;                // staged: the 12 letters, the name of the file inside
    FileInfo        m_stageInfo;            // what m_stageName was when made
};

// Takes this user's lock under which group saves rename their files, waiting at most timeoutMs: an flock on a file in a
// folder only this user can enter ($XDG_RUNTIME_DIR when it is such a folder, else /tmp/fw-saves-<uid>, made 0700), so
// that no other user can hold it or delay a save; within the process a mutex as well. Returns a handle for
// unlockSaves(), never an error: where the file cannot be had (another user made that folder), the mutex alone.
int         lockSaves           (S32 timeoutMs);
void        unlockSaves         (int handle);

} // namespace platform
} // namespace FW
