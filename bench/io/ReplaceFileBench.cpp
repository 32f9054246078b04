// bench/io/ReplaceFileBench.cpp: a whole-file save of 4 KiB six folders deep, FW::ReplaceFile against the plain
// temporary-and-rename a program would write by hand (open O_EXCL, write, fsync, rename by path).
#include "io/ReplaceFile.hpp"

#include "base/Error.hpp"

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

// In memory (/dev/shm) when there is one, so that the time is the calls a save makes, not the disk's sync.
const std::string& deepFolder()
{
    static std::string path = [] {
        const char* base = getenv("TMPDIR") ? getenv("TMPDIR") : (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : "/tmp";
        std::string p = std::string(base) + "/fw_replace_bench";
        for (const char* d : { "", "/a", "/b", "/c", "/d", "/e" })
            mkdir((p += d).c_str(), 0755);
        return p;
    }();
    return path;
}

void BM_ReplaceFile_Save(benchmark::State& state)
{
    std::string name = deepFolder() + "/fw.bin", data(c_size, 'r');
    if (!ReplaceFile::writeAll(name.c_str(), data.data(), (S64)data.size()))
        state.SkipWithError(getError().getPtr());
    for (auto _ : state)
        benchmark::DoNotOptimize(ReplaceFile::writeAll(name.c_str(), data.data(), (S64)data.size()));
    state.SetItemsProcessed(state.iterations());
}

void BM_Posix_RenameSave(benchmark::State& state)
{
    std::string name = deepFolder() + "/posix.bin", temp = name + ".tmp", data(c_size, 'p');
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

BENCHMARK(BM_ReplaceFile_Save)->Name("BM_ReplaceFile_Save/4KiB");
BENCHMARK(BM_Posix_RenameSave)->Name("BM_Posix_RenameSave/4KiB");
