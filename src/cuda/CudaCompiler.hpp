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

// nvcc runs as a child process from an argv array with an explicit environment, never through a shell; since
// nvcc itself hands its paths and options to a shell, it is given only the plain names of a staging folder
// (cuda/NvccStaging.hpp), and an option that the shell would read is refused with an error naming it.
// Two cache levels: a process-wide memory cache keyed by computeHash, and cubin files in the cache
// directory named by the preprocessed text, the final options and the nvcc version. Compiles that share a
// cache directory are serialised by a lock file in it; a cubin appears under its name only when complete.
class CudaCompiler
{
public:
                        CudaCompiler        (void);                 // adds -I"<framework path>" when that path is set
                        ~CudaCompiler       (void) {}

    // Inputs. Each change drops its part of the memory-cache key.
    void                setSourceFile       (const String& path);   // empties the inline source
    void                setInlineSource     (const String& source, const String& origin, const void* identity = NULL); // a non-null identity keys the source by its address
    void                setCachePath        (const String& path);   // empty: "cudacache", then cudacache2 to cudacache9
    void                setArchOverride     (S32 arch);             // major x 10 + minor for "-arch sm_<arch>"; 0: the device's
    void                addOptions          (const String& options);    // appended with a blank; blanks separate, double quotes group
    void                clearOptions        (void);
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
    // The memory key covers the source identity (a file's name, not its content), the options, the
    // definitions and the preamble only: global options, global preamble, framework path, architecture
    // override and the nvcc version reach the cubin file's name but not the memory key.
    CudaModule*         compile             (bool enablePrints = true, bool autoFail = true, bool onlyCached = false);   // the module is owned by the cache
    const Array<U8>*    compileCubin        (bool enablePrints = true, bool autoFail = true, bool onlyCached = false);   // the image (plus a 0 byte) is owned by the cache
    static CudaModule*  compileInline       (const char* file, S32 line, const char* code); // code keyed by its address; always fatal on failure

    // Process-wide state.
    static void         staticInit          (void);                 // finds nvcc, cuda.h and g++ once (fatal when missing); nothing while an error is pending
    static void         staticDeinit        (void);                 // clears the settings, then the caches and the detection
    static void         setFrameworkPath    (const String& path)    { s_frameworkPath = path; }
    static void         setGlobalOptions    (const String& options) { s_globalOptions = options; }
    static void         setGlobalPreamble   (const String& preamble){ s_globalPreamble = preamble; }
    static void         setOutputFormatOption(const String& option) { s_outputFormatOption = option; }   // empty: "-cubin"
    static void         setCudaBinPathOverride(const String& path)  { s_cudaBinPathOverride = path; }    // when set, the only place nvcc is looked for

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
    static U64          hashPreprocessed    (InputStream& preprocessed, const String& options, U32 nvccVersionHash); // the cubin name's 64 bits
    static String       queryEnv            (const char* name);     // "" when unset
    static bool         fileExists          (const String& path);   // a regular file (after links)

private:
    String              runCompiler         (bool enablePrints, bool autoFail);
    void                setupCacheDirectory (void);
    void                writeDefineFile     (void);
    String              writeInlineSource   (void);
    void                preprocess          (String& cubinFile, String& finalOptions);
    void                compileToCubin      (const String& cubinFile, const String& options);
    bool                runNvcc             (bool preprocessOnly, const String& output, const String& options, const String& source, const String& logFile);
    static void         setLoggedError      (const String& message, const String& logFile);
    static void         writeTextFile       (const String& path, const String& text);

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
    static Hash<U64, CudaModule*> s_moduleCache;
    static Hash<U64, Array<U8>*> s_cubinCache;

    String              m_cachePath;
    String              m_sourceFile;
    String              m_inlineSource;
    String              m_inlineOrigin;
    S32                 m_archOverride = 0;
    String              m_options;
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
