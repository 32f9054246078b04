// bench/io/ReplaceFileBench.cpp: a whole-file save of 4 KiB six folders deep, in folders that hold 0, 10,000 and
// 100,000 other names: FW::ReplaceFile (nameless, and with its private folder forced) against the plain
// temporary-and-rename a program would write by hand (open O_EXCL, write, fsync, rename by path).
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"
#include "platform/NewFile.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace FW;

namespace
{

const size_t c_size = 4096;

// In memory (/dev/shm) when there is one, so that the time is the calls a save makes, not the disk's sync. One
// deep folder per count of other names, filled once.
std::string deepFolder(S64 names)
{
    const char* base = getenv("TMPDIR") ? getenv("TMPDIR") : (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : "/tmp";
    std::string p = std::string(base) + "/fw_replace_bench";
    for (const char* d : { "", "/a", "/b", "/c", "/d", "/e" })
        mkdir((p += d).c_str(), 0755);
    p += "/n" + std::to_string(names);
    if (mkdir(p.c_str(), 0755) == 0)
        for (S64 i = 0; i < names; i++)
        {
            int fd = open((p + "/other" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
        }
    return p;
}

void BM_ReplaceFile_Save(benchmark::State& state)
{
    std::string name = deepFolder(state.range(0)) + "/fw.bin", data(c_size, 'r');
    if (!ReplaceFile::writeAll(name.c_str(), data.data(), (S64)data.size()))
        state.SkipWithError(getError().getPtr());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceFile::writeAll(name.c_str(), data.data(), (S64)data.size()));
    state.SetItemsProcessed(state.iterations());
}

// The same save the way file systems without nameless files get it: a private folder, which the save reads for dead
// saves' folders first.
void BM_ReplaceFile_SaveStaged(benchmark::State& state)
{
    platform::NewFile::setStagingForced(true);
    BM_ReplaceFile_Save(state);
    platform::NewFile::setStagingForced(false);
}

void BM_Posix_RenameSave(benchmark::State& state)
{
    std::string name = deepFolder(state.range(0)) + "/posix.bin", temp = name + ".tmp", data(c_size, 'p');
    for (auto _ : state)
    {
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        bool ok = fd >= 0 && write(fd, data.data(), data.size()) == (ssize_t)data.size() && fsync(fd) == 0;
        if (fd >= 0)
            close(fd);
        benchmark::DoNotOptimize(ok && rename(temp.c_str(), name.c_str()) == 0);
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_ReplaceFile_Save)->Name("BM_ReplaceFile_Save/4KiB")->ArgName("names")->Arg(0)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ReplaceFile_SaveStaged)->Name("BM_ReplaceFile_SaveStaged/4KiB")->ArgName("names")->Arg(0)->Arg(10000)->Arg(100000);
BENCHMARK(BM_Posix_RenameSave)->Name("BM_Posix_RenameSave/4KiB")->ArgName("names")->Arg(0)->Arg(10000)->Arg(100000);
