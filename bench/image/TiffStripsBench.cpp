// image/TiffStripsBench.cpp: TIFF files of many strips read from a file against the same bytes from memory, and the
// cost of a strip as their number grows (10 bytes a strip: time per strip stays flat when the reader is linear).
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"
#include "support/TiffStrips.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FW;

namespace
{

typedef std::vector<U8> Bytes;

// A 2048 x 2048 RGB picture with flat areas and noise, so that PackBits finds both runs and literals.
const Bytes& picture(void)
{
    static Bytes* p = NULL;
    if (!p)
    {
        const int N = 2048;
        p = new Bytes((size_t)N * N * 3);
        U32 seed = 12345;
        U8* q = p->data();
        for (int y = 0; y < N; y++)
            for (int x = 0; x < N; x++, q += 3)
            {
                seed = seed * 1664525u + 1013904223u;
                bool flat = ((x / 64 + y / 64) & 1) != 0;
                U8 noise = flat ? 0 : (U8)(seed >> 29);
                q[0] = (U8)(x / 8 + noise);
                q[1] = (U8)(y / 8 + noise);
                q[2] = (U8)((x ^ y) / 16);
            }
    }
    return *p;
}

// The files, written once per process to the temporary directory and removed at exit.
struct BenchFile
{
    Bytes       bytes;
    std::string path;
};

struct BenchFiles
{
    std::map<std::string, BenchFile> files;
    ~BenchFiles(void)
    {
        for (auto& f : files)
            std::remove(f.second.path.c_str());
    }
};

const BenchFile& benchFile(const std::string& name, Bytes (*make)(void))
{
    static BenchFiles all;
    auto it = all.files.find(name);
    if (it != all.files.end())
        return it->second;
    BenchFile& f = all.files[name];
    f.bytes = make();
    const char* tmp = std::getenv("TMPDIR");
    f.path = std::string(tmp && *tmp ? tmp : "/tmp") + "/fw_tiff_bench_" + std::to_string(getpid()) + "_" + name + ".tif";
    std::ofstream out(f.path, std::ios::binary);
    out.write((const char*)f.bytes.data(), (std::streamsize)f.bytes.size());
    return f;
}

Bytes makeRows(void) { return makeStripTiff(2048, 2048, 3, 1, false, picture().data()); }
Bytes makePackBits(void) { return makeStripTiff(2048, 2048, 3, 160, true, picture().data()); }

// 10 bytes a strip, one grey row each: 10 pixels plain, or 9 pixels as one PackBits literal. The pixels are a ramp
// without runs.
template <int NumStrips, bool Packed> Bytes makeManyStrips(void)
{
    const int width = (Packed) ? 9 : 10;
    Bytes px((size_t)NumStrips * width);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (U8)(i * 7);
    return makeStripTiff(width, NumStrips, 1, 1, Packed, px.data());
}

void check(Image* image, const BenchFile& f)
{
    if (!image || hasError())
    {
        fprintf(stderr, "%s: %s\n", f.path.c_str(), getError().getPtr());
        std::abort();
    }
    delete image;
}

void runFromFile(benchmark::State& state, const BenchFile& f)
{
    for (auto _ : state)
        check(importImage(String(f.path.c_str())), f);
    state.counters["fileMB"] = (double)f.bytes.size() / 1e6;
}

void runFromMemory(benchmark::State& state, const BenchFile& f)
{
    for (auto _ : state)
    {
        MemoryInputStream in(f.bytes.data(), (S32)f.bytes.size());
        check(importTiffImage(in), f);
    }
    state.counters["fileMB"] = (double)f.bytes.size() / 1e6;
}

} // namespace

static void BM_TiffRowStrips_File(benchmark::State& state) { runFromFile(state, benchFile("rows", makeRows)); }
static void BM_TiffRowStrips_Memory(benchmark::State& state) { runFromMemory(state, benchFile("rows", makeRows)); }
static void BM_TiffPackBits_File(benchmark::State& state) { runFromFile(state, benchFile("packbits", makePackBits)); }
static void BM_TiffPackBits_Memory(benchmark::State& state) { runFromMemory(state, benchFile("packbits", makePackBits)); }
BENCHMARK(BM_TiffRowStrips_File)->Name("BM_TiffRowStrips_File/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffRowStrips_Memory)->Name("BM_TiffRowStrips_Memory/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffPackBits_File)->Name("BM_TiffPackBits_File/2048")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffPackBits_Memory)->Name("BM_TiffPackBits_Memory/2048")->Unit(benchmark::kMillisecond);

// Strip counts 10k, 40k and 160k: the time per million strips is reported ("per Mstrip", in seconds, so microseconds a
// strip), and a linear reader keeps it flat.
template <int NumStrips, bool Packed, bool FromFile> static void BM_TiffManyStrips(benchmark::State& state)
{
    const BenchFile& f = benchFile(std::string((Packed) ? "packed" : "plain") + std::to_string(NumStrips),
                                   makeManyStrips<NumStrips, Packed>);
    (FromFile) ? runFromFile(state, f) : runFromMemory(state, f);
    state.counters["per Mstrip"] = benchmark::Counter((double)NumStrips * (double)state.iterations() / 1e6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#define FW_MANY_STRIPS(n, packed, file, name) \
    BENCHMARK_TEMPLATE(BM_TiffManyStrips, n, packed, file)->Name(name "/" #n)->Unit(benchmark::kMillisecond);
#define FW_MANY_STRIPS_ALL(packed, file, name) \
    FW_MANY_STRIPS(10000, packed, file, name) FW_MANY_STRIPS(40000, packed, file, name) FW_MANY_STRIPS(160000, packed, file, name)
FW_MANY_STRIPS_ALL(false, true, "BM_TiffManyPlainStrips_File")
FW_MANY_STRIPS_ALL(false, false, "BM_TiffManyPlainStrips_Memory")
FW_MANY_STRIPS_ALL(true, true, "BM_TiffManyPackBitsStrips_File")
FW_MANY_STRIPS_ALL(true, false, "BM_TiffManyPackBitsStrips_Memory")
