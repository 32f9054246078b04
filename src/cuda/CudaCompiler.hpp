// cuda/CudaCompiler.hpp: CUDA source to cubin or loaded module through nvcc, with memory caches, an on-disk cubin cache and toolchain detection.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Hash.hpp"
#include "base/String.hpp"

namespace FW
{

class CudaModule;
class InputStream;
class NvccStaging;
namespace platform { class CacheFolder; }

// nvcc runs as a child process from an argv array with an explicit environment, never through a shell; since
// nvcc itself hands its paths and options to a shell, it is given only the plain names of a private staging
// folder (cuda/NvccStaging.hpp), and an option that the shell would read is refused with an error naming it.
// Every folder and value that the system itself passes (the framework folder, the toolkit's include folder,
// the files) is one argument; only the option strings that users write are split.
// Two cache levels: a process-wide memory cache keyed by computeHash, and cubin files in the cache
// directory named by the preprocessed text, the final options and the nvcc version. The cache directory
// must be a real directory of this process's user that neither its group nor others may write, reached
// through no link that another user could steer (platform::CacheFolder); it is held open for the whole
// compile. A file in it counts only when, as opened, it is this user's and closed to group and others;
// anything else there (a link, another user's file, one that others may write) is replaced, never read.
// nvcc writes its outputs into the staging folder, and they are read back through that held folder and
// published into the cache whole. Compiles that share a cache directory are serialised by a lock file in
// it, for at most the lock timeout.
class CudaCompiler
{
public:
                        CudaCompiler        (void);                 // with a framework path set, that folder is an include folder of every run
                        ~CudaCompiler       (void) {}

    // Inputs. Each change drops its part of the memory-cache key.
    void                setSourceFile       (const String& path);   // empties the inline source
    void                setInlineSource     (const String& source, const String& origin, const void* identity = NULL); // a non-null identity keys the source by its address
    // Empty: "cudacache", then cudacache2 to cudacache9. A link, another user's directory or one that its group
    // or others may write is refused with the reason ("Cannot create CudaCompiler cache directory '%s': <why>!").
    void                setCachePath        (const String& path);
    void                setArchOverride     (S32 arch);             // major x 10 + minor for "-arch sm_<arch>"; 0: the device's
    void                addOptions          (const String& options);    // appended with a blank; blanks separate, double quotes group
    void                clearOptions        (void);                 // drops the framework include folder too
    bool                setDefine           (const String& name, const String& value);  // false and the error set for a name that is neither an identifier nor one with a parameter list, or a value with a line break or a final backslash
    void                clearDefines        (void);
    void                setPreamble         (const String& preamble);
    // A window (not owned; null: none) that shows a modal message while nvcc runs. A template, so that the
    // GUI library, which sits above this one, is reached only from the caller's side.
    template <class W> void setMessageWindow(W* window)
    {
        m_messageWindow = window;
        m_showMessage = [](void* w, const String& msg) { ((W*)w)->showModalMessage(msg); };
    }

    const String&       getCachePath        (void) const            { return m_cachePath; }

    // Compiles, or answers from the caches. Without autoFail a failure returns null with the error set;
    // with it the failure is fatal. onlyCached returns null on a memory-cache miss without running anything.
    // The memory key covers the source identity (a file's name, not its content), the options (with the
    // framework folder that the constructor took), the definitions and the preamble only: global options,
    // global preamble, architecture override and the nvcc version reach the cubin file's name but not the
    // memory key. A cubin in the cache that is a link, another user's file or one that others may write is no disk-cache hit.
    CudaModule*         compile             (bool enablePrints = true, bool autoFail = true, bool onlyCached = false);   // the module is owned by the cache
    const Array<U8>*    compileCubin        (bool enablePrints = true, bool autoFail = true, bool onlyCached = false);   // the image (plus a 0 byte) is owned by the cache
    static CudaModule*  compileInline       (const char* file, S32 line, const char* code); // code keyed by its address; always fatal on failure

    // Process-wide state; the toolchain detection of staticInit is in cuda/CudaToolchain.cpp.
    static void         staticInit          (void);                 // finds nvcc, cuda.h and g++ once (fatal when missing); nothing while an error is pending
    static void         staticDeinit        (void);                 // clears the settings, then the caches and the detection
    static void         setFrameworkPath    (const String& path)    { s_frameworkPath = path; }  // an include folder of the objects made afterwards
    static void         setGlobalOptions    (const String& options) { s_globalOptions = options; }
    static void         setGlobalPreamble   (const String& preamble){ s_globalPreamble = preamble; }
    static void         setOutputFormatOption(const String& option) { s_outputFormatOption = option; }   // empty: "-cubin"
    static void         setCudaBinPathOverride(const String& path)  { s_cudaBinPathOverride = path; }    // when set, the only place nvcc is looked for
    // How long a compile waits for another compile in the same cache directory to let go of its lock before it fails
    // ("Cannot lock '<cache>/.lock': another compile still holds it after %g seconds!"); ten minutes unless set.
    static void         setLockTimeout      (S32 milliseconds)      { s_lockTimeout = milliseconds; }

