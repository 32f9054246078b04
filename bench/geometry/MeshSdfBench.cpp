// geometry/MeshSdfBench.cpp: meshSdf against OpenVDB (level set, then volumeToMesh) for a sphere and a torus.
#include "geometry/MeshSdf.hpp"

#include "geometry/SdfFunctions.hpp"

#include <benchmark/benchmark.h>
#include <openvdb/openvdb.h>
#include <openvdb/tools/LevelSetSphere.h>
#include <openvdb/tools/SignedFloodFill.h>
#include <openvdb/tools/VolumeToMesh.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

using namespace FW;

namespace
{

// Both shapes fit the box [-1.25, 1.25]^3, which has `cells` cubes per axis. Its cells (2.5 / cells) are binary
// fractions, so neighbouring cubes share their corner coordinates bit for bit and meshSdf evaluates each grid point
// once; with a cell such as 2.4 / cells most corners differ from the neighbour's by rounding, and meshSdf evaluates
// about 2.5 times as many points.
const F32 BoxHalf = 1.25f;
const F32 TorusMajor = 0.8f, TorusMinor = 0.3f;
const F32 HalfWidth = 3.0f;     // OpenVDB's narrow band, in voxels

F32 trueDistance(S32 shape, const Vec3f& p)
{
    if (shape == 0)
        return length(p) - 1.0f;
    F64 ring = std::sqrt((F64)p.x * p.x + (F64)p.z * p.z) - TorusMajor;
    return (F32)(std::sqrt(ring * ring + (F64)p.y * p.y) - TorusMinor);
}

SdfFunction shapeSdf(S32 shape)
{
    return (shape == 0) ? sphereSdf(Vec3f(0.0f), 1.0f) : torusSdf(Vec3f(0.0f), TorusMajor, TorusMinor);
}

const char* shapeName(S32 shape) { return (shape == 0) ? "sphere" : (shape == 1) ? "torus" : "sphere lambda"; }

struct Result
{
    size_t  triangles   = 0;
    F64     maxDistance = 0.0;
};

// The torus level set as a user of OpenVDB would make one: the distance sampled on every voxel of the box, the narrow
// band kept, and the rest signed by flood fill. Slabs of x go to TBB's threads.
openvdb::FloatGrid::Ptr torusLevelSet(F32 voxel, S32 cells)
{
    SdfFunction f = shapeSdf(1);
    F32 background = HalfWidth * voxel;
    S32 lo = -(S32)std::ceil(BoxHalf / voxel), hi = -lo;
    std::vector<openvdb::FloatGrid::Ptr> parts;
    S32 numParts = std::max(1, std::min(cells, (S32)tbb::this_task_arena::max_concurrency() * 2));
    parts.resize((size_t)numParts);
    tbb::parallel_for(0, numParts, [&](S32 part) {
        openvdb::FloatGrid::Ptr g = openvdb::FloatGrid::create(background);
        openvdb::FloatGrid::Accessor acc = g->getAccessor();
        S32 x0 = lo + (S32)((S64)(hi - lo + 1) * part / numParts), x1 = lo + (S32)((S64)(hi - lo + 1) * (part + 1) / numParts);
        for (S32 x = x0; x < x1; x++)
            for (S32 y = lo; y <= hi; y++)
                for (S32 z = lo; z <= hi; z++)
                {
                    F32 d = f(Vec3f((F32)x * voxel, (F32)y * voxel, (F32)z * voxel));
                    if (std::fabs(d) < background)
                        acc.setValue(openvdb::Coord(x, y, z), d);
                }
        parts[(size_t)part] = g;
    });
    openvdb::FloatGrid::Ptr grid = parts[0];
    for (size_t i = 1; i < parts.size(); i++)
        grid->tree().merge(parts[i]->tree());
    grid->setTransform(openvdb::math::Transform::createLinearTransform(voxel));
    grid->setGridClass(openvdb::GRID_LEVEL_SET);
    openvdb::tools::signedFloodFill(grid->tree());
    return grid;
}

struct VdbMesh
{
    std::vector<openvdb::Vec3s> points;
    std::vector<openvdb::Vec3I> tris;
    std::vector<openvdb::Vec4I> quads;
};

// The timed part: the level set and its mesh.
VdbMesh meshOpenVdb(S32 shape, S32 cells, bool threaded)
{
    F32 voxel = 2.0f * BoxHalf / (F32)cells;
    openvdb::FloatGrid::Ptr grid = (shape == 0)
        ? openvdb::tools::createLevelSetSphere<openvdb::FloatGrid>(1.0f, openvdb::Vec3f(0.0f), voxel, HalfWidth, threaded)
        : torusLevelSet(voxel, cells);
    VdbMesh m;
    openvdb::tools::volumeToMesh(*grid, m.points, m.tris, m.quads, 0.0);
    return m;
}

Result runOpenVdb(S32 shape, S32 cells, bool threaded)
{
    VdbMesh m = meshOpenVdb(shape, cells, threaded);
    const std::vector<openvdb::Vec3s>& points = m.points;
    const std::vector<openvdb::Vec3I>& tris = m.tris;
    const std::vector<openvdb::Vec4I>& quads = m.quads;
    Result r;
    r.triangles = tris.size() + 2 * quads.size();
    for (const openvdb::Vec3s& p : points)
        r.maxDistance = std::max(r.maxDistance, (F64)std::fabs(trueDistance(shape, Vec3f(p.x(), p.y(), p.z()))));
    return r;
}

// The timed part. Shape 2 is the sphere as a caller's own lambda, which meshSdf calls point by point through its
// std::function instead of evaluating inline as it does the library's blocks.
Surface meshShape(S32 shape, S32 cells, S32 threads)
{
    F32 cell = 2.0f * BoxHalf / (F32)cells;
    SdfFunction f = (shape == 2) ? SdfFunction([](const Vec3f& p) { return length(p) - 1.0f; }) : shapeSdf(shape);
    // One cell less than the box, so that the grid (which covers up to one cell beyond) has `cells` cubes per axis.
    return meshSdf(Vec3f(-BoxHalf), Vec3f(BoxHalf - cell), cell, f, threads);
}

Result runMeshSdf(S32 shape, S32 cells, S32 threads)
{
    Surface s = meshShape(shape, cells, threads);
    shape = (shape == 2) ? 0 : shape;
    Result r;
    r.triangles = s.faces.size();
    for (const Vec3f& p : s.positions)
        r.maxDistance = std::max(r.maxDistance, (F64)std::fabs(trueDistance(shape, p)));
    return r;
}

void report(benchmark::State& state, const Result& r)
{
    state.counters["triangles"] = (F64)r.triangles;
    state.counters["maxDistance"] = r.maxDistance;
}

// Arguments: shape (0 sphere, 1 torus), cells per axis, threads (1 or 0 for every core). The loop times the meshing
// alone; the vertex distances are measured once, outside it.
void BM_MeshSdf(benchmark::State& state)
{
    S32 shape = (S32)state.range(0), cells = (S32)state.range(1), threads = (S32)state.range(2);
    Result r = runMeshSdf(shape, cells, threads);
    if (r.triangles == 0)
        state.SkipWithError("meshSdf gave no triangles");
    for (auto _ : state)
        benchmark::DoNotOptimize(meshShape(shape, cells, threads));
    report(state, r);
    state.SetLabel(shapeName(shape));
}

void BM_OpenVdb(benchmark::State& state)
{
    S32 shape = (S32)state.range(0), cells = (S32)state.range(1), threads = (S32)state.range(2);
    openvdb::initialize();
    std::unique_ptr<tbb::global_control> single;
    if (threads == 1)
        single = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, 1);
    Result r = runOpenVdb(shape, cells, threads != 1);
    if (r.triangles == 0)
        state.SkipWithError("OpenVDB gave no triangles");
    for (auto _ : state)
        benchmark::DoNotOptimize(meshOpenVdb(shape, cells, threads != 1));
    report(state, r);
    state.SetLabel(shapeName(shape));
}

void shapesAndSizes(benchmark::internal::Benchmark* b)
{
    for (S64 shape : { 0, 1 })
        for (S64 cells : { 64, 128, 256 })
            for (S64 threads : { 1, 0 })
                b->Args({ shape, cells, threads });
    b->ArgNames({ "shape", "cells", "threads" })->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

void lambdaSizes(benchmark::internal::Benchmark* b)
{
    for (S64 cells : { 64, 128, 256 })
        for (S64 threads : { 1, 0 })
            b->Args({ 2, cells, threads });
    b->ArgNames({ "shape", "cells", "threads" })->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_MeshSdf)->Apply(shapesAndSizes)->Apply(lambdaSizes);
BENCHMARK(BM_OpenVdb)->Apply(shapesAndSizes);
