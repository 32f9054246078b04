// geometry/CpuBvhBench.cpp: CPU BVH builds, loads of saved trees and ray queries (Bvh, QuadBvh) against Embree 3 on the same meshes and rays.
#include "base/Stream.hpp"
#include "geometry/Bvh.hpp"
#include "geometry/traversal/BvhLeafTest.hpp"
#include "geometry/QuadBvh.hpp"

#include "BvhBenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace FW;
using namespace FW::bench;

namespace
{

// [SECTION] Rays

struct Ray
{
    Vec3f o, d;
};

const int RaySide = 256;                    // primary rays: a 256 x 256 pinhole image
const int NumRays = RaySide * RaySide;

void sceneBounds(const std::vector<BvhTriangle>& tris, Vec3f& lo, Vec3f& hi)
{
    lo = Vec3f(1e30f, 1e30f, 1e30f);
    hi = -lo;
    for (const BvhTriangle& t : tris)
        for (const MeshVertex& v : t.vertices)
        {
            lo = min(lo, v.p);
            hi = max(hi, v.p);
        }
}

// A pinhole camera outside the scene, looking at its centre with a 60 degree field of view.
std::vector<Ray> primaryRays(const std::vector<BvhTriangle>& tris)
{
    Vec3f lo, hi;
    sceneBounds(tris, lo, hi);
    Vec3f centre = (lo + hi) * 0.5f;
    F32 radius = length(hi - lo) * 0.5f;
    Vec3f eye = centre + normalize(Vec3f(0.4f, 0.6f, 1.0f)) * (1.6f * radius);
    Vec3f fwd = normalize(centre - eye), right = normalize(cross(fwd, Vec3f(0, 1, 0))), up = cross(right, fwd);
    F32 s = std::tan(0.5f * 60.0f * 3.1415927f / 180.0f);
    std::vector<Ray> rays;
    rays.reserve(NumRays);
    for (int y = 0; y < RaySide; y++)
        for (int x = 0; x < RaySide; x++)
        {
            F32 px = (2.0f * ((F32)x + 0.5f) / RaySide - 1.0f) * s, py = (1.0f - 2.0f * ((F32)y + 0.5f) / RaySide) * s;
            rays.push_back(Ray{ eye, normalize(fwd + right * px + up * py) });
        }
    return rays;
}

// Random directions from points just off random triangles.
std::vector<Ray> incoherentRays(const std::vector<BvhTriangle>& tris)
{
    Vec3f lo, hi;
    sceneBounds(tris, lo, hi);
    F32 eps = 1e-4f * length(hi - lo);
    std::mt19937 rng(99);
    std::uniform_real_distribution<F32> u(-1.0f, 1.0f);
    std::vector<Ray> rays;
    rays.reserve(NumRays);
    while ((int)rays.size() < NumRays)
    {
        const BvhTriangle& t = tris[rng() % tris.size()];
        Vec3f d(u(rng), u(rng), u(rng));
        if (length(d) > 1.0f || length(d) < 1e-3f)
            continue;
        d = normalize(d);
        Vec3f n = triangleNormal(t);
        Vec3f p = (t.vertices[0].p + t.vertices[1].p + t.vertices[2].p) * (1.0f / 3.0f);
        rays.push_back(Ray{ p + n * (dot(n, d) >= 0.0f ? eps : -eps), d });
    }
    return rays;
}

// [SECTION] The three ray casters on one mesh

struct Caster
{
    const std::vector<BvhTriangle>* tris = nullptr;
    std::unique_ptr<Bvh> bvh;
    std::unique_ptr<QuadBvh> quad;
    std::unique_ptr<Bvh> splitBvh;          // built from the split BVH, on the meshes that have the rows for it
    std::unique_ptr<QuadBvh> splitQuad;
    RTCScene scene = nullptr;
    std::vector<F32> vertices;
    std::vector<U32> indices;
    std::vector<Ray> rays[2];               // primary, incoherent
};

RTCDevice traceDevice(void)
{
    static RTCDevice d = rtcNewDevice(nullptr);
    return d;
}

Caster& caster(int kind, int n)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Caster>> cache;
    std::unique_ptr<Caster>& c = cache[std::make_pair(kind, n)];
    if (c)
        return *c;
    c.reset(new Caster);
    c->tris = &mesh(kind, n);
    omp_set_num_threads(1);
    c->bvh.reset(new Bvh(c->tris, Bvh::Method_Sah));
    c->quad.reset(new QuadBvh(*c->bvh));
    for (const BvhTriangle& t : *c->tris)
        for (const MeshVertex& v : t.vertices)
        {
            c->indices.push_back((U32)(c->vertices.size() / 3));
            c->vertices.insert(c->vertices.end(), { v.p.x, v.p.y, v.p.z });
        }
    // Embree's scene as a user gets it (medium quality, binned SAH), beside our binned SAH build.
    c->scene = rtcNewScene(traceDevice());
    RTCGeometry g = rtcNewGeometry(traceDevice(), RTC_GEOMETRY_TYPE_TRIANGLE);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, c->vertices.data(), 0, 12, c->vertices.size() / 3);
    rtcSetSharedGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, c->indices.data(), 0, 12, c->tris->size());
    rtcCommitGeometry(g);
    rtcAttachGeometry(c->scene, g);
    rtcReleaseGeometry(g);
    rtcCommitScene(c->scene);
    c->rays[0] = primaryRays(*c->tris);
    c->rays[1] = incoherentRays(*c->tris);
    return *c;
}

