// bench/io/FileBench.cpp: FW::File reading and writing 64 MiB in 1 MiB pieces against read/write and fread/fwrite.
#include "io/File.hpp"

#include "base/Error.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FW;

namespace
{

// Measures how fast 64 MiB pass through a file by three routes, with an extra uncached read. The
// readers share one input file, created on first use, and fold samples of what they read into a
// hash that is 0 when the length is wrong; timeRead compares that hash with the plain read before
// timing. The writers overwrite one output file from a shared buffer, and timeWrite reads it back
// once before timing. The checks run first, so creating the shared data is not timed.
const S32 c_fileSize = 64 << 20;
// Must divide c_fileSize evenly: the write loops send a full piece at each offset and would
// otherwise run past the end of the data.
const S32 c_piece = 1 << 20;

const std::string& dataPath()
{
    static std::string path = [] {
        std::string p = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fw_io_bench_64m.bin";
        std::vector<U8> data((size_t)c_fileSize);
        U32 x = 12345;
        // The top byte of the generator is used because the low bits of such a sequence repeat
        // after short periods.
        for (U8& b : data)
            b = (U8)((x = x * 1664525u + 1013904223u) >> 24);
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        return p;
    }();
    return path;
}

// Written files go to memory (/dev/shm) when there is one: on a disk, each iteration's O_TRUNC waits for the
// writeback of the previous iteration's 64 MiB, which made every writer's time swing by 10-20 %. In memory the time
// is the transfer into the page cache, the part in which the writers differ.
std::string writePath()
{
    static std::string path = [] {
        const char* dir = getenv("TMPDIR") ? getenv("TMPDIR") : (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : "/tmp";
        return std::string(dir) + "/fw_io_bench_64m.out";
    }();
    return path;
}

// Samples one byte in 4096, or 256 per full piece, to keep the hash cheap beside the transfer.
// Multiplying by 31 makes the order matter. Sampling restarts with the piece, so readers must
// receive the same piece boundaries for their hashes to agree.
U64 checksum(const U8* p, size_t n, U64 h)
{
    for (size_t i = 0; i < n; i += 4096)
        h = h * 31 + p[i];
    return h;
}

// The piece starts on a 64 KiB boundary inside the vector, so that even uncached reads go straight to the system.
U8* alignedPiece(std::vector<U8>& buf)
{
    // An address 16 bytes past a boundary moves on by 65520. The outer remainder turns a step of
    // 65536 into 0 when the address is already aligned. The vector must have room for the shift
    // beyond the piece itself.
    return buf.data() + ((65536 - (uintptr_t)buf.data() % 65536) % 65536);
}

U64 readWithFile(std::vector<U8>& vec, bool direct)
{
    U8* buf = alignedPiece(vec);
    File f(dataPath().c_str(), File::ModeRead, direct);
    U64 h = 0;
    S64 total = 0;
    for (;;)
    {
        S32 n = f.read(buf, c_piece);
        // The end of the file and an error both leave the loop; the total below tells them apart.
        if (n <= 0)
            break;
        h = checksum(buf, (size_t)n, h);
        total += n;
    }
    // Zero stands for a failed or incomplete read, and timeRead treats it so.
    return (total == c_fileSize) ? h : 0;
}

U64 readWithPosix(std::vector<U8>& vec)
{
    U8* buf = alignedPiece(vec);
    // A failed open needs no test here: read then returns -1, the total stays 0 and the function
    // returns 0.
    int fd = open(dataPath().c_str(), O_RDONLY | O_CLOEXEC);
    U64 h = 0;
    S64 total = 0;
    for (;;)
    {
        ssize_t n = read(fd, buf, (size_t)c_piece);
        if (n <= 0)
            break;
        h = checksum(buf, (size_t)n, h);
        total += n;
    }
    close(fd);
    return (total == c_fileSize) ? h : 0;
}

U64 readWithStdio(std::vector<U8>& vec)
{
    U8* buf = alignedPiece(vec);
    FILE* f = fopen(dataPath().c_str(), "rb");
    U64 h = 0;
    S64 total = 0;
    for (;;)
    {
        // fread returns an unsigned count, so 0 covers both the end and an error, and again the
        // total decides.
        size_t n = fread(buf, 1, (size_t)c_piece, f);
        if (n == 0)
            break;
        h = checksum(buf, n, h);
        total += (S64)n;
    }
    fclose(f);
    return (total == c_fileSize) ? h : 0;
}

// Each reader is checked against the plain read before it is timed.
template <class F> void timeRead(benchmark::State& state, F read)
{
    // The extra 64 KiB leaves room for the shift that alignedPiece applies.
    std::vector<U8> buf((size_t)c_piece + 65536);
    U64 expected = readWithPosix(buf);
    if (expected == 0 || read(buf) != expected)
    {
        state.SkipWithError("reader disagrees with read()");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read(buf));
    // The product is formed in 64 bits, since 32 iterations of 64 MiB already reach 2^31.
    state.SetBytesProcessed((S64)state.iterations() * c_fileSize);
}

void BM_File_Read(benchmark::State& state)   { timeRead(state, [](std::vector<U8>& b) { return readWithFile(b, false); }); }
void BM_Posix_Read(benchmark::State& state)  { timeRead(state, readWithPosix); }
void BM_Stdio_Fread(benchmark::State& state) { timeRead(state, readWithStdio); }

// The cache-disabled path, for scale: every call goes to the device.
void BM_File_ReadUncached(benchmark::State& state)
{
    // Drops an error left from earlier, so that the probe starts from a clear state.
    clearError();
    {
        // Tries the uncached mode once, in a scope of its own, so the probe is gone before timing
        // starts. A refusal is reported as a skip, and its error is cleared so that it does not
        // carry over into later benchmarks.
        File probe(dataPath().c_str(), File::ModeRead, true);
        if (!probe.isOpen())
        {
            clearError();
            state.SkipWithError("O_DIRECT refused here");
            return;
        }
    }
    timeRead(state, [](std::vector<U8>& b) { return readWithFile(b, true); });
}

//------------------------------------------------------------------------

std::vector<U8>& writeData()
{
    // Built once and shared by the writers and the comparison. The pattern repeats every 256
    // bytes, because i * 7 is cut to a byte.
    static std::vector<U8> data = [] {
        std::vector<U8> d((size_t)c_fileSize);
        for (size_t i = 0; i < d.size(); i++)
            d[i] = (U8)(i * 7);
        return d;
    }();
    return data;
}

void writeWithFile()
{
    // The File lives for one call, so opening and closing are timed, as in the other two writers.
    File f(writePath().c_str(), File::ModeCreate);
    for (S32 ofs = 0; ofs < c_fileSize; ofs += c_piece)
        f.write(writeData().data() + ofs, c_piece);
}

void writeWithPosix()
{
    int fd = open(writePath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // A short write counts as a failure too, because the loop does not resume within a piece.
    for (S32 ofs = 0; ofs < c_fileSize; ofs += c_piece)
        if (write(fd, writeData().data() + ofs, (size_t)c_piece) != c_piece)
            abort();
    close(fd);
}

void writeWithStdio()
{
    FILE* f = fopen(writePath().c_str(), "wb");
    for (S32 ofs = 0; ofs < c_fileSize; ofs += c_piece)
        fwrite(writeData().data() + ofs, 1, (size_t)c_piece, f);
    // Flushes what stdio still buffers, so this has to stay inside the timed function.
    fclose(f);
}

template <class F> void timeWrite(benchmark::State& state, F write)
{
    // An untimed write whose result is read back in full. If the file cannot be opened, n is 0 and
    // the benchmark is skipped.
    write();
    FILE* f = fopen(writePath().c_str(), "rb");
    std::vector<U8> back((size_t)c_fileSize);
    size_t n = f ? fread(back.data(), 1, back.size(), f) : 0;
    if (f)
        fclose(f);
    if (n != (size_t)c_fileSize || back != writeData())
    {
        state.SkipWithError("written file differs");
        return;
    }
    for (auto _ : state)
        write();
    state.SetBytesProcessed((S64)state.iterations() * c_fileSize);
}

void BM_File_Write(benchmark::State& state)   { timeWrite(state, writeWithFile); }
void BM_Posix_Write(benchmark::State& state)  { timeWrite(state, writeWithPosix); }
void BM_Stdio_Fwrite(benchmark::State& state) { timeWrite(state, writeWithStdio); }

} // namespace

BENCHMARK(BM_File_Read)->Name("BM_File_Read/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Posix_Read)->Name("BM_Posix_Read/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stdio_Fread)->Name("BM_Stdio_Fread/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_File_ReadUncached)->Name("BM_File_ReadUncached/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_File_Write)->Name("BM_File_Write/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Posix_Write)->Name("BM_Posix_Write/64MiB")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stdio_Fwrite)->Name("BM_Stdio_Fwrite/64MiB")->Unit(benchmark::kMillisecond);
