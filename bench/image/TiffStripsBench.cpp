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

// One-byte strips of a 1 x NumStrips grey image out of file order: alternating between two places 1 MiB apart, or
// descending. The strip tables (LONG) follow the directory.
template <int NumStrips, bool Descending> Bytes makeScatteredStrips(void)
{
    const U32 dataOfs = 8, apart = 1 << 20;
    Bytes b(dataOfs + apart + NumStrips / 2 + 1);
    b[0] = 'I'; b[1] = 'I'; b[2] = 42;
    std::vector<U32> offsets(NumStrips);
    for (U32 i = 0; i < (U32)NumStrips; i++)
    {
        offsets[i] = (Descending) ? dataOfs + NumStrips - 1 - i : dataOfs + ((i & 1) ? apart : 0) + i / 2;
        b[offsets[i]] = (U8)(i * 7);
    }
    if (b.size() & 1)
        b.push_back(0);
    auto put16 = [&](U32 v) { b.push_back((U8)v); b.push_back((U8)(v >> 8)); };
    auto put32 = [&](U32 v) { put16(v & 0xFFFF); put16(v >> 16); };
    U32 dirOfs = (U32)b.size();
    for (int k = 0; k < 4; k++)
        b[4 + k] = (U8)(dirOfs >> (8 * k));
    U32 tables = dirOfs + 2 + 8 * 12 + 4;
    struct Entry { U32 tag, type, count, value; };
    const Entry entries[] = { { 256, 4, 1, 1 }, { 257, 4, 1, (U32)NumStrips }, { 258, 3, 1, 8 }, { 259, 3, 1, 1 },
        { 262, 3, 1, 1 }, { 273, 4, (U32)NumStrips, tables }, { 277, 3, 1, 1 }, { 279, 4, (U32)NumStrips, tables + 4 * NumStrips } };
    put16(8);
    for (const Entry& e : entries)
    {
        put16(e.tag); put16(e.type); put32(e.count); put32(e.value);
    }
    put32(0);
    for (U32 o : offsets)
        put32(o);
    for (int i = 0; i < NumStrips; i++)
        put32(1);
    return b;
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

// Strips out of file order, 64 Ki and 1 Mi of them: reading from a file costs about what reading from memory does.
template <int NumStrips, bool Descending, bool FromFile> static void BM_TiffScatteredStrips(benchmark::State& state)
{
    const BenchFile& f = benchFile(std::string((Descending) ? "descending" : "alternating") + std::to_string(NumStrips),
                                   makeScatteredStrips<NumStrips, Descending>);
    (FromFile) ? runFromFile(state, f) : runFromMemory(state, f);
}
#define FW_SCATTERED_STRIPS(n, descending, name) \
    BENCHMARK_TEMPLATE(BM_TiffScatteredStrips, n, descending, true)->Name(name "_File/" #n)->Unit(benchmark::kMillisecond); \
    BENCHMARK_TEMPLATE(BM_TiffScatteredStrips, n, descending, false)->Name(name "_Memory/" #n)->Unit(benchmark::kMillisecond);
FW_SCATTERED_STRIPS(65536, false, "BM_TiffAlternatingStrips")
FW_SCATTERED_STRIPS(1048576, false, "BM_TiffAlternatingStrips")
FW_SCATTERED_STRIPS(65536, true, "BM_TiffDescendingStrips")
FW_SCATTERED_STRIPS(1048576, true, "BM_TiffDescendingStrips")