// The *Split engines walk trees built from the split BVH (method 3) instead of the binned SAH (method 1).
enum Engine { Engine_Embree, Engine_Bvh, Engine_Quad, Engine_BvhSplit, Engine_QuadSplit };
const char* const EngineNames[] = { "Embree", "Bvh", "QuadBvh", "BvhSplit", "QuadBvhSplit" };
const char* const RayNames[] = { "primary", "incoherent" };
const char* const QueryNames[] = { "closest", "any" };

// Casts rays [begin, end) and writes each ray's hit distance (closest) or 1/0 (any); misses give -1 / 0.
void cast(const Caster& c, Engine engine, bool any, const std::vector<Ray>& rays, size_t begin, size_t end, F32* out)
{
    RTCIntersectContext ctx;
    rtcInitIntersectContext(&ctx);
    for (size_t i = begin; i < end; i++)
    {
        const Ray& r = rays[i];
        if (engine == Engine_Embree)
        {
            if (any)
            {
                RTCRay ray = { r.o.x, r.o.y, r.o.z, 0.0f, r.d.x, r.d.y, r.d.z, 0.0f, 1e30f, 0xFFFFFFFFu, 0, 0 };
                rtcOccluded1(c.scene, &ctx, &ray);
                out[i] = (ray.tfar < 0.0f) ? 1.0f : 0.0f;
            }
            else
            {
                RTCRayHit rh;
                rh.ray = RTCRay{ r.o.x, r.o.y, r.o.z, 0.0f, r.d.x, r.d.y, r.d.z, 0.0f, 1e30f, 0xFFFFFFFFu, 0, 0 };
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(c.scene, &ctx, &rh);
                out[i] = (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) ? rh.ray.tfar : -1.0f;
            }
            continue;
        }
        const Bvh* bvh = (engine == Engine_Bvh) ? c.bvh.get() : (engine == Engine_BvhSplit) ? c.splitBvh.get() : nullptr;
        const QuadBvh* quad = (engine == Engine_Quad) ? c.quad.get() : (engine == Engine_QuadSplit) ? c.splitQuad.get() : nullptr;
        if (any)
        {
            bool hit = bvh ? bvh->intersectAny(r.o, r.d, 1e30f) : quad->intersectAny(r.o, r.d, 1e30f);
            out[i] = hit ? 1.0f : 0.0f;
        }
        else
        {
            F32 t = 1e30f, u, v;
            S32 tri = -1;
            bool hit = bvh ? bvh->intersect(r.o, r.d, t, u, v, tri) : quad->intersect(r.o, r.d, t, u, v, tri);
            out[i] = hit ? t : -1.0f;
        }
    }
}

void castAll(const Caster& c, Engine engine, bool any, const std::vector<Ray>& rays, int threads, F32* out)
{
    if (threads <= 1)
    {
        cast(c, engine, any, rays, 0, rays.size(), out);
        return;
    }
    std::vector<std::thread> pool;
    size_t chunk = (rays.size() + (size_t)threads - 1) / (size_t)threads;
    for (int k = 0; k < threads; k++)
    {
        size_t b = std::min(rays.size(), (size_t)k * chunk), e = std::min(rays.size(), b + chunk);
        pool.emplace_back([&, b, e] { cast(c, engine, any, rays, b, e, out); });
    }
    for (std::thread& t : pool)
        t.join();
}

// The generated meshes are always there; the box comes from scripts/content.sh.
bool skipWithoutMesh(benchmark::State& state, const std::vector<BvhTriangle>& tris)
{
    if (!tris.empty())
        return false;
    state.SkipWithError("no mesh (run from the repository root after scripts/content.sh)");
    return true;
}

