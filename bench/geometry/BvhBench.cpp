// geometry/BvhBench.cpp: split BVH builds against Embree's high-quality build with spatial splits, on one thread.
#include "geometry/SplitBvh.hpp"

#include "BvhBenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace FW;
using namespace FW::bench;

namespace
{

// [SECTION] Benchmarks: the counters carry the quality measures next to the time

void BM_SplitBvh_Build(benchmark::State& state)
{
    // Limits OpenMP to one thread; the Embree side gets the same limit from its device's threads=1
    // setting.
    omp_set_num_threads(1);
    const std::vector<BvhTriangle>& tris = mesh((int)state.range(0), (int)state.range(1));
    {
        SplitBvh check(&tris, 16, 4);
        // A binary tree with L leaves has 2L - 1 nodes, so 4 leaves need 7; spatial splits may
        // repeat a triangle but must not lose one.
        if ((U64)check.nodeCount != 2 * check.leafCount - 1 || check.leafReferenceCount < tris.size())
            state.SkipWithError("SplitBvh built an inconsistent tree");
    }
    F64 sah = 0.0;
    S64 nodes = 0, refs = 0;
    for (auto _ : state)
    {
        SplitBvh bvh(&tris, 16, 4);
        benchmark::DoNotOptimize(bvh.nodeCount);
        // The SAH walk stays off the clock, and the counts are copied out before bvh dies with the
        // iteration.
        state.PauseTiming();
        sah = bvh.sahCost();
        nodes = bvh.nodeCount;
        refs = (S64)bvh.leafReferenceCount;
        state.ResumeTiming();
    }
    state.SetLabel(meshName((int)state.range(0)));
    // The real size, as a sphere only approximates the request: 100000 gives 158 rings of 316
    // segments, 99856 triangles.
    state.counters["tris"] = (F64)tris.size();
    state.counters["nodes"] = (F64)nodes;
    state.counters["refs"] = (F64)refs;
    state.counters["sah"] = sah;
}

void BM_Embree_Build(benchmark::State& state)
{
    const std::vector<BvhTriangle>& tris = mesh((int)state.range(0), (int)state.range(1));
    // Kept across iterations so its storage is reused; buildEmbree refills the entries on each
    // call.
    std::vector<RTCBuildPrimitive> prims;
    {
        EmbreeStats check = buildEmbree(tris, prims);
        if (check.refs < (S64)tris.size())
            state.SkipWithError("Embree lost primitives");
    }
    EmbreeStats s;
    for (auto _ : state)
    {
        s = buildEmbree(tris, prims);
        benchmark::DoNotOptimize(s.nodes);
    }
    state.SetLabel(meshName((int)state.range(0)));
    state.counters["tris"] = (F64)tris.size();
    state.counters["nodes"] = (F64)s.nodes;
    state.counters["refs"] = (F64)s.refs;
    state.counters["sah"] = s.sah;
}

void sizes(benchmark::internal::Benchmark* b)
{
    // Each size needs its own slot in mesh()'s cache: 20000 would share one with 100000 and get
    // whichever mesh was made first.
    for (int kind : { 0, 1 })
        for (int n : { 10000, 100000, 1000000 })
            b->Args({ kind, n });
    b->Unit(benchmark::kMillisecond)->ArgNames({ "mesh", "tris" })->MinTime(0.5);
}

} // namespace

BENCHMARK(BM_SplitBvh_Build)->Apply(sizes);
BENCHMARK(BM_Embree_Build)->Apply(sizes);
