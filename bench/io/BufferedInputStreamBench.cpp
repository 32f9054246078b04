// bench/io/BufferedInputStreamBench.cpp: BufferedInputStream::readLine against std::getline over an OBJ-like text.
#include "base/Stream.hpp"
#include "io/File.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace FW;

namespace
{

// About 32 MiB of vertex, normal, texture and face lines, as a Wavefront mesh holds them.
const std::string& objText()
{
    // The lambda runs on the first call and the string is kept, so all the readers work on
    // identical bytes.
    static std::string text = [] {
        std::string t;
        char line[128];
        U32 x = 1;
        // Advances the generator and maps its upper 24 bits to the range from -10 up to, but not
        // including, 10: a value of 2^23 gives 0.5 * 20 - 10 = 0.
        auto r = [&]() { x = x * 1664525u + 1013904223u; return (double)(x >> 8) / (1 << 24) * 20.0 - 10.0; };
        // The size is tested once per group of four lines, so the text ends slightly past 32 MiB
        // and with a complete line.
        while (t.size() < (32u << 20))
        {
            snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", r(), r(), r()); t += line;
            snprintf(line, sizeof(line), "vn %.4f %.4f %.4f\n", r() / 10, r() / 10, r() / 10); t += line;
            snprintf(line, sizeof(line), "vt %.5f %.5f\n", r(), r()); t += line;
            // The nine indices are remainders of a single x; the generator does not advance here.
            snprintf(line, sizeof(line), "f %u/%u/%u %u/%u/%u %u/%u/%u\n", x % 1000, x % 999, x % 998, x % 997, x % 996, x % 995, x % 994, x % 993, x % 992); t += line;
        }
        return t;
    }();
    return text;
}

const std::string& objPath()
{
    // The file is written on the first call. timeLines makes an untimed read first, so this cost
    // stays out of the measurement.
    static std::string path = [] {
        std::string p = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/fw_io_bench_lines.obj";
        FILE* f = fopen(p.c_str(), "wb");
        fwrite(objText().data(), 1, objText().size(), f);
        fclose(f);
        return p;
    }();
    return path;
}

// Lines and their total length, so that both readers must see every byte.
struct Count { S64 lines = 0; S64 bytes = 0; bool operator==(const Count& o) const { return lines == o.lines && bytes == o.bytes; } };

// Reads until readLine returns null. The one flag switches on both backslash joining and tab
// replacement.
Count readLinesFW(InputStream& in, bool objFlags = false)
{
    BufferedInputStream buf(in, 65536);
    Count c;
    while (const char* line = buf.readLine(objFlags, objFlags))
    {
        c.lines++;
        // The length has to be found by walking the line inside the timed work, whereas
        // readLinesStd takes it from size().
        c.bytes += (S64)strlen(line);
    }
    return c;
}

Count readLinesStd(std::istream& in)
{
    // One string serves the whole loop, so its storage is reused from line to line.
    std::string line;
    Count c;
    while (std::getline(in, line))
    {
        c.lines++;
        c.bytes += (S64)line.size();
    }
    return c;
}

// What a caller of std::getline writes for readLine(true, true): CRs dropped, a backslash at the end of a line joins
// the next one with a space, TABs become spaces.
Count readLinesStdJoined(std::istream& in)
{
    std::string line, next;
    Count c;
    auto dropCR = [](std::string& s) { s.erase(std::remove(s.begin(), s.end(), '\r'), s.end()); };
    while (std::getline(in, line))
    {
        dropCR(line);
        // The getline comes last in the condition, so a further line is consumed only after a
        // trailing backslash. The loop repeats for chained continuations, and at the end of the
        // input the backslash stays.
        while (!line.empty() && line.back() == '\\' && std::getline(in, next))
        {
            dropCR(next);
            // The space takes the backslash's place, so "a\" followed by "b" becomes "a b": one
            // line of 3 bytes.
            line.back() = ' ';
            line += next;
        }
        // Runs after the joining, so that one pass covers the appended parts too; the length does
        // not change.
        std::replace(line.begin(), line.end(), '\t', ' ');
        c.lines++;
        c.bytes += (S64)line.size();
    }
    return c;
}

// The file is opened inside the function, so opening and closing it count towards the time, as
// they do in fileStd.
Count fileFW()  { File f(objPath().c_str(), File::ModeRead); return readLinesFW(f); }
Count fileStd() { std::ifstream f(objPath(), std::ios::binary); return readLinesStd(f); }
Count memFW()   { MemoryInputStream m(objText().data(), (S32)objText().size()); return readLinesFW(m); }
Count fileFWObjFlags() { File f(objPath().c_str(), File::ModeRead); return readLinesFW(f, true); }
// The string stream copies the whole text on construction, and that copy is part of the measured
// time.
Count memStd()  { std::istringstream s(objText()); return readLinesStd(s); }
Count fileStdJoined() { std::ifstream f(objPath(), std::ios::binary); return readLinesStdJoined(f); }

template <class F> void timeLines(benchmark::State& state, F read)
{
    // The expected counts come from the generated text itself, so no constants need updating when
    // the text changes. A reader that disagrees is reported and not timed.
    Count expected = memStd();
    if (!(read() == expected))
    {
        state.SkipWithError("line counts differ from std::getline");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(read());
    // Throughput is based on the size of the text, not on the counted bytes, which leave out the
    // line ends.
    state.SetBytesProcessed((S64)state.iterations() * (S64)objText().size());
    state.counters["lines"] = (double)expected.lines;
}

void BM_BufferedInputStream_ReadLine_File(benchmark::State& state)   { timeLines(state, fileFW); }
// As the OBJ reader calls it: backslash joining and tabs to spaces (the text holds neither, so counts agree).
void BM_BufferedInputStream_ReadLineObjFlags_File(benchmark::State& state) { timeLines(state, fileFWObjFlags); }
void BM_StdGetline_File(benchmark::State& state)                     { timeLines(state, fileStd); }
void BM_StdGetline_JoinTabs_File(benchmark::State& state)            { timeLines(state, fileStdJoined); }
void BM_BufferedInputStream_ReadLine_Memory(benchmark::State& state) { timeLines(state, memFW); }
void BM_StdGetline_Memory(benchmark::State& state)                   { timeLines(state, memStd); }

} // namespace

BENCHMARK(BM_BufferedInputStream_ReadLine_File)->Name("BM_BufferedInputStream_ReadLine/obj32MiB/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedInputStream_ReadLineObjFlags_File)->Name("BM_BufferedInputStream_ReadLine/obj32MiB/file/joinTabs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdGetline_File)->Name("BM_StdGetline/obj32MiB/file")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdGetline_JoinTabs_File)->Name("BM_StdGetline/obj32MiB/file/joinTabs")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BufferedInputStream_ReadLine_Memory)->Name("BM_BufferedInputStream_ReadLine/obj32MiB/memory")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdGetline_Memory)->Name("BM_StdGetline/obj32MiB/memory")->Unit(benchmark::kMillisecond);
