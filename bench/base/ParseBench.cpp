// base/ParseBench.cpp: parseFloat and parseInt over a large OBJ-like text, against strtof/strtol and std::from_chars.
#include "base/String.hpp"

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace FW;

namespace
{

// Times number parsers over two generated texts held in memory. Small adapters give the parsers
// one signature, scan walks a text with one of them, and the count and sum it returns serve both
// as the result to keep alive and as the means of comparison. Before timing, checkFloats or
// checkInts runs all three parsers of its kind over the same text and aborts if they disagree. The
// texts are built once from fixed seeds, so the parsers see the same bytes.
constexpr S32 kNumLines = 400000;

// "v x y z" lines with 6 decimals, as exporters write them.
const std::string& vertexText()
{
    static std::string text = [] {
        std::string t;
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> coord(-100.0, 100.0);
        char line[128];
        for (S32 i = 0; i < kNumLines; i++)
        {
            // The longest line, with three values like -100.000000, takes 38 characters, so the
            // buffer does not truncate.
            snprintf(line, sizeof(line), "v %.6f %.6f %.6f\n", coord(rng), coord(rng), coord(rng));
            t += line;
        }
        return t;
    }();
    return text;
}

// "f a/b/c a/b/c a/b/c" lines.
const std::string& faceText()
{
    static std::string text = [] {
        std::string t;
        std::mt19937 rng(4);
        char line[128];
        for (S32 i = 0; i < kNumLines; i++)
        {
            // Indices run from 1 to 500000, as OBJ counts from 1. A line then holds nine numbers,
            // each of the three values written three times.
            U32 a = rng() % 500000 + 1, b = rng() % 500000 + 1, c = rng() % 500000 + 1;
            snprintf(line, sizeof(line), "f %u/%u/%u %u/%u/%u %u/%u/%u\n", a, a, a, b, b, b, c, c, c);
            t += line;
        }
        return t;
    }();
    return text;
}

// A count catches numbers missed or split in two; a sum catches numbers read with the wrong value.
struct Result
{
    S64 count = 0;
    F64 sum = 0.0;
};

// Every parser walks the text the same way: skip one byte wherever no number starts.
template <class Parse> Result scan(const std::string& text, Parse parse)
{
    Result r;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end)
    {
        // Left unset, since it is read only after parse returns true. A parser must move p past
        // the number on success, or this loop would not end, and must leave p alone on failure,
        // because the step below moves it by one.
        F64 v;
        if (parse(p, end, v))
        {
            r.count++;
            r.sum += v;
        }
        else
            p++;
    }
    return r;
}

// Takes no end: the text comes from c_str, so its terminating zero stops the parser. p is passed
// on by reference, and parseFloat moves it.
bool fwFloat(const char*& p, const char*, F64& v)
{
    F32 f;
    if (!parseFloat(p, f))
        return false;
    v = f;
    return true;
}

bool strtofFloat(const char*& p, const char*, F64& v)
{
    char* e;
    // strtof skips leading white space, so at the space before a number it consumes both in one
    // call. The count and sum stay the same.
    F32 f = strtof(p, &e);
    if (e == p)
        return false;
    p = e;
    v = f;
    return true;
}

bool fromCharsFloat(const char*& p, const char* end, F64& v)
{
    F32 f;
    // from_chars skips no white space and stops at end, so it fails at a space and scan steps over
    // it.
    auto r = std::from_chars(p, end, f);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    v = f;
    return true;
}

bool fwInt(const char*& p, const char*, F64& v)
{
    S32 i;
    if (!parseInt(p, i))
        return false;
    v = i;
    return true;
}

bool strtolInt(const char*& p, const char*, F64& v)
{
    // strtol skips white space by itself; the walk must not let it.
    if (*p == ' ' || *p == '\n')
        return false;
    char* e;
    // At a slash or the letter f nothing is converted and e stays at p, which is how a failure
    // shows; a result of 0 would not tell.
    long i = strtol(p, &e, 10);
    if (e == p)
        return false;
    p = e;
    v = (F64)i;
    return true;
}

