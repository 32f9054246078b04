// cuda/CudaToolchain.cpp: finding nvcc, the CUDA headers and the host compiler, and the base command and environment of every nvcc run.
#include "cuda/CudaCompiler.hpp"
#include "cuda/CudaModule.hpp"
#include "cuda/NvccStaging.hpp"
#include "base/Error.hpp"
#include "base/Main.hpp"
#include "base/Print.hpp"
#include "platform/CacheDirectory.hpp"
#include "platform/Spawn.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace FW
{

namespace
{

// Variables that make nvcc add options or swap its host compiler behind the command's back.
const char* const s_droppedVariables[] = { "NVCC_PREPEND_FLAGS", "NVCC_APPEND_FLAGS", "NVCC_CCBIN", "PATH" };

bool isDropped(const String& entry)
{
    for (const char* name : s_droppedVariables)
    {
        S32 len = (S32)strlen(name);
        if (entry.getLength() > len && entry[len] == '=' && entry.startsWith(name))
            return true;
    }
    return false;
}

// The toolkit's program directory first, then the absolute entries of our own PATH.
String pathEntry(const String& binPath, const Array<String>& pathDirs)
{
    String path = "PATH=" + binPath;
    for (const String& d : pathDirs)
        path += ":" + d;
    return path;
}

// This process's environment without the dropped variables, and the given PATH entry.
void buildEnvironment(Array<String>& env, const String& pathEntry)
{
    Array<String> all;
    platform::getEnvironment(all);
    env.reset();
    for (const String& e : all)
        if (!isDropped(e))
            env.add(e);
    if (!pathEntry.isEmpty())
        env.add(pathEntry);
}

String normalize(const String& path)
{
    return String(std::filesystem::path(path.getPtr()).lexically_normal().string().c_str());
}

// A variable's folder as given, a relative one resolved against the working directory; empty when unset.
String envFolder(const char* name)
{
    String value = CudaCompiler::queryEnv(name);
    if (value.isEmpty() || value.startsWith("/"))
        return value;
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(value.getPtr(), ec);
    String path = ec ? String() : normalize(String(p.string().c_str()));
    return (path.getLength() > 1 && path.endsWith("/")) ? path.substring(0, path.getLength() - 1) : path;
}

// nvcc's version text, or empty when it cannot run; its standard error is discarded.
String queryVersion(const String& nvcc, const Array<String>& env)
{
    Array<String> argv;
    argv.add(nvcc);
    argv.add("--version");
    String out;
    S32 code = 0;
    // Detection runs only without a pending error, so a start failure's error is ours to drop.
    if (!platform::runProgramExact(argv, env, String(), &out, code, 1 << 16))
    {
        clearError();
        return String();
    }
    return out;
}

// Where toolkits install, the one that matches the driver first.
Array<String> toolkitRoots(void)
{
    String version = formatToString("%.1f", (F64)CudaModule::getDriverVersion() * 0.1);
    Array<String> roots;
    roots.add("/usr/local/cuda-" + version);
    roots.add("/usr/local/cuda");
    roots.add("/opt/cuda");
    roots.add("/usr/lib/nvidia-cuda-toolkit");
    return roots;
}

// The folders searched for nvcc, in order: the override alone when one is set.
Array<String> nvccCandidates(const String& binPathOverride, const String& cudaPath, const String& cudaHome,
                             const Array<String>& pathDirs, const Array<String>& roots)
{
    Array<String> cands;
    if (!binPathOverride.isEmpty())
    {
        std::error_code ec;
        cands.add(String(std::filesystem::absolute(binPathOverride.getPtr(), ec).string().c_str()));
        return cands;
    }
    // CUDA_HOME, set globally on many machines, comes after the variables that the failure message names.
    if (!cudaPath.isEmpty())
        cands.add(cudaPath + "/bin");
    cands.add(envFolder("CUDA_BIN_PATH"));
    for (const String& d : pathDirs)
        cands.add(d);
    if (!cudaHome.isEmpty())
        cands.add(cudaHome + "/bin");
    for (const String& r : roots)
        cands.add(r + "/bin");
    cands.add("/usr/bin");
    return cands;
}

// The first candidate whose nvcc says it is NVIDIA's, with the hash of that text; empty when none does.
String findNvccFolder(const Array<String>& cands, const Array<String>& pathDirs, U32& versionHash)
{
    Array<String> env;
    for (const String& cand : cands)
    {
        // nvcc pastes its own folder and the host compiler's into shell commands.
        if (!cand.startsWith("/") || !NvccStaging::isShellInert(cand))
            continue;
        String nvcc = cand + "/nvcc";
        if (!platform::isExecutableFile(nvcc))
            continue;
        buildEnvironment(env, pathEntry(cand, pathDirs));
        String text = queryVersion(nvcc, env);
        if (text.startsWith("nvcc: NVIDIA"))
        {
            versionHash = hashBytes(text.getPtr(), text.getLength());
            return cand;
        }
    }
    return String();
}

// CUDAHOSTCXX when it names a usable program, else the first g++ on PATH, else /usr/bin/g++; empty when none is.
String findHostCompiler(const Array<String>& pathDirs)
{
    String hostCxx = CudaCompiler::queryEnv("CUDAHOSTCXX");
    if (hostCxx.startsWith("/") && NvccStaging::isShellInert(hostCxx) && platform::isExecutableFile(hostCxx))
        return hostCxx;
    for (const String& d : pathDirs)
        if (NvccStaging::isShellInert(d) && platform::isExecutableFile(d + "/g++"))
            return d + "/g++";
    if (platform::isExecutableFile("/usr/bin/g++"))
        return "/usr/bin/g++";
    return String();
}

// The first folder with cuda.h, beside the found nvcc after the variables that name one; empty when none has it.
String findIncludeFolder(const String& binPath, const String& cudaPath, const String& cudaHome, const Array<String>& roots)
{
    Array<String> cands;
    if (!cudaPath.isEmpty())
        cands.add(cudaPath + "/include");
    cands.add(envFolder("CUDA_INC_PATH"));
    cands.add(normalize(binPath + "/../include"));
    CudaCompiler::splitPathList(cands, CudaCompiler::queryEnv("CPATH"));
    CudaCompiler::splitPathList(cands, CudaCompiler::queryEnv("CPLUS_INCLUDE_PATH"));
    if (!cudaHome.isEmpty())
        cands.add(cudaHome + "/include");
    for (const String& r : roots)
        cands.add(r + "/include");
    cands.add("/usr/include");
    for (const String& cand : cands)
        if (cand.startsWith("/") && CudaCompiler::fileExists(cand + "/cuda.h"))
            return cand;
    return String();
}

} // namespace

//------------------------------------------------------------------------

String CudaCompiler::queryEnv(const char* name)
{
    const char* value = getenv(name);
    return String(value ? value : "");
}

void CudaCompiler::splitPathList(Array<String>& list, const String& text)
{
    // An empty or relative entry would mean the working directory, whose ./nvcc would then decide what runs.
    Array<String> parts;
    text.split(':', parts, true);
    for (const String& p : parts)
        if (p.startsWith("/"))
            list.add(p);
}

void CudaCompiler::getNvccEnvironment(Array<String>& env)
{
    buildEnvironment(env, s_nvccPath);
}

bool CudaCompiler::fileExists(const String& path)
{
    std::error_code ec;
    return !path.isEmpty() && std::filesystem::is_regular_file(path.getPtr(), ec);
}

//------------------------------------------------------------------------

void CudaCompiler::staticInit(void)
{
    if (s_inited || hasError())
        return;
    s_inited = true;
    setTeardownHook(Teardown_CudaCompiler, staticDeinit);

    Array<String> pathDirs;
    splitPathList(pathDirs, queryEnv("PATH"));
    String cudaPath = envFolder("CUDA_PATH");
    String cudaHome = envFolder("CUDA_HOME");
    Array<String> roots = toolkitRoots();

    String binPath = findNvccFolder(nvccCandidates(s_cudaBinPathOverride, cudaPath, cudaHome, pathDirs, roots), pathDirs, s_nvccVersionHash);
    if (binPath.isEmpty())
    {
        fail("Unable to detect CUDA Toolkit binary path!\nPlease set CUDA_BIN_PATH environment variable.");
        return;
    }
    String hostCxx = findHostCompiler(pathDirs);
    if (hostCxx.isEmpty())
    {
        fail("Unable to detect host C++ compiler!\nPlease install g++ or set CUDAHOSTCXX.");
        return;
    }
    String incPath = findIncludeFolder(binPath, cudaPath, cudaHome, roots);
    if (incPath.isEmpty())
    {
        fail("Unable to detect CUDA Toolkit include path!\nPlease set CUDA_INC_PATH environment variable.");
        return;
    }

    logPrintf("\n");
    logPrintf("CUDA binary path:  \"%s\"\n", binPath.getPtr());
    logPrintf("CUDA include path: \"%s\"\n", incPath.getPtr());
    logPrintf("Host compiler:     \"%s\"\n", hostCxx.getPtr());
    logPrintf("\n");

    s_nvccCommand.reset();
    s_nvccCommand.add(binPath + "/nvcc");
    s_nvccCommand.add("-ccbin");
    s_nvccCommand.add(hostCxx);
    s_nvccCommand.add("-I" + incPath);
    s_nvccCommand.add("-I.");
    // The framework's headers, which the inline form includes, are C++20; nvcc's default is older.
    s_nvccCommand.add("-std=c++20");
    s_nvccPath = pathEntry(binPath, pathDirs);
}

} // namespace FW