void BM_Trace(benchmark::State& state, int kind, int n, int rayKind, bool any, int threads, Engine engine)
{
    Caster& c = caster(kind, n);
    if (skipWithoutMesh(state, *c.tris))
        return;
    if ((engine == Engine_BvhSplit || engine == Engine_QuadSplit) && !c.splitBvh)
    {
        std::fflush(stdout);
        c.splitBvh.reset(new Bvh(c.tris, Bvh::Method_SplitBvh));
        c.splitQuad.reset(new QuadBvh(*c.splitBvh));
    }
    const std::vector<Ray>& rays = c.rays[rayKind];
    std::vector<F32> result(rays.size()), reference(rays.size());

    // Check once against Embree before timing: the same rays hit or miss, at the same distance.
    castAll(c, engine, any, rays, threads, result.data());
    castAll(c, Engine_Embree, any, rays, 1, reference.data());
    size_t mismatches = 0, hits = 0;
    for (size_t i = 0; i < rays.size(); i++)
    {
        bool hitA = any ? result[i] > 0.0f : result[i] >= 0.0f, hitB = any ? reference[i] > 0.0f : reference[i] >= 0.0f;
        hits += hitB;
        if (hitA != hitB || (!any && hitA && std::fabs(result[i] - reference[i]) > 1e-4f * std::max(1.0f, reference[i])))
            mismatches++;
    }
    // Embree's triangle test is watertight and ours is not (u + v < 1 and u, v >= 0 on a transform that rounds), so
    // a few rays slip through shared edges; more than 1 % means something is wrong.
    if (mismatches * 100 > rays.size())
        state.SkipWithError("more than 1 % of the rays disagree with Embree");

    // Each pass of ours is followed by one of Embree's on the same rays, and the ratio is that of the fastest
    // passes: on a machine shared with other work, a ratio of rates taken at different moments mostly measures the
    // load.
    F64 seconds = 0.0, fastest = 1e30, fastestPeer = 1e30;
    std::vector<F32> peer(rays.size());
    for (auto _ : state)
    {
        auto t0 = std::chrono::steady_clock::now();
        castAll(c, engine, any, rays, threads, result.data());
        F64 dt = std::chrono::duration<F64>(std::chrono::steady_clock::now() - t0).count();
        seconds += dt;
        fastest = std::min(fastest, dt);
        benchmark::DoNotOptimize(result.data());
        if (engine != Engine_Embree)
        {
            state.PauseTiming();
            t0 = std::chrono::steady_clock::now();
            castAll(c, Engine_Embree, any, rays, threads, peer.data());
            fastestPeer = std::min(fastestPeer, std::chrono::duration<F64>(std::chrono::steady_clock::now() - t0).count());
            benchmark::DoNotOptimize(peer.data());
            state.ResumeTiming();
        }
    }
    F64 rate = (F64)rays.size() * (F64)state.iterations() / seconds;
    if (engine != Engine_Embree)
        state.counters["x_embree"] = fastestPeer / fastest;
    state.counters["Mrays_s"] = rate * 1e-6;
    state.counters["hit_frac"] = (F64)hits / (F64)rays.size();
    state.counters["mismatch"] = (F64)mismatches;
    state.counters["tris"] = (F64)c.tris->size();
    // The walked tree's SAH cost (a QuadBvh's is that of the Bvh it was collapsed from).
    if (engine != Engine_Embree)
        state.counters["sah"] = ((engine == Engine_Bvh || engine == Engine_Quad) ? c.bvh : c.splitBvh)->sahCost();
}

// [SECTION] Builds: our four methods beside Embree's three qualities, one thread. Embree splits exactly the nodes
// of more than 8 primitives, as every Bvh build does, so the SAH costs compare the split planes alone.

std::map<std::string, F64>& embreeMediumSah(void)
{
    static std::map<std::string, F64> sah;
    return sah;
}

void BM_BuildBvh(benchmark::State& state, int kind, int n, int method)
{
    omp_set_num_threads(1);
    const std::vector<BvhTriangle>& tris = mesh(kind, n);
    if (skipWithoutMesh(state, tris))
        return;
    F64 sah = 0.0;
    size_t nodes = 0, refs = 0;
    for (auto _ : state)
    {
        std::fflush(stdout);
        Bvh bvh(&tris, method);
        benchmark::DoNotOptimize(bvh.nodes.data());
        state.PauseTiming();
        sah = bvh.sahCost();
        nodes = bvh.nodes.size();
        refs = bvh.triangleIndices.size();
        state.ResumeTiming();
    }
    std::string key = std::string(meshName(kind)) + "/" + std::to_string(n);
    state.counters["sah"] = sah;
    state.counters["nodes"] = (F64)nodes;
    state.counters["refs"] = (F64)refs;
    if (embreeMediumSah().count(key))
        state.counters["sah_x_embree_medium"] = sah / embreeMediumSah()[key];
}