bool fromCharsInt(const char*& p, const char* end, F64& v)
{
    S32 i;
    auto r = std::from_chars(p, end, i);
    if (r.ec != std::errc())
        return false;
    p = r.ptr;
    v = i;
    return true;
}

void checkFloats()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    const std::string& t = vertexText();
    Result a = scan(t, fwFloat), b = scan(t, strtofFloat), c = scan(t, fromCharsFloat);
    // 400000 lines of three numbers must give 1200000. parseFloat may differ slightly, so its sum
    // has a tolerance: for a sum of 5000 it is 5.001. The added 1.0 keeps the limit from vanishing
    // when positive and negative coordinates cancel. strtof and from_chars must agree exactly, as
    // they add the same rounded values in the same order.
    if (a.count != (S64)kNumLines * 3 || b.count != a.count || c.count != a.count ||
        std::fabs(a.sum - b.sum) > 1e-3 * (1.0 + std::fabs(b.sum)) || b.sum != c.sum)
    {
        fprintf(stderr, "ParseBench: float parsers disagree (%lld %lld %lld, %f %f %f)\n",
                (long long)a.count, (long long)b.count, (long long)c.count, a.sum, b.sum, c.sum);
        abort();
    }
}

void checkInts()
{
    static bool checked = false;
    if (checked)
        return;
    checked = true;
    const std::string& t = faceText();
    Result a = scan(t, fwInt), b = scan(t, strtolInt), c = scan(t, fromCharsInt);
    // The sums can be compared exactly: 3600000 numbers of at most 500000 stay below 1.8e12, far
    // under the 2^53 up to which F64 holds whole numbers.
    if (a.count != (S64)kNumLines * 9 || b.count != a.count || c.count != a.count || a.sum != b.sum || a.sum != c.sum)
    {
        fprintf(stderr, "ParseBench: integer parsers disagree\n");
        abort();
    }
}

// The three adapters have one function type, so they share this instantiation and the same scan,
// and differ only in the parser called.
template <class Parse> void floatBench(benchmark::State& state, Parse parse)
{
    checkFloats();
    const std::string& t = vertexText();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(t, parse));
    // Counts the whole text, so the byte rate includes the letters and separators that scan steps
    // over.
    state.SetBytesProcessed(state.iterations() * (S64)t.size());
    state.SetItemsProcessed(state.iterations() * (S64)kNumLines * 3);
}

// Same course as floatBench, with nine numbers to a line.
template <class Parse> void intBench(benchmark::State& state, Parse parse)
{
    checkInts();
    const std::string& t = faceText();
    for (auto _ : state)
        benchmark::DoNotOptimize(scan(t, parse));
    state.SetBytesProcessed(state.iterations() * (S64)t.size());
    state.SetItemsProcessed(state.iterations() * (S64)kNumLines * 9);
}

void BM_parseFloat(benchmark::State& s) { floatBench(s, fwFloat); }
void BM_strtof(benchmark::State& s) { floatBench(s, strtofFloat); }
void BM_fromCharsFloat(benchmark::State& s) { floatBench(s, fromCharsFloat); }
void BM_parseInt(benchmark::State& s) { intBench(s, fwInt); }
void BM_strtol(benchmark::State& s) { intBench(s, strtolInt); }
void BM_fromCharsInt(benchmark::State& s) { intBench(s, fromCharsInt); }

} // namespace

// The part after the slash names the text, which keeps rows over the same input together in the
// report.
BENCHMARK(BM_parseFloat)->Name("BM_String_parseFloat/obj_vertices")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_strtof)->Name("BM_strtof/obj_vertices")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromCharsFloat)->Name("BM_from_chars_float/obj_vertices")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_parseInt)->Name("BM_String_parseInt/obj_faces")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_strtol)->Name("BM_strtol/obj_faces")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fromCharsInt)->Name("BM_from_chars_int/obj_faces")->Unit(benchmark::kMillisecond);
