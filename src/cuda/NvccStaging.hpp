// cuda/NvccStaging.hpp: the private folder of plain names through which one nvcc run reaches its files, since nvcc hands paths and options to a shell.
#pragma once

#include "base/Array.hpp"
#include "base/String.hpp"

namespace FW
{

// nvcc runs its host compiler through "sh -c" with paths and option values pasted between double quotes,
// so a '$', backquote, backslash or quote in any of them would run a command or break the compile. A run
// therefore names only plain paths in this folder: input files are reached through #include lines in
// small files here, include folders through symbolic links here, definitions that hold such characters
// through #define lines, and outputs are written here and copied out. The folder's name follows from the
// cache directory, so a compile sees the same names every time (they can reach the preprocessed text
// through __FILE__); the cache directory's lock keeps two runs out of one folder.
class NvccStaging
{
public:
    explicit            NvccStaging     (const String& cacheDir);   // makes the folder afresh; the error set when it cannot
                        ~NvccStaging    (void);                     // removes the folder and everything in it

    const String&       getDir          (void) const    { return m_dir; }   // absolute and plain; empty when it could not be made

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

    static String       folderFor       (const String& cacheDir);   // the folder's path for a cache directory
    static bool         isPlain         (const String& s);          // only letters, digits and _-+=/.,:@%
    static bool         isShellInert    (const String& s);          // none of $ ` \ " ' ; & | < > ( ) and no line break
    static bool         isMacroName     (const String& s);          // an identifier, or one followed by a parameter list

private:
                        NvccStaging     (const NvccStaging&) = delete;
    NvccStaging&        operator=       (const NvccStaging&) = delete;

    String              linkFolder      (const String& path);       // a link here to path's absolute form; empty with the error set

    String              m_dir;
    S32                 m_numLinks = 0;
};

} // namespace FW
