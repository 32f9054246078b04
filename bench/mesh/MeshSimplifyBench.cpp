// bench/mesh/MeshSimplifyBench.cpp: MeshBase::simplify against meshopt_simplify brought to the same triangle count,
// with the deviation of the output vertices from the true surface as the quality measure; our output is checked
// against its pinned hash before the timing.
#include "base/Hash.hpp"
#include "mesh/Mesh.hpp"

#include <benchmark/benchmark.h>
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace FW;

namespace
{

// Compares two mesh simplifiers on a wavy height field over the unit square. surface() builds the
// shared input once, and both benchmarks work from it. fwTriangles() runs MeshBase::simplify to
// find the triangle count that meshopt_simplify then has to reach, so that the two are judged at a
// similar size. After timing, surfaceError() samples each result on the original grid and reports
// its largest height error along with the share of the grid it covers.
const S32 s_quads = 300;    // 180,000 triangles
// Used by the timed run, the hash check and fwTriangles alike; if they differed, the two
// simplifiers would no longer aim for the same size.
const F32 s_maxError = 0.02f;
const U32 s_outHash = 2351056167u;  // the mesh out of MeshBase::simplify on this surface; a faster simplifier keeps it

// The exact surface, within 0.1 of zero. It both places the input vertices and serves as the
// reference in surfaceError, so the two stay consistent.
F32 height(F32 x, F32 y)
{
    return 0.1f * std::sin(x * 3.0f) * std::cos(y * 2.0f);
}

const Mesh<ObjVertex>& surface(void)
{
    static Mesh<ObjVertex> m;
    if (m.numVertices())
        return m;
    // A row of 300 quads needs 301 vertices, giving 90,601 in all.
    const S32 n = s_quads + 1;
    for (S32 y = 0; y < n; y++)
        for (S32 x = 0; x < n; x++)
        {
            ObjVertex v = {};
            F32 fx = (F32)x / s_quads, fy = (F32)y / s_quads;
            v.p = Vec3f(fx, fy, height(fx, fy));
            v.n = Vec3f(0, 0, 1);
            m.addVertex(v);
        }
    S32 sm = m.addSubmesh();
    for (S32 y = 0; y < s_quads; y++)
        for (S32 x = 0; x < s_quads; x++)
        {
            // Vertices are stored row by row: x = 2, y = 1 gives i = 303, and the quad's corners
            // are 303, 304, 605 and 604. Both triangles share the diagonal from 303 to 605 and
            // wind the same way.
            S32 i = y * n + x;
            m.mutableIndices(sm).add(Vec3i(i, i + 1, i + n + 1));
            m.mutableIndices(sm).add(Vec3i(i, i + n + 1, i + n));
        }
    return m;
}

// Largest |interpolated z - height(x, y)| over the original grid points, found by rasterising the output triangles
// in the xy plane; coverage is the fraction of grid points that some triangle covers (folds or holes lower it).
F32 surfaceError(const F32* positions, S32 stride, const U32* indices, size_t count, F32& coverage)
{
    const S32 n = s_quads + 1;
    // -1 marks a grid point that no triangle has covered; a real error is at least 0.
    std::vector<F32> err((size_t)n * n, -1.0f);
    for (size_t t = 0; t + 2 < count; t += 3)
    {
        const F32* p[3];
        for (S32 k = 0; k < 3; k++)
            p[k] = positions + (size_t)indices[t + k] * stride;
        // Twice the signed area. Triangles with no area in the xy plane are skipped, as the
        // weights below divide by it.
        F32 area = (p[1][0] - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (p[1][1] - p[0][1]);
        if (area == 0.0f)
            continue;
        // The bounding box in grid steps, rounded outwards: x from 0.101 to 0.108 spans 30.3 to
        // 32.4 and becomes 30 to 33. The loops then clamp it to the grid.
        S32 x0 = (S32)std::floor(std::fmin(p[0][0], std::fmin(p[1][0], p[2][0])) * s_quads);
        S32 x1 = (S32)std::ceil(std::fmax(p[0][0], std::fmax(p[1][0], p[2][0])) * s_quads);
        S32 y0 = (S32)std::floor(std::fmin(p[0][1], std::fmin(p[1][1], p[2][1])) * s_quads);
        S32 y1 = (S32)std::ceil(std::fmax(p[0][1], std::fmax(p[1][1], p[2][1])) * s_quads);
        for (S32 y = std::max(y0, 0); y <= std::min(y1, n - 1); y++)
            for (S32 x = std::max(x0, 0); x <= std::min(x1, n - 1); x++)
            {
                F32 sx = (F32)x / s_quads, sy = (F32)y / s_quads;
                // Barycentric weights. Dividing by the signed area makes them positive inside the
                // triangle for either winding.
                F32 b1 = ((sx - p[0][0]) * (p[2][1] - p[0][1]) - (p[2][0] - p[0][0]) * (sy - p[0][1])) / area;
                F32 b2 = ((p[1][0] - p[0][0]) * (sy - p[0][1]) - (sx - p[0][0]) * (p[1][1] - p[0][1])) / area;
                F32 b0 = 1.0f - b1 - b2;
                // The small tolerance keeps points on an edge from being lost to rounding.
                if (b0 < -1e-5f || b1 < -1e-5f || b2 < -1e-5f)
                    continue;
                F32 z = b0 * p[0][2] + b1 * p[1][2] + b2 * p[2][2];
                F32& e = err[(size_t)y * n + x];
                // Where triangles overlap or share an edge, the largest error is kept.
                e = std::fmax(e, std::fabs(z - height(sx, sy)));
            }
    }
    F32 worst = 0.0f;
    size_t covered = 0;
    for (F32 e : err)
        if (e >= 0.0f)
        {
            covered++;
            worst = std::fmax(worst, e);
        }
    // Uncovered points do not add to the error, so a low error means little unless coverage is
    // close to 1.
    coverage = (F32)covered / (F32)err.size();
    return worst;
}

S32 fwTriangles(void)
{
    static S32 count = -1;
    if (count < 0)
    {
        // simplify changes the mesh in place, so it gets a copy and the shared surface stays
        // intact.
        Mesh<ObjVertex> m(surface());
        m.simplify(s_maxError);
        count = m.numTriangles();
    }
    return count;
}

U32 outputHash(const Mesh<ObjVertex>& out)
{
    // Covers the raw vertex bytes and the indices of submesh 0, at 12 bytes a triangle, so a mere
    // reordering of vertices can change the hash.
    return hashBytes(out.getVertexPtr(), out.numVertices() * out.vertexStride()) ^ hashBytes(out.indices(0).getPtr(), out.numTriangles() * 12);
}

void BM_MeshBase_Simplify(benchmark::State& state)
{
    {
        Mesh<ObjVertex> check(surface());
        check.simplify(s_maxError);
        if (outputHash(check) != s_outHash)
        {
            std::string why = "expected output hash " + std::to_string(s_outHash) + ", got " + std::to_string(outputHash(check));
            state.SkipWithError(why.c_str());
            return;
        }
    }
    Mesh<ObjVertex> out;
    for (auto _ : state)
    {
        // Copying the fresh input is kept out of the time, as is saving the result below.
        state.PauseTiming();
        Mesh<ObjVertex> m(surface());
        state.ResumeTiming();
        m.simplify(s_maxError);
        state.PauseTiming();
        out = m;
        state.ResumeTiming();
    }
    state.counters["tris_in"] = surface().numTriangles();
    state.counters["tris_out"] = out.numTriangles();
    state.counters["out_hash"] = (double)outputHash(out);
    F32 coverage = 0.0f;
    // The stride is in floats, not bytes: 8 per vertex.
    state.counters["max_err"] = surfaceError((const F32*)out.getVertexPtr(), 8, (const U32*)out.indices(0).getPtr(), (size_t)out.numTriangles() * 3, coverage);
    state.counters["coverage"] = coverage;
}

void BM_meshopt_Simplify(benchmark::State& state)
{
    const Mesh<ObjVertex>& m = surface();
    const U32* indices = (const U32*)m.indices(0).getPtr();
    size_t indexCount = (size_t)m.numTriangles() * 3;
    // Sized for the full input, since meshopt_simplify may need that much room whatever the
    // target.
    std::vector<U32> dst(indexCount);
    // Worked out before the loop, so our own simplification is not part of meshoptimizer's time.
    size_t target = (size_t)fwTriangles() * 3;
    size_t result = 0;
    F32 error = 0.0f;
    for (auto _ : state)
    {
        // The error limit of 1.0 is loose, leaving the target count to decide where simplification
        // stops.
        result = meshopt_simplify(dst.data(), indices, indexCount, (const F32*)m.getVertexPtr(), (size_t)m.numVertices(),
                                  sizeof(ObjVertex), target, 1.0f, 0, &error);
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["tris_in"] = m.numTriangles();
    state.counters["tris_out"] = (double)(result / 3);
    F32 coverage = 0.0f;
    // The output indices refer to the original vertices, so the positions come from the input
    // mesh.
    state.counters["max_err"] = surfaceError((const F32*)m.getVertexPtr(), 8, dst.data(), result, coverage);
    state.counters["coverage"] = coverage;
}

} // namespace

BENCHMARK(BM_MeshBase_Simplify)->Name("BM_MeshBase_Simplify/wave180k")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_meshopt_Simplify)->Name("BM_meshopt_Simplify/wave180k")->Unit(benchmark::kMillisecond);
