// bench/base/RandomBench.cpp: Random::getU32 and Random::read against the standard library's generators.
#include "base/Random.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>

using namespace FW;

namespace
{

// The sequence is checked once so that a broken generator is not timed as a fast one.
void checkSequence(benchmark::State& state)
{
    Random r(1);
    // The first two outputs for seed 1 must match, in this order. After SkipWithError the timing
    // loop of the caller runs no iterations, so callers need no test of their own.
    if (r.getU32() != 0x51190FCBu || r.getU32() != 0x161E2447u)
        state.SkipWithError("Random(1) does not give its reference sequence");
}

void BM_Random_GetU32(benchmark::State& state)
{
    checkSequence(state);
    Random r(1);
    // The sum wraps modulo 2^32, which is harmless here: it only makes the draws count as used.
    U32 acc = 0;
    for (auto _ : state)
    {
        // 1024 draws per iteration make the cost of the loop itself small; the item count below
        // multiplies by the same number.
        for (int k = 0; k < 1024; k++)
            acc += r.getU32();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Random_GetU32);

void BM_Mt19937_GetU32(benchmark::State& state)
{
    std::mt19937 r(1);
    U32 acc = 0;
    for (auto _ : state)
    {
        // The generator's result type may be wider than 32 bits, but its values are not, so the
        // cast loses nothing.
        for (int k = 0; k < 1024; k++)
            acc += (U32)r();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Mt19937_GetU32);

void BM_MinstdRand_GetU32(benchmark::State& state)
{
    // This generator gives values from 1 to 2147483646, so a draw carries just under 31 bits
    // against 32 for the others.
    std::minstd_rand r(1);
    U32 acc = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 1024; k++)
            acc += (U32)r();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MinstdRand_GetU32);

void BM_Random_GetF32Normal(benchmark::State& state)
{
    checkSequence(state);
    Random r(1);
    F32 acc = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 1024; k++)
            acc += r.getF32Normal();
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Random_GetF32Normal);

void BM_Mt19937_NormalDistribution(benchmark::State& state)
{
    std::mt19937 r(1);
    // Defaults to mean 0 and deviation 1. It lives outside the loop because a distribution may
    // keep a spare value from one call for the next.
    std::normal_distribution<F32> dist;
    F32 acc = 0;
    for (auto _ : state)
    {
        for (int k = 0; k < 1024; k++)
            acc += dist(r);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_Mt19937_NormalDistribution);

void BM_Random_Read(benchmark::State& state)
{
    checkSequence(state);
    Random r(1);
    // Static, so the 64 KiB stay off the stack. This row reports bytes rather than draws.
    static U8 buffer[65536];
    for (auto _ : state)
    {
        r.read(buffer, (S32)sizeof(buffer));
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(state.iterations() * (S64)sizeof(buffer));
}
BENCHMARK(BM_Random_Read);

} // namespace
