// cuda/NvccStaging.hpp: the private folder of plain names through which one nvcc run reaches its files, since nvcc hands paths and options to a shell.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"
#include "platform/CacheDirectory.hpp"

namespace FW
{

// nvcc runs its host compiler through "sh -c" with paths and option values pasted between double quotes,
// so a '$', backquote, backslash or quote in any of them would run a command or break the compile. A run
// therefore names only plain paths in this folder: input files are reached through #include lines in
// small files here, include folders through symbolic links here, definitions that hold such characters
// through #define lines, and outputs are written here and published from here. The folder is made new for
// every run under an unpredictable name ("<TMPDIR>/fw_nvcc_" and six random characters, owner-only), so no
// other user can make it first, guess it or put anything in it. It is held open: what is written and read back
// goes through the held folder, and nvcc is given its real path, through no link, in folders that no other user
// can rename, so nothing swapped on the way can hand nvcc or the cache another user's files. Names in it can reach the preprocessed text
// (__FILE__ of a header found through a link), so the cubin name is computed with the folder's path masked.
class NvccStaging
{
public:
    // Makes the folder in TMPDIR when that is an absolute plain path that reaches, under the link rule, a folder that
    // no other user can move or change (platform::CacheFolder::makeUnique), else in /tmp; when it cannot, sets
    // "CudaCompiler: Cannot create the nvcc staging folder '<TMPDIR>/fw_nvcc_XXXXXX': <reason>!".
                        NvccStaging     (void);
                        ~NvccStaging    (void) {}                   // removes the folder and everything in it

    const String&       getDir          (void) const    { return m_dir; }   // absolute and plain; empty when it could not be made

    // Writes text as the file name in the folder and returns its path; empty with the error set when it cannot.
    String              writeFile       (const String& name, const String& text);
    // Reads the file name that a run made here, when it is ours and closed to others, at most maxSize bytes; as
    // platform::CacheFolder::readOwnFile.
    S64                 readFile        (const String& name, Array<U8>& data, S64 maxSize) const { return m_folder.readOwnFile(name.getPtr(), data, maxSize); }

    // Writes prefix and an #include line of target's absolute path to the file name in the folder and returns
    // that file's path. A path that no #include line can hold (a line break, or both '"' and '>') is named
    // through a link to its folder; empty with the error set when even its file name cannot be held.
    String              includeFile     (const String& name, const String& prefix, const String& target);
    // Appends in to out with every include folder (-I, -isystem, --include-path, --system-include) that is not
    // plain turned into a link here, and every definition (-D, --define-macro) that the shell would read turned
    // into a "#define" line appended to defines. False with the error set, naming the argument, for any other
    // argument the shell would read, for an options file (its contents cannot be checked) and for a definition
    // that no #define line can hold.
    bool                stageArguments  (Array<String>& out, const Array<String>& in, String& defines);

    static bool         isPlain         (const String& s);          // only letters, digits and _-+=/.,:@%
    static bool         isShellInert    (const String& s);          // none of $ ` \ " ' ; & | < > ( ) and no line break
    static bool         isMacroName     (const String& s);          // an identifier, or one followed by a parameter list

private:
                        NvccStaging     (const NvccStaging&) = delete;
    NvccStaging&        operator=       (const NvccStaging&) = delete;

    String              linkFolder      (const String& path);       // a link here to path's absolute form; empty with the error set

    platform::CacheFolder m_folder;
    String              m_dir;
    S32                 m_numLinks = 0;
};

} // namespace FW
