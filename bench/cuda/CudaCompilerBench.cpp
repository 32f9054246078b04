// cuda/CudaCompilerBench.cpp: the cost of a compile through the driver, a disk-cache hit and a memory-cache hit, against nvcc run by hand.
#include "base/Error.hpp"
#include "cuda/CudaCompiler.hpp"
#include "platform/CacheDirectory.hpp"
#include "platform/Spawn.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

using namespace FW;

namespace
{

// Measures what one tiny kernel costs to compile through nvcc directly and through CudaCompiler
// with its caches in three states. What separates the cached cases is when freshProcessState runs
// and which cache directory is passed: a new directory forces a compile, a filled one with emptied
// memory gives a disk hit, and leaving both alone gives a memory hit. Scratch must exist before
// compileIn, since the source and cache names are relative to the working directory.
const char* const s_kernel = "extern \"C\" __global__ void add(float* a, float b) { a[threadIdx.x] += b; }\n";

// A scratch working directory holding the kernel, removed at the end.
struct Scratch
{
    std::filesystem::path old, dir;
    Scratch(void)
    {
        old = std::filesystem::current_path();
        // mkdtemp writes the chosen name over the X's in this string, so tmpl names the new
        // directory afterwards.
        std::string tmpl = (std::filesystem::temp_directory_path() / "fw_cudabench_XXXXXX").string();
        dir = mkdtemp(tmpl.data()) ? tmpl : std::string("/tmp");
        std::filesystem::current_path(dir);
        // The stream is a temporary, so the file is flushed and closed by the end of this
        // statement, before a compiler opens it.
        std::ofstream("add.cu") << s_kernel;
    }
    ~Scratch(void)
    {
        std::filesystem::current_path(old);
        // The error_code overload reports a failure instead of throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// On false the row is already marked as skipped, and the caller must return before it creates
// files or starts a compile.
bool haveNvcc(benchmark::State& state)
{
    if (platform::isExecutableFile("/usr/local/cuda/bin/nvcc") || !platform::findProgram("nvcc").isEmpty())
        return true;
    state.SkipWithError("no nvcc on this machine");
    return false;
}

// Memory caches emptied, detection done again outside the timing.
void freshProcessState(void)
{
    CudaCompiler::staticDeinit();
    CudaCompiler::staticInit();
}

// Uses a new compiler object per call, so anything reused between calls comes from shared state or
// from cacheDir. Returns null after printing the error.
const Array<U8>* compileIn(const String& cacheDir)
{
    CudaCompiler c;
    c.setSourceFile("add.cu");
    c.setCachePath(cacheDir);
    const Array<U8>* image = c.compileCubin(false, false);
    if (!image)
        fprintf(stderr, "%s\n", getError().getPtr());
    return image;
}

// nvcc by hand: one process, no preprocessing pass, no caches.
void BM_PlainNvccCubin(benchmark::State& state)
{
    if (!haveNvcc(state))
        return;
    Scratch scratch;
    freshProcessState();
    Array<String> argv = CudaCompiler::getNvccCommand();
    for (const char* a : { "-cubin", "-o", "plain.cubin" })
        argv.add(a);
    argv.add(String((scratch.dir / "add.cu").string().c_str()));
    Array<String> env;
    CudaCompiler::getNvccEnvironment(env);
    for (auto _ : state)
    {
        // Starts as a failure, so a run that never sets the code is not taken for a success.
        S32 code = -1;
        platform::runProgramExact(argv, env, String(), NULL, code, 0);
        if (code != 0)
            state.SkipWithError("nvcc failed");
    }
}

void BM_CompileCold(benchmark::State& state)
{
    if (!haveNvcc(state))
        return;
    Scratch scratch;
    int n = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        freshProcessState();
        // Gives cache0, cache1 and so on, so no iteration finds an entry that an earlier one
        // stored on disk.
        String dir = String("cache") + std::to_string(n++).c_str();
        state.ResumeTiming();
        benchmark::DoNotOptimize(compileIn(dir));
    }
}

void BM_CompileDiskHit(benchmark::State& state)
{
    if (!haveNvcc(state))
        return;
    Scratch scratch;
    freshProcessState();
    // Fills the disk cache outside the timing; the reset inside the loop then leaves only the disk
    // copy to answer.
    compileIn("cache");
    for (auto _ : state)
    {
        state.PauseTiming();
        freshProcessState();
        state.ResumeTiming();
        benchmark::DoNotOptimize(compileIn("cache"));
    }
}

void BM_CompileMemoryHit(benchmark::State& state)
{
    if (!haveNvcc(state))
        return;
    Scratch scratch;
    freshProcessState();
    // The one real compile. With no reset in the loop, later calls can be answered from memory.
    compileIn("cache");
    for (auto _ : state)
        benchmark::DoNotOptimize(compileIn("cache"));
    CudaCompiler::staticDeinit();
}

} // namespace

BENCHMARK(BM_PlainNvccCubin)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CompileCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CompileDiskHit)->Unit(benchmark::kMillisecond)->Iterations(5);
// Has no fixed iteration count, unlike the compile rows: a memory hit is short enough for the
// library to choose one.
BENCHMARK(BM_CompileMemoryHit)->Unit(benchmark::kMicrosecond);
