// scenes/PointSplatSortBench.cpp: the point splat's sort into tiles on its own (no GL), over points placed as the demo's
// greetings place theirs in an 800 x 600 view: 800,000 discs of 6.5 pixels crowded into a band of text at random
// depths, half of them culled. With depth written the sort also leaves out the points that no pixel can take. In
// seeding order the points come letter by letter from left to right, as particles seeded triangle by triangle on a
// mesh of text come: neighbours in the buffer are neighbours on the screen.
#include "scenes/passes/PointSplat.hpp"
#include "base/Random.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace FW;

namespace
{

std::vector<Vec4f> crowdedPoints(U32 count)
{
    Random random(7);
    std::vector<Vec4f> points(count);
    for (Vec4f& p : points)
    {
        F32 u = (F32)random.getU32() * (1.0f / 4294967296.0f), v = (F32)random.getU32() * (1.0f / 4294967296.0f);
        F32 z = (F32)random.getU32() * (1.0f / 4294967296.0f);
        bool culled = (random.getU32() & 1u) != 0;
        // Letters: 12 blocks of 40 x 60 pixels along a line across the view.
        F32 x = 100.0f + (F32)(S32)(u * 12.0f) * 50.0f + (u * 12.0f - (F32)(S32)(u * 12.0f)) * 40.0f;
        p = Vec4f(x, 270.0f + v * 60.0f, 0.5f + 0.5f * z, culled ? 1.0f : 0.0f);
    }
    return points;
}

void BM_PointSplatSort(benchmark::State& state)
{
    const U32 count = 800000;
    const GLint viewport[4] = { 0, 0, 800, 600 };
    std::vector<Vec4f> points = crowdedPoints(count);
    if (state.range(1) != 0)
        std::stable_sort(points.begin(), points.end(), [](const Vec4f& a, const Vec4f& b) { return a.x < b.x; });
    PointSplat::SortScratch scratch;
    PointSplat::TileLists lists;
    bool depthWritten = state.range(0) != 0;
    for (auto _ : state)
        if (!PointSplat::sortIntoTiles(count, viewport, 6.5f, points.data(), nullptr, 0, scratch, lists, depthWritten))
            state.SkipWithError("the sort refused the points");
    state.counters["entries"] = (F64)lists.numEntries;
}
BENCHMARK(BM_PointSplatSort)->ArgNames({ "depthWritten", "seedingOrder" })->ArgsProduct({ { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);

} // namespace