    static bool                 isInited            (void)          { return s_inited; }
    static const Array<String>& getNvccCommand      (void)          { return s_nvccCommand; }       // nvcc, -ccbin, g++, -I<cuda include>, -I., -std=c++20
    static void                 getNvccEnvironment  (Array<String>& env);   // the child's whole environment, from ours as it is now
    static U32                  getNvccVersionHash  (void)          { return s_nvccVersionHash; }

    // The rules underneath, public for their tests.
    U64                 computeHash         (void);                 // the memory-cache key; part hashes cached until their input changes
    String              fixOptions          (const String& options) const;  // architecture option from the override or the device; unchanged without either
    static String       removeOption        (const String& options, const String& name, bool hasValue); // drops every "name[ value] " (or "name=value ")
    static String       wrapInlineSource    (const String& file, S32 line, const String& code);        // fatal without a framework path
    static void         splitPathList       (Array<String>& list, const String& text);  // ':' list; empty and relative entries skipped
    static void         splitOptions        (Array<String>& tokens, const String& options); // blanks separate, double quotes group and are removed
    static String       quoteCommand        (const Array<String>& argv);   // one line that a POSIX shell would read back as argv
    // The cubin name's 64 bits; the staging folder's path, where it occurs in code lines, counts as one fixed name.
    static U64          hashPreprocessed    (InputStream& preprocessed, const String& options, U32 nvccVersionHash, const String& stagingDir = String());
    static String       queryEnv            (const char* name);     // "" when unset
    static bool         fileExists          (const String& path);   // a regular file (after links)

private:
    // The disk-cached compile; image, when given, gets the cubin's bytes, read through the cache folder held meanwhile.
    String              runCompiler         (bool enablePrints, bool autoFail, Array<U8>* image = NULL);
    void                setupCacheDirectory (platform::CacheFolder& cache);
    String              defineText          (void) const;
    void                writeDefineFile     (const platform::CacheFolder& cache);
    String              writeInlineSource   (const platform::CacheFolder& cache);
    void                preprocess          (const platform::CacheFolder& cache, String& cubinName, String& finalOptions);
    void                compileToCubin      (const platform::CacheFolder& cache, const String& cubinName, const String& options);
    bool                runNvcc             (const platform::CacheFolder& cache, NvccStaging& staging, bool preprocessOnly, const String& options, const String& source, const char* logName); // output in the staging folder
    String              optionText          (const String& options) const;  // options behind the framework folder's -I"<path>", for the hashes
    static void         setLoggedError      (const platform::CacheFolder& cache, const String& message, const char* logName);
    static void         touchLog            (const platform::CacheFolder& cache, const char* name);
    static bool         writeCacheFile      (const platform::CacheFolder& cache, const char* name, const void* data, S64 size); // "WriteFile() failed on '%s'!"
    static bool         writeLog            (const platform::CacheFolder& cache, const char* name, const String& text);
    static bool         publish             (const platform::CacheFolder& cache, NvccStaging& staging, const char* name, Array<U8>* bytes = NULL);  // copies the staged output into the cache whole

                        CudaCompiler        (const CudaCompiler&) = delete;
    CudaCompiler&       operator=           (const CudaCompiler&) = delete;

private:
    static bool         s_inited;
    static Array<String> s_nvccCommand;
    static String       s_nvccPath;             // the child's "PATH=" entry
    static U32          s_nvccVersionHash;
    static String       s_cudaBinPathOverride;
    static String       s_frameworkPath;
    static String       s_globalOptions;
    static String       s_globalPreamble;
    static String       s_outputFormatOption;
    static S32          s_lockTimeout;          // milliseconds
    static Hash<U64, CudaModule*> s_moduleCache;
    static Hash<U64, Array<U8>*> s_cubinCache;

    String              m_cachePath;
    String              m_sourceFile;
    String              m_inlineSource;
    String              m_inlineOrigin;
    S32                 m_archOverride = 0;
    String              m_options;
    String              m_frameworkInclude;     // the framework path when the object was made; empty: none
    Hash<String, String> m_defines;
    String              m_preamble;

    U32                 m_sourceHash = 0;
    U32                 m_optionHash = 0;
    U64                 m_defineHash = 0;
    U32                 m_preambleHash = 0;
    U64                 m_memHash = 0;
    bool                m_sourceHashValid = false;
    bool                m_optionHashValid = false;
    bool                m_defineHashValid = false;
    bool                m_preambleHashValid = false;
    bool                m_memHashValid = false;

    void*               m_messageWindow = NULL;
    void                (*m_showMessage)(void* window, const String& msg) = NULL;
};

} // namespace FW
