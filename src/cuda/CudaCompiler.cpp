// cuda/CudaCompiler.cpp: the compile driver: memory caches, the cache directory, preprocessing, the cubin name, nvcc runs and their logs.
#include "cuda/CudaCompiler.hpp"
#include "cuda/CudaModule.hpp"
#include "cuda/NvccStaging.hpp"
#include "base/Error.hpp"
#include "base/Print.hpp"
#include "base/Stream.hpp"
#include "io/File.hpp"
#include "platform/CacheDirectory.hpp"
#include "platform/FileSystem.hpp"
#include "platform/Spawn.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace FW
{

namespace
{
// Turns CUDA source, from a file or inline text, into a cubin by running nvcc, and keeps results
// in two memory caches and a cache directory. A request is first looked up by a hash of its source
// identity, options, defines and preamble. On a miss the source is preprocessed, and the hash of
// that output with the options and the nvcc version names the cubin, so an existing one is reused.
// The setters of hashed inputs clear the matching hash flags. Failures travel through the
// framework's error state, which the steps test before going on. The memory caches are static,
// shared between compiler objects and emptied by staticDeinit.
const S32 s_defaultLockTimeout = 10 * 60 * 1000;
}

bool                    CudaCompiler::s_inited = false;
// Element 0 is the program; further elements are arguments that runNvcc puts before its own.
Array<String>           CudaCompiler::s_nvccCommand;
String                  CudaCompiler::s_nvccPath;
U32                     CudaCompiler::s_nvccVersionHash = 0;
String                  CudaCompiler::s_cudaBinPathOverride;
String                  CudaCompiler::s_frameworkPath;
String                  CudaCompiler::s_globalOptions;
String                  CudaCompiler::s_globalPreamble;
String                  CudaCompiler::s_outputFormatOption;
S32                     CudaCompiler::s_lockTimeout = s_defaultLockTimeout;
// Both caches use the key from computeHash and own the objects behind their pointers, which
// staticDeinit deletes.
Hash<U64, CudaModule*>  CudaCompiler::s_moduleCache;
Hash<U64, Array<U8>*>   CudaCompiler::s_cubinCache;

namespace
{

// Start value of the hash states. Changing it changes the names of the cubins, so those already in
// a cache directory would no longer be found.
const U32   s_golden        = 0x9E3779B9u;
// The limit of 1073741824 bytes leaves room in an S32 for the size plus the terminator that
// compileCubin adds.
const S64   s_maxCubinSize  = (S64)1 << 30;
const S64   s_maxLogSize    = (S64)16 << 20;
const char* s_stagingMask   = "<nvcc staging folder>";

U32 hashString(const String& s)
{
    return hashBytes(s.getPtr(), s.getLength());
}

// Depends on the current directory at the time of the call. When the system reports an error, the
// path comes back unchanged.
String absolutePath(const String& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path.getPtr(), ec);
    return ec ? path : String(p.string().c_str());
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Holds the cache directory's lock for one compile, so that two processes never mix their intermediate files.
class CacheLock
{
public:
                // A constructor cannot return a failure, so runCompiler tests hasError right after
                // building the lock.
                CacheLock   (const platform::CacheFolder& cache, S32 timeoutMs) : m_fd(cache.lock(".lock", timeoutMs)) {}
                ~CacheLock  (void)  { platform::CacheFolder::unlock(m_fd); }
private:
    int         m_fd;
};

} // namespace

//------------------------------------------------------------------------

CudaCompiler::CudaCompiler(void)
{
    // A folder, not option text: it reaches nvcc as one argument whatever it holds.
    m_frameworkInclude = s_frameworkPath;
}

// File and inline source exclude each other: setting one resets the other, since runNvcc prefers
// inline text whenever it is not empty.
void CudaCompiler::setSourceFile(const String& path)
{
    m_sourceFile = path;
    m_inlineSource.reset();
    m_inlineOrigin.reset();
    m_sourceHashValid = false;
    m_memHashValid = false;
}

// With an identity, the address replaces the text in the memory key. The caller must therefore not
// reuse one address for different text, or the module built from the earlier text is returned. The
// origin appears only in the progress message.
void CudaCompiler::setInlineSource(const String& source, const String& origin, const void* identity)
{
    m_inlineSource = source;
    m_inlineOrigin = origin;
    m_sourceFile.reset();
    m_sourceHashValid = false;
    m_memHashValid = false;
    if (identity)
    {
        U64 addr = (U64)(uintptr_t)identity;
        // The address goes in as two 32-bit halves. compileInline computes the same hash before it
        // has wrapped the text, so the two must stay identical.
        m_sourceHash = mixHash3((U32)addr, (U32)(addr >> 32), 0);
        m_sourceHashValid = true;
    }
}

void CudaCompiler::setCachePath(const String& path)
{
    m_cachePath = path;
}

void CudaCompiler::setArchOverride(S32 arch)
{
    m_archOverride = arch;
}

// The added blank separates this text from the next addition, and removeOption relies on blanks to
// find where an option starts and ends.
void CudaCompiler::addOptions(const String& options)
{
    m_options += options + " ";
    m_optionHashValid = false;
    m_memHashValid = false;
}

// The framework folder counts as an option here: after this call nvcc no longer gets the -I
// argument that the constructor arranged.
void CudaCompiler::clearOptions(void)
{
    m_options.reset();
    m_frameworkInclude.reset();
    m_optionHashValid = false;
    m_memHashValid = false;
}

// A rejected define sets the error and returns false, leaving an earlier value of the same name
// and the hashes as they were.
bool CudaCompiler::setDefine(const String& name, const String& value)
{
    // The define file is C source: anything else would add lines of its own.
    if (!NvccStaging::isMacroName(name))
    {
        setError("CudaCompiler: expected an identifier or a function-like macro name as a define name, got '%s'!", name.getPtr());
        return false;
    }
    // A line break would end the #define early, and a trailing backslash would splice the
    // following line of defines.inl onto it.
    if (value.indexOf('\n') >= 0 || value.indexOf('\r') >= 0 || value.endsWith("\\"))
    {
        setError("CudaCompiler: expected a define value without line breaks and not ending in a backslash for '%s'!", name.getPtr());
        return false;
    }
    // Removing the old entry first leaves one value per name.
    m_defines.remove(name);
    m_defines.add(name, value);
    m_defineHashValid = false;
    m_memHashValid = false;
    return true;
}

void CudaCompiler::clearDefines(void)
{
    m_defines.clear();
    m_defineHashValid = false;
    m_memHashValid = false;
}

void CudaCompiler::setPreamble(const String& preamble)
{
    m_preamble = preamble;
    m_preambleHashValid = false;
    m_memHashValid = false;
}

//------------------------------------------------------------------------

U64 CudaCompiler::computeHash(void)
{
    // Each part keeps its own hash and valid flag, so a changed preamble does not cause the
    // defines to be hashed again. A setter that clears a part's flag must also clear
    // m_memHashValid, or this line returns the old key.
    if (m_memHashValid)
        return m_memHash;

    if (!m_sourceHashValid)
    {
        // For a source file this hashes the path, not the content. A file edited while the process
        // runs keeps its key, so a module already in memory is returned.
        m_sourceHash = mixHash3(hashString(m_sourceFile), hashString(m_inlineSource), 0);
        m_sourceHashValid = true;
    }
    if (!m_optionHashValid)
    {
        m_optionHash = hashString(optionText(m_options));
        m_optionHashValid = true;
    }
    if (!m_defineHashValid)
    {
        U32 a = s_golden, b = s_golden, c = s_golden;
        // Names go into a and values into b, so a name and its value are not interchangeable.
        // Mixing after each entry also makes the slot order count.
        for (S32 slot = m_defines.firstSlot(); slot != -1; slot = m_defines.nextSlot(slot))
        {
            a += hashString(m_defines.getSlot(slot).key);
            b += hashString(m_defines.getSlot(slot).value);
            hashMix(a, b, c);
        }
        // Packs two 32-bit words into one: b = 1 and c = 2 give 0x0000000100000002.
        m_defineHash = ((U64)b << 32) | c;
        m_defineHashValid = true;
    }
    if (!m_preambleHashValid)
    {
        m_preambleHash = hashString(m_preamble);
        m_preambleHashValid = true;
    }

    U32 a = m_sourceHash + s_golden;
    U32 b = m_optionHash + s_golden;
    U32 c = m_preambleHash + s_golden;
    hashMix(a, b, c);
    // The first mix has taken three words; the two halves of the 64-bit define hash follow in a
    // second round.
    a += (U32)(m_defineHash >> 32);
    b += (U32)m_defineHash;
    hashMix(a, b, c);
    m_memHash = ((U64)b << 32) | c;
    m_memHashValid = true;
    return m_memHash;
}

//------------------------------------------------------------------------

CudaModule* CudaCompiler::compile(bool enablePrints, bool autoFail, bool onlyCached)
{
    staticInit();
    U64 key = computeHash();
    if (CudaModule** found = s_moduleCache.search(key))
        return *found;
    // This flag concerns memory alone: a cubin that lies in the cache directory still gives null
    // here.
    if (onlyCached)
        return NULL;

    String cubinFile = runCompiler(enablePrints, autoFail);
    // A failure is not remembered, so the next call with the same key tries again.
    if (cubinFile.isEmpty())
        return NULL;
    // The cache keeps ownership. Callers must not delete the module, and their pointer ends with
    // staticDeinit.
    CudaModule* module = new CudaModule(cubinFile);
    s_moduleCache.add(key, module);
    return module;
}

// Follows the same path as compile but keeps the bytes of the cubin instead of a module. The two
// caches are separate, so asking for both forms goes through runCompiler twice; the second pass
// can reuse the cubin file.
const Array<U8>* CudaCompiler::compileCubin(bool enablePrints, bool autoFail, bool onlyCached)
{
    staticInit();
    U64 key = computeHash();
    if (Array<U8>** found = s_cubinCache.search(key))
        return *found;
    if (onlyCached)
        return NULL;

    Array<U8>* image = new Array<U8>;
    if (runCompiler(enablePrints, autoFail, image).isEmpty())
    {
        delete image;
        return NULL;
    }
    // The terminating zero counts in the array's size: a cubin of 1000 bytes gives an array of
    // 1001.
    image->add(0);
    s_cubinCache.add(key, image);
    return image;
}

// Looks up the module by the address of the code before building the wrapped source, so repeated
// calls from one place skip that work. The compiler object is temporary; the result lives on in
// the static cache.
CudaModule* CudaCompiler::compileInline(const char* file, S32 line, const char* code)
{
    CudaCompiler compiler;
    compiler.addOptions("-use_fast_math");
    if (code)
    {
        U64 addr = (U64)(uintptr_t)code;
        compiler.m_sourceHash = mixHash3((U32)addr, (U32)(addr >> 32), 0);
        compiler.m_sourceHashValid = true;
    }

    staticInit();
    // Options must be in place before this key is taken. It has to equal the key that compile
    // computes after setInlineSource, or the lookup would miss on each call.
    U64 key = compiler.computeHash();
    if (CudaModule** found = s_moduleCache.search(key))
        return *found;

    // Passing code as the identity keeps the wrapped text out of the hash. The second true makes
    // compile errors fatal.
    compiler.setInlineSource(wrapInlineSource(file, line, code), file, code);
    return compiler.compile(true, true, false);
}

//------------------------------------------------------------------------

void CudaCompiler::staticDeinit(void)
{
    // The settings are reset even when staticInit never ran, because they can be set before it.
    s_frameworkPath.reset();
    s_cudaBinPathOverride.reset();
    s_globalOptions.reset();
    s_globalPreamble.reset();
    s_outputFormatOption.reset();
    s_lockTimeout = s_defaultLockTimeout;

    if (!s_inited)
        return;
    s_inited = false;

    // Clearing the table does not free what the pointers refer to, so the images are deleted
    // first. Pointers that compileCubin handed out are invalid from here on.
    for (S32 slot = s_cubinCache.firstSlot(); slot != -1; slot = s_cubinCache.nextSlot(slot))
        delete s_cubinCache.getSlot(slot).value;
    s_cubinCache.clear();
    for (S32 slot = s_moduleCache.firstSlot(); slot != -1; slot = s_moduleCache.nextSlot(slot))
        delete s_moduleCache.getSlot(slot).value;
    s_moduleCache.clear();

    s_nvccCommand.reset();
    s_nvccPath.reset();
}

//------------------------------------------------------------------------

String CudaCompiler::runCompiler(bool enablePrints, bool autoFail, Array<U8>* image)
{
    staticInit();

    // The temporary File is opened and closed at once, just to report an unreadable source before
    // work on the cache begins.
    if (!m_sourceFile.isEmpty())
        File(m_sourceFile, File::ModeRead);
    else if (m_inlineSource.isEmpty())
        setError("CudaCompiler: No source file specified!");
    // The same pair of tests follows the later stages: with autoFail an error is fatal here,
    // otherwise it stays set and the empty result tells the caller.
    if (autoFail)
        failIfError();
    if (hasError())
        return "";

    // Held until the end: every cache file below is reached through this folder, never by its path again.
    platform::CacheFolder cache;
    setupCacheDirectory(cache);
    if (autoFail)
        failIfError();
    if (hasError())
        return "";

    // Built after the cache folder, so it is destroyed before it. The lock lasts until the
    // function returns, which covers reading the image back as well.
    CacheLock lock(cache, s_lockTimeout);
    if (!hasError())
        writeDefineFile(cache);
    // Preprocessing runs even when the cubin already exists, because the cubin's name comes from
    // the preprocessed text.
    String cubinName, options;
    if (!hasError())
        preprocess(cache, cubinName, options);
    if (autoFail)
        failIfError();
    if (hasError())
        return "";
    String cubinFile = cache.pathOf(cubinName.getPtr());

    // A cubin under its final name is always complete: compiles publish it whole. Only our own file that no one else
    // may write is a hit; anything else there is replaced by the compile.
    if (cache.getOwnFileSize(cubinName.getPtr()) <= 0)
    {
        if (enablePrints)
        {
            if (!m_sourceFile.isEmpty())
                logPrintf("CudaCompiler: Compiling '%s'...", m_sourceFile.getPtr());
            else if (!m_inlineOrigin.isEmpty())
                logPrintf("CudaCompiler: Compiling inline code from '%s'...", m_inlineOrigin.getPtr());
            else
                logPrintf("CudaCompiler: Compiling inline code...");
        }
        if (m_messageWindow && m_showMessage)
            m_showMessage(m_messageWindow, "Compiling CUDA kernel...\nThis will take a few seconds.");

        compileToCubin(cache, cubinName, options);

        if (enablePrints)
            logPrintf(hasError() ? " Failed.\n" : " Done.\n");
    }

    if (image && !hasError())
    {
        // A block one byte larger, for the terminator that the caller adds.
        S64 size = cache.getOwnFileSize(cubinName.getPtr());
        // A negative size skips the read and falls through to the error below, as does one above
        // the limit.
        if (size >= 0 && size <= s_maxCubinSize)
        {
            image->setCapacity((S32)size + 1);
            // The size is taken again from the read itself, so the checks below judge what was
            // really read.
            size = cache.readOwnFile(cubinName.getPtr(), *image, s_maxCubinSize);
        }
        if (size < 0)
            setError("CudaCompiler: Cannot read the cubin '%s': %s!", cubinFile.getPtr(), strerror(errno));
        else if (size > s_maxCubinSize)
            setError("CudaCompiler: expected a cubin of at most %lld bytes, got %lld in '%s'!", (long long)s_maxCubinSize, (long long)size, cubinFile.getPtr());
    }
    if (autoFail)
        failIfError();
    return hasError() ? String() : cubinFile;
}

//------------------------------------------------------------------------

void CudaCompiler::setupCacheDirectory(platform::CacheFolder& cache)
{
    // Must be taken before the loop, which fills in m_cachePath. A folder found this way stays in
    // the object, so its next compile treats it as a chosen path.
    bool automatic = m_cachePath.isEmpty();
    for (S32 attempt = 1; attempt <= 9 && !hasError(); attempt++)
    {
        // The names tried are cudacache, cudacache2 and so on up to cudacache9.
        if (automatic)
            m_cachePath = (attempt == 1) ? String("cudacache") : formatToString("cudacache%d", attempt);

        // Only our own real directory that no one else may write, reached through no link that another user could
        // steer: anything else could change what is compiled or where our files go.
        cache = platform::CacheFolder();
        String reason;
        if (!cache.openCache(m_cachePath, reason))
            setError("Cannot create CudaCompiler cache directory '%s': %s!", m_cachePath.getPtr(), reason.getPtr());
        if (!hasError())
            touchLog(cache, "preprocess.log");
        if (!hasError())
            touchLog(cache, "compile.log");
        // A path chosen by the caller gets one attempt, and its error is kept for the caller to
        // see.
        if (!hasError() || !automatic)
            return;
        // The next name needs a clean error state; the loop condition would otherwise stop here.
        clearError();
    }
    setError("Failed to setup CudaCompiler cache directory!");
}

void CudaCompiler::touchLog(const platform::CacheFolder& cache, const char* name)
{
    // Kept when it is ours and closed to others, made anew in place of anything else.
    if (cache.getOwnFileSize(name) < 0)
        writeCacheFile(cache, name, "", 0);
}

bool CudaCompiler::writeCacheFile(const platform::CacheFolder& cache, const char* name, const void* data, S64 size)
{
    if (cache.replaceFile(name, data, size))
        return true;
    setError("WriteFile() failed on '%s'!", cache.pathOf(name).getPtr());
    return false;
}

// Replaces the whole log. The line break puts nvcc's appended output on the second line, which
// setLoggedError counts on when it drops the first.
bool CudaCompiler::writeLog(const platform::CacheFolder& cache, const char* name, const String& text)
{
    String line = text + "\n";
    return writeCacheFile(cache, name, line.getPtr(), line.getLength());
}

// The defines come first so that both preambles can use them, and the global preamble precedes the
// object's own. A function-like name needs no special case: MAX(a,b) simply becomes part of the
// #define line.
String CudaCompiler::defineText(void) const
{
    String text;
    for (S32 slot = m_defines.firstSlot(); slot != -1; slot = m_defines.nextSlot(slot))
        text += formatToString("#define %s %s\n", m_defines.getSlot(slot).key.getPtr(), m_defines.getSlot(slot).value.getPtr());
    return text + s_globalPreamble + "\n" + m_preamble + "\n";
}

// This copy stays in the cache directory; nvcc includes the one that runNvcc writes to the staging
// folder.
void CudaCompiler::writeDefineFile(const platform::CacheFolder& cache)
{
    String text = defineText();
    writeCacheFile(cache, "defines.inl", text.getPtr(), text.getLength());
}

// For inline text, runNvcc takes just the file extension from the returned path and writes the
// text to the staging folder itself.
String CudaCompiler::writeInlineSource(const platform::CacheFolder& cache)
{
    String path = m_sourceFile;
    if (!m_inlineSource.isEmpty())
    {
        path = m_cachePath + "/inline.cu";
        writeCacheFile(cache, "inline.cu", m_inlineSource.getPtr(), m_inlineSource.getLength());
    }
    // Absolute, so that no source name can read as an option.
    return absolutePath(path);
}

// Copies nvcc's output from staging into the cache and, when bytes is given, hands the same data
// to the caller. An unreadable or oversized output returns false without setting an error here,
// while a failed write sets one; compileToCubin uses hasError to tell these apart.
bool CudaCompiler::publish(const platform::CacheFolder& cache, NvccStaging& staging, const char* name, Array<U8>* bytes)
{
    Array<U8> local;
    Array<U8>& data = bytes ? *bytes : local;
    S64 size = staging.readFile("output", data, s_maxCubinSize);
    if (size < 0 || size > s_maxCubinSize)
        return false;
    return writeCacheFile(cache, name, data.getPtr(), data.getSize());
}

// With folder /fw and options "-g " the text is -I"/fw" -g, so another framework folder leads to
// another key and another cubin name.
String CudaCompiler::optionText(const String& options) const
{
    // The framework folder as the option text that names it, for the hashes only.
    return m_frameworkInclude.isEmpty() ? options : "-I\"" + m_frameworkInclude + "\" " + options;
}

//------------------------------------------------------------------------

bool CudaCompiler::runNvcc(const platform::CacheFolder& cache, NvccStaging& staging, bool preprocessOnly, const String& options, const String& source, const char* logName)
{
    // nvcc sees only the staging folder's plain names; what it writes there is published afterwards.
    const String& dir = staging.getDir();
    Array<String> argv;
    String defines;
    bool staged = !dir.isEmpty();
    if (staged)
    {
        Array<String> in;
        // Starts at 1 because element 0, the program, goes straight into argv and is not staged as
        // an argument.
        for (S32 i = 1; i < s_nvccCommand.getSize(); i++)
            in.add(s_nvccCommand[i]);
        if (preprocessOnly)
            in.add("-E");
        in.add("-o");
        in.add(dir + "/output");
        in.add("-include");
        in.add(dir + "/defines.inl");
        // Whole, whatever it holds: only the options that users wrote go through the splitter. Absolute, so that
        // no leading '=' (the sysroot to g++) or '-' can change what it means.
        if (!m_frameworkInclude.isEmpty())
            in.add("-I" + absolutePath(m_frameworkInclude));
        splitOptions(in, options);
        // The extension is kept because nvcc picks the language by it: kernel.cpp is staged as
        // source.cpp. An extension that isPlain refuses becomes .cu.
        String ext = source.getFileName();
        ext = (ext.lastIndexOf('.') > 0) ? ext.substring(ext.lastIndexOf('.')) : String();
        in.add(dir + "/source" + (NvccStaging::isPlain(ext) ? ext : String(".cu")));

        // The cache's own texts are copied in, not named: nvcc then reads nothing by a path of the cache.
        argv.add(s_nvccCommand[0]);
        // The source has to be the last element of in for this to pick up its name.
        String sourceName = in.getLast().getFileName();
        // The order matters: stageArguments receives defines before that text is written at the
        // head of defines.inl. The chain stops at the first step that fails, and the error it left
        // becomes the reason below.
        staged = staging.stageArguments(argv, in, defines) &&
                 !staging.writeFile("defines.inl", defines + defineText()).isEmpty() &&
                 !(m_inlineSource.isEmpty() ? staging.includeFile(sourceName, "", source) : staging.writeFile(sourceName, m_inlineSource)).isEmpty();
    }
    if (!staged)
    {
        // The reason opens the log, so that the log says why nothing ran.
        String reason = clearError();
        writeLog(cache, logName, reason);
        setError("%s", reason.getPtr());
        return false;
    }

    String command = quoteCommand(argv);
    if (!writeLog(cache, logName, command))
        return false;

    // nvcc's own intermediate files go to the staging folder too, whatever TMPDIR says.
    Array<String> env, childEnv;
    getNvccEnvironment(env);
    for (const String& e : env)
        if (!e.startsWith("TMPDIR="))
            childEnv.add(e);
    childEnv.add("TMPDIR=" + dir);

    S32 exitCode = -1;
    int log = cache.openForAppend(logName);
    // Without a log nvcc is not started, and the error set below takes the same route as a failed
    // start.
    bool ran = log >= 0 && platform::runProgramExact(argv, childEnv, log, NULL, exitCode, 0);
    if (log < 0)
        setError("Cannot open file '%s' for append!", cache.pathOf(logName).getPtr());
    else
        platform::fileClose(log);
    if (!ran)
    {
        // The reason goes into the log, where the logged error picks it up.
        String reason = clearError();
        // Rewritten with the command still on the first line, so that setLoggedError drops the
        // command and keeps the reason.
        writeLog(cache, logName, command + "\n" + reason);
        return false;
    }
    Array<U8> none;
    // Exit code 0 alone is not enough; the output file must exist too. It may be empty here, which
    // compileToCubin refuses for a cubin.
    return exitCode == 0 && staging.readFile("output", none, 0) >= 0;
}

void CudaCompiler::preprocess(const platform::CacheFolder& cache, String& cubinName, String& finalOptions)
{
    String options;
    if (!s_globalOptions.isEmpty())
        options += s_globalOptions + " ";
    options += m_options;
    options = fixOptions(options);

    const char* logName = "preprocess.log";
    String source = writeInlineSource(cache);
    if (hasError())
        return;
    NvccStaging staging;
    Array<U8> text;
    // The bytes that were published come back in text, so the hash below covers exactly what nvcc
    // produced.
    if (!runNvcc(cache, staging, true, options, source, logName) || !publish(cache, staging, "preprocessed.cu", &text))
    {
        setLoggedError(cache, "CudaCompiler: Preprocessing failed!", logName);
        return;
    }

    // The output format is added only now because the preprocessing run must not get it. Fixing
    // the options again does not duplicate anything: "-arch sm_20 -m64 -cubin " becomes "-cubin
    // -arch sm_20 -m64 ", given the same architecture and a driver that gets -m64.
    options += (s_outputFormatOption.isEmpty() ? String("-cubin") : s_outputFormatOption) + " ";
    options = fixOptions(options);

    // Hashed from what was read back from the private folder, which no one else can have touched.
    MemoryInputStream in(text.getPtr(), text.getSize());
    U64 hash = hashPreprocessed(in, optionText(options), s_nvccVersionHash, staging.getDir());
    // Two groups of eight hex digits, padded with zeros: a hash of 1 gives 0000000000000001.cubin.
    cubinName = formatToString("%08x%08x.cubin", (U32)(hash >> 32), (U32)hash);
    finalOptions = options;
}

// Runs nvcc on the source again, not on the preprocessed text, with the options that preprocess
// settled and used in the name.
void CudaCompiler::compileToCubin(const platform::CacheFolder& cache, const String& cubinName, const String& options)
{
    const char* logName = "compile.log";
    String source = writeInlineSource(cache);
    if (hasError())
        return;
    // nvcc writes into the staging folder; the cubin appears under its name only whole, so a killed or failed run
    // never leaves a cache hit, and nothing in the cache is named after a process.
    NvccStaging staging;
    Array<U8> none;
    // An empty output counts as a failure, matching runCompiler, which treats a cubin of size 0 as
    // absent.
    if (!runNvcc(cache, staging, false, options, source, logName) || staging.readFile("output", none, 0) <= 0)
    {
        setLoggedError(cache, "CudaCompiler: Compilation failed!", logName);
        return;
    }
    if (!publish(cache, staging, cubinName.getPtr()) && !hasError())
        setError("CudaCompiler: Cannot read the output of nvcc in '%s': %s!", staging.getDir().getPtr(), strerror(errno));
}

void CudaCompiler::setLoggedError(const platform::CacheFolder& cache, const String& message, const char* logName)
{
    // Only our own log; one too long for a message gives its start.
    Array<U8> log;
    cache.readOwnFile(logName, log, s_maxLogSize);
    MemoryInputStream mem(log.getPtr(), log.getSize());
    BufferedInputStream in(mem, 65536);
    String text = message;
    // Drops the first line, the command that runNvcc logged. Blank lines are skipped below, so a
    // log of command, blank line and "error: x" adds just "error: x" to the message.
    in.readLine();
    while (const char* line = in.readLine())
        if (*line)
            text += String("\n") + line;
    // Passed as an argument, because percent signs in nvcc's output would otherwise be read as
    // format codes.
    setError("%s", text.getPtr());
}

//------------------------------------------------------------------------

String CudaCompiler::fixOptions(const String& options) const
{
    String res = options;
    // The override wins over the device's capability. When neither gives a value, an -arch written
    // by the user stays in place.
    S32 arch = m_archOverride;
    if (!arch && CudaModule::isAvailable())
        arch = CudaModule::getComputeCapability();
    if (arch)
    {
        res = removeOption(res, "-arch", true);
        res = removeOption(res, "--gpu-architecture", true);
        res += formatToString("-arch sm_%d ", arch);
    }
    // From this driver version on, a machine size in the options is replaced by -m64; below it the
    // options keep what they had.
    if (CudaModule::getDriverVersion() >= 32)
    {
        res = removeOption(res, "-m32", false);
        res = removeOption(res, "-m64", false);
        res = removeOption(res, "--machine", true);
        res += "-m64 ";
    }
    return res;
}

// Removes each occurrence together with its value. Taking -arch out of "-O2 -arch sm_10 -g " finds
// it at 4, the blank before the value at 9 and the one after it at 15, and leaves "-O2 -g ".
String CudaCompiler::removeOption(const String& options, const String& name, bool hasValue)
{
    String res = options;
    S32 pos = 0;
    for (;;)
    {
        S32 at = res.indexOf(name, pos);
        if (at < 0)
            break;
        S32 next = at + name.getLength();
        char after = (next < res.getLength()) ? res[next] : ' ';
        // Only the whole option: "-arch" is not "-archive", and "-arch=sm_20" carries its own value.
        if ((at > 0 && res[at - 1] != ' ') || (after != ' ' && after != '='))
        {
            pos = at + 1;
            continue;
        }
        // The first blank ends the option itself, or its value in the = form. A separate value
        // needs the second blank; without one the rest of the text goes.
        S32 blank = res.indexOf(' ', at);
        if (hasValue && after == ' ' && blank >= 0)
            blank = res.indexOf(' ', blank + 1);
        res = (blank >= 0) ? res.substring(0, at) + res.substring(blank + 1) : res.substring(0, at);
        // What followed the option now starts at this position, so the search resumes here and not
        // further on.
        pos = at;
    }
    return res;
}

// Quotes group blanks and are themselves dropped: -I"a b" becomes the single token -Ia b, and a
// bare pair of quotes gives an empty token. There are no escapes, and an unclosed quote runs to
// the end of the text.
void CudaCompiler::splitOptions(Array<String>& tokens, const String& options)
{
    const char* p = options.getPtr();
    for (;;)
    {
        while (isBlank(*p))
            p++;
        if (!*p)
            break;
        String token;
        bool quoted = false;
        for (; *p && (quoted || !isBlank(*p)); p++)
        {
            if (*p == '"')
                quoted = !quoted;
            else
                token += *p;
        }
        tokens.add(token);
    }
}

// Serves the log only; nvcc gets the unquoted arguments. An empty argument is written as '' so
// that it stays visible.
String CudaCompiler::quoteCommand(const Array<String>& argv)
{
    String res;
    for (S32 i = 0; i < argv.getSize(); i++)
    {
        const String& a = argv[i];
        if (i)
            res += ' ';
        bool plain = !a.isEmpty();
        for (S32 j = 0; j < a.getLength() && plain; j++)
        {
            char c = a[j];
            plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("_-+=/.,:@%", c);
        }
        if (plain)
        {
            res += a;
            continue;
        }
        // Single quotes keep everything literal; quotes and line breaks step outside them, so the log's
        // first line stays one line.
        res += '\'';
        // A quote inside the text closes the string, adds an escaped quote and reopens it: it's
        // becomes 'it'\''s'.
        for (S32 j = 0; j < a.getLength(); j++)
        {
            char c = a[j];
            if (c == '\'')
                res += "'\\''";
            else if (c == '\n')
                res += "'$'\\n''";
            else if (c == '\r')
                res += "'$'\\r''";
            else
                res += c;
        }
        res += '\'';
    }
    return res;
}

U64 CudaCompiler::hashPreprocessed(InputStream& preprocessed, const String& options, U32 nvccVersionHash, const String& stagingDir)
{
    U32 a = s_golden, b = s_golden, c = s_golden;
    BufferedInputStream in(preprocessed, 65536);
    std::string masked;
    while (const char* line = in.readLine())
    {
        while (*line == ' ' || *line == '\t')
            line++;
        // Line markers, blank lines and line comments do not change what nvcc compiles.
        if (!*line || *line == '#' || (line[0] == '/' && line[1] == '/'))
            continue;
        // Each run has its own staging folder; where its name reached the code (__FILE__), one fixed name stands in.
        const char* found = stagingDir.isEmpty() ? NULL : strstr(line, stagingDir.getPtr());
        if (found)
        {
            masked.clear();
            const char* p = line;
            // Replaces each occurrence of the folder: with staging folder /tmp/x, the text
            // "/tmp/x/source.cu" is hashed as "<nvcc staging folder>/source.cu". Without this the
            // name would change on each run and the cubin would never be found again.
            for (; found; found = strstr(p, stagingDir.getPtr()))
            {
                masked.append(p, found);
                masked += s_stagingMask;
                p = found + stagingDir.getLength();
            }
            masked += p;
            line = masked.c_str();
        }
        // Mixing after each line makes the order of the lines count. The line may point into
        // masked, which stays unchanged until the next one is read.
        a += hashBytes(line, (S32)strlen(line));
        hashMix(a, b, c);
    }
    // Options and nvcc version close the hash, so changing either one gives the same source a new
    // cubin name.
    a += hashString(options);
    b += nvccVersionHash;
    hashMix(a, b, c);
    return ((U64)b << 32) | c;
}

//------------------------------------------------------------------------

String CudaCompiler::wrapInlineSource(const String& file, S32 line, const String& code)
{
    if (s_frameworkPath.isEmpty())
        fail("FW_INLINE_CUDA: Framework path not defined! Please call CudaCompiler::setFrameworkPath().");

    // The name ends up in a quoted #line string, where a backslash would start an escape sequence.
    String name;
    for (S32 i = 0; i < file.getLength(); i++)
        name += (file[i] == '\\') ? '/' : file[i];

    String includes = "#include \"base/Math.hpp\"\n#include <stdio.h>\n";
    String rest;
    const char* text = code.getPtr();
    S32 len = code.getLength();
    S32 prev = 0;
    // Moves the include directives out of the code, because the rest is wrapped in a namespace and
    // the headers must not be. A directive is recognised anywhere in the text, not just at the
    // start of a line.
    for (S32 i = 0; i < len; i++)
    {
        if (text[i] != '#')
            continue;
        S32 j = i + 1;
        while (j < len && (text[j] == ' ' || text[j] == '\t'))
            j++;
        if (strncmp(text + j, "include", 7) != 0)
            continue;
        j += 7;
        while (j < len && (text[j] == ' ' || text[j] == '\t'))
            j++;
        if (j >= len || (text[j] != '"' && text[j] != '<'))
            continue;
        char close = (text[j] == '"') ? '"' : '>';
        S32 k = j + 1;
        while (k < len && text[k] != '"' && text[k] != '>')
            k++;
        // An unterminated name, or one closed by the other kind of mark, is left in the code as it
        // stands.
        if (k >= len || text[k] != close)
            continue;
        // The text before the directive goes to rest and the directive to includes. The line break
        // after it stays in rest, so that line still counts below.
        rest.append(text + prev, text + i);
        includes.append(text + i, text + k + 1);
        includes += '\n';
        prev = k + 1;
        i = k;
    }
    rest.append(text + prev, text + len);

    S32 lines = 0;
    for (S32 i = 0; i < includes.getLength(); i++)
        lines += (includes[i] == '\n');
    for (S32 i = 0; i < rest.getLength(); i++)
        lines += (rest[i] == '\n');

    // The extern "C" block keeps function names unmangled, so that kernels can be found by their
    // plain names.
    return formatToString("#line %d \"%s\"\n%snamespace FW { extern \"C\" { %s } }\n", line - lines, name.getPtr(), includes.getPtr(), rest.getPtr());
}

} // namespace FW
