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

    String version = formatToString("%.1f", (F64)CudaModule::getDriverVersion() * 0.1);
    Array<String> roots;
    roots.add("/usr/local/cuda-" + version);
    roots.add("/usr/local/cuda");
    roots.add("/opt/cuda");
    roots.add("/usr/lib/nvidia-cuda-toolkit");

    // Toolkit program directory.
    Array<String> binCands;
    if (!s_cudaBinPathOverride.isEmpty())
    {
        std::error_code ec;
        binCands.add(String(std::filesystem::absolute(s_cudaBinPathOverride.getPtr(), ec).string().c_str()));
    }
    else
    {
        // CUDA_HOME, set globally on many machines, comes after the variables that the failure message names.
        if (!cudaPath.isEmpty())
            binCands.add(cudaPath + "/bin");
        binCands.add(envFolder("CUDA_BIN_PATH"));
        for (const String& d : pathDirs)
            binCands.add(d);
        if (!cudaHome.isEmpty())
            binCands.add(cudaHome + "/bin");
        for (const String& r : roots)
            binCands.add(r + "/bin");
        binCands.add("/usr/bin");
    }

    String binPath;
    Array<String> env;
    for (const String& cand : binCands)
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
            binPath = cand;
            s_nvccVersionHash = hashBytes(text.getPtr(), text.getLength());
            break;
        }
    }
    if (binPath.isEmpty())
    {
        fail("Unable to detect CUDA Toolkit binary path!\nPlease set CUDA_BIN_PATH environment variable.");
        return;
    }

    // Host compiler.
    String hostCxx = queryEnv("CUDAHOSTCXX");
    if (!hostCxx.startsWith("/") || !NvccStaging::isShellInert(hostCxx) || !platform::isExecutableFile(hostCxx))
    {
        hostCxx.reset();
        for (const String& d : pathDirs)
            if (NvccStaging::isShellInert(d) && platform::isExecutableFile(d + "/g++"))
            {
                hostCxx = d + "/g++";
                break;
            }
        if (hostCxx.isEmpty() && platform::isExecutableFile("/usr/bin/g++"))
            hostCxx = "/usr/bin/g++";
    }
    if (hostCxx.isEmpty())
    {
        fail("Unable to detect host C++ compiler!\nPlease install g++ or set CUDAHOSTCXX.");
        return;
    }

    // Toolkit include directory.
    Array<String> incCands;
    if (!cudaPath.isEmpty())
        incCands.add(cudaPath + "/include");
    incCands.add(envFolder("CUDA_INC_PATH"));
    incCands.add(normalize(binPath + "/../include"));
    splitPathList(incCands, queryEnv("CPATH"));
    splitPathList(incCands, queryEnv("CPLUS_INCLUDE_PATH"));
    if (!cudaHome.isEmpty())
        incCands.add(cudaHome + "/include");
    for (const String& r : roots)
        incCands.add(r + "/include");
    incCands.add("/usr/include");

    String incPath;
    for (const String& cand : incCands)
        if (cand.startsWith("/") && fileExists(cand + "/cuda.h"))
        {
            incPath = cand;
            break;
        }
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