void BM_BuildEmbree(benchmark::State& state, int kind, int n, RTCBuildQuality quality)
{
    const std::vector<BvhTriangle>& tris = mesh(kind, n);
    if (skipWithoutMesh(state, tris))
        return;
    std::vector<RTCBuildPrimitive> prims;
    EmbreeStats s;
    for (auto _ : state)
    {
        s = buildEmbree(tris, prims, quality, 8, 8);
        benchmark::DoNotOptimize(s.nodes);
    }
    if (quality == RTC_BUILD_QUALITY_MEDIUM)
        embreeMediumSah()[std::string(meshName(kind)) + "/" + std::to_string(n)] = s.sah;
    state.counters["sah"] = s.sah;
    state.counters["nodes"] = (F64)s.nodes;
    state.counters["refs"] = (F64)s.refs;
}

// Reading back what save wrote, checks and leaf blocks included, from memory so that the disk stays out of it.
void BM_LoadBvh(benchmark::State& state, int kind, int n, int method)
{
    omp_set_num_threads(1);
    const std::vector<BvhTriangle>& tris = mesh(kind, n);
    if (skipWithoutMesh(state, tris))
        return;
    MemoryOutputStream out;
    {
        std::fflush(stdout);
        Bvh(&tris, method).save(out);
    }
    MemoryInputStream check(out.getPtr(), out.getSize());
    if (Bvh(&tris, check).nodes.empty())
    {
        state.SkipWithError("the saved tree does not load");
        return;
    }
    size_t nodes = 0;
    for (auto _ : state)
    {
        MemoryInputStream in(out.getPtr(), out.getSize());
        Bvh bvh(&tris, in);
        nodes = bvh.nodes.size();
        benchmark::DoNotOptimize(bvh.nodes.data());
    }
    state.counters["nodes"] = (F64)nodes;
    state.counters["bytes"] = (F64)out.getSize();
}

// [SECTION] Registration

int registerAll(void)
{
    benchmark::AddCustomContext("bvh_leaf_test", bvhSimdName(bvhSimd()));
    benchmark::AddCustomContext("cpu_avx2", __builtin_cpu_supports("avx2") ? "yes" : "no");
    benchmark::AddCustomContext("cpu_avx512f", __builtin_cpu_supports("avx512f") ? "yes" : "no");
    const int allThreads = std::max(1, (int)std::thread::hardware_concurrency());
    struct MeshCase { int kind; int n; };
    std::vector<MeshCase> meshes;
    for (int kind : { Mesh_Sphere, Mesh_Grid, Mesh_Soup })
        for (int n : { 10000, 100000, 1000000 })
            meshes.push_back({ kind, n });
    meshes.push_back({ Mesh_Box, 0 });

    const RTCBuildQuality qualities[] = { RTC_BUILD_QUALITY_LOW, RTC_BUILD_QUALITY_MEDIUM, RTC_BUILD_QUALITY_HIGH };
    const char* const qualityNames[] = { "low", "medium", "high" };
    for (const MeshCase& m : meshes)
    {
        std::string tag = std::string(meshName(m.kind)) + "/" + std::to_string(m.n);
        for (int q = 0; q < 3; q++)
            benchmark::RegisterBenchmark(("BM_Embree_Build/" + tag + "/" + qualityNames[q]).c_str(), BM_BuildEmbree, m.kind, m.n, qualities[q])
                ->Unit(benchmark::kMillisecond)->MinTime(0.1);
        for (int method = 0; method < 4; method++)
            benchmark::RegisterBenchmark(("BM_Bvh_Build/" + tag + "/method:" + std::to_string(method)).c_str(), BM_BuildBvh, m.kind, m.n, method)
                ->Unit(benchmark::kMillisecond)->MinTime(0.1);
        for (int method : { 1, 2 })
            benchmark::RegisterBenchmark(("BM_Bvh_Load/" + tag + "/method:" + std::to_string(method)).c_str(), BM_LoadBvh, m.kind, m.n, method)
                ->Unit(benchmark::kMillisecond)->MinTime(0.1);
    }
    for (const MeshCase& m : meshes)
        for (int rayKind = 0; rayKind < 2; rayKind++)
            for (bool any : { false, true })
                for (int threads : { 1, allThreads })
                    for (Engine e : { Engine_Embree, Engine_Bvh, Engine_Quad, Engine_BvhSplit, Engine_QuadSplit })
                    {
                        // The soup's long thin triangles are what spatial splits are for; the other meshes keep
                        // the binned SAH rows alone.
                        if ((e == Engine_BvhSplit || e == Engine_QuadSplit) && m.kind != Mesh_Soup)
                            continue;
                        std::string name = std::string("BM_") + EngineNames[e] + "_Trace/" + meshName(m.kind) + "/" + std::to_string(m.n) + "/" +
                                           RayNames[rayKind] + "/" + QueryNames[any] + "/threads:" + std::to_string(threads);
                        benchmark::RegisterBenchmark(name.c_str(), BM_Trace, m.kind, m.n, rayKind, any, threads, e)
                            ->Unit(benchmark::kMillisecond)->MinTime(0.1)->UseRealTime();
                    }
    return 0;
}

const int s_registered = registerAll();

} // namespace
