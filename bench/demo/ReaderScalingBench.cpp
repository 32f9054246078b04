// bench/demo/ReaderScalingBench.cpp: the text and container readers over inputs of 1, 4 and 16 times a base size:
// OBJ lines, OBJ lines naming one material library (and an OBJ naming itself), library lines naming two images in
// turn, camera path points, sync track keys, BVH nodes, rays into a deep tree and shader text lines. The counter per_unit is the time per line, key or node; it stays flat across the
// three sizes when a reader's cost is linear in its input, and grows with the size when it is not.
#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "demo/CameraPath.hpp"
#include "demo/SyncTrack.hpp"
#include "geometry/Bvh.hpp"
#include "image/Image.hpp"
#include "image/ImageFile.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/core/ShaderLoader.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

using namespace FW;

namespace
{

// Inputs go to one temporary directory, each written once per run.
const std::string& benchDir(void)
{
    static std::string dir = []
    {
        std::string d = (std::filesystem::temp_directory_path() / ("fw_reader_bench_" + std::to_string((int)getpid()))).string();
        std::filesystem::create_directories(d);
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(benchDir(), ec); });
        return d;
    }();
    return dir;
}

const std::string& writeOnce(const std::string& name, const std::function<std::string()>& make)
{
    static std::map<std::string, std::string> paths;
    auto it = paths.find(name);
    if (it != paths.end())
        return it->second;
    std::string path = benchDir() + "/" + name;
    std::string text = make();
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    return paths[name] = path;
}

// Seconds per unit, averaged over the iterations.
void perUnit(benchmark::State& state, S64 units)
{
    state.counters["per_unit"] = benchmark::Counter((double)units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["units"] = (double)units;
}

void importObj(benchmark::State& state, const std::string& path)
{
    for (auto _ : state)
    {
        std::unique_ptr<MeshBase> mesh(importMesh(String(path.c_str())));
        benchmark::DoNotOptimize(mesh.get());
        clearError();
    }
}

// A strip of quads: n lines of positions, texture coordinates and faces.
void BM_ObjLines(benchmark::State& state)
{
    const S64 lines = state.range(0);
    const std::string& path = writeOnce("lines" + std::to_string(lines) + ".obj", [&]
    {
        std::string t;
        S64 quads = lines / 5;
        for (S64 i = 0; i <= quads; i++)
            t += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\n";
        for (S64 i = 0; i <= quads; i++)
            t += "vt 0." + std::to_string(i % 10) + " 0\n";
        for (S64 i = 0; i < quads; i++)
        {
            S64 a = 2 * i + 1;
            t += "f " + std::to_string(a) + "/" + std::to_string(i + 1) + " " + std::to_string(a + 2) + "/" + std::to_string(i + 2) + " " +
                 std::to_string(a + 3) + "/" + std::to_string(i + 2) + " " + std::to_string(a + 1) + "/" + std::to_string(i + 1) + "\n";
        }
        return t;
    });
    importObj(state, path);
    perUnit(state, lines);
}

// n lines naming one library of 40,000 lines (1 MB): each after the first costs a line, not the library.
void BM_ObjLibraryLines(benchmark::State& state)
{
    const S64 lines = state.range(0);
    writeOnce("big.mtl", []
    {
        std::string t;
        for (int i = 0; i < 10000; i++)
            t += "newmtl m" + std::to_string(i) + "\nKd 0.5 0.25 " + std::to_string(i % 10) + "\nKs 1 1 1\nNs 12\n";
        return t;
    });
    const std::string& path = writeOnce("library" + std::to_string(lines) + ".obj", [&]
    {
        std::string t;
        for (S64 i = 0; i < lines; i++)
            t += "mtllib big.mtl\n";
        return t + "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m7\nf 1 2 3\n";
    });
    importObj(state, path);
    perUnit(state, lines);
}

// A library whose one material names two images (of 256 x 256 pixels) in turn on n lines: each line costs a line,
// not an image.
void BM_ObjTextureLines(benchmark::State& state)
{
    const S64 lines = state.range(0);
    for (const char* name : { "a.png", "b.png" })
    {
        Image image(Vec2i(256, 256), ImageFormat(ImageFormat::ABGR_8888));
        image.clear(0xFF336699u);
        exportImage(String((benchDir() + "/" + name).c_str()), &image);
    }
    std::string lib = "textures" + std::to_string(lines) + ".mtl";
    writeOnce(lib, [&]
    {
        std::string t = "newmtl m\n";
        for (S64 i = 0; i < lines; i += 2)
            t += "map_Kd a.png\nmap_Kd b.png\n";
        return t;
    });
    const std::string& path = writeOnce("textures" + std::to_string(lines) + ".obj", [&]
    {
        return "mtllib " + lib + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n";
    });
    importObj(state, path);
    perUnit(state, lines);
}

// An OBJ of n lines, each naming the OBJ itself as its library.
void BM_ObjNamingItself(benchmark::State& state)
{
    const S64 lines = state.range(0);
    std::string name = "self" + std::to_string(lines) + ".obj";
    const std::string& path = writeOnce(name, [&]
    {
        std::string t;
        for (S64 i = 0; i < lines; i++)
            t += "mtllib " + name + "\n";
        return t;
    });
    importObj(state, path);
    perUnit(state, lines);
}

void BM_CameraPathPoints(benchmark::State& state)
{
    const S64 points = state.range(0);
    std::string path = benchDir() + "/path" + std::to_string(points) + ".txt";
    if (!std::filesystem::exists(path))
    {
        CameraPath out;
        for (S64 i = 0; i < points; i++)
        {
            Mat4f m;
            m.setCol(3, Vec4f((F32)i * 0.25f, (F32)(i % 17), -(F32)i * 0.5f, 1.0f));
            out.addPoint(m);
        }
        out.save(path);
    }
    for (auto _ : state)
    {
        CameraPath cam(path);
        benchmark::DoNotOptimize(cam.getNumPoints());
    }
    perUnit(state, points);
}

void BM_SyncTrackKeys(benchmark::State& state)
{
    const S64 numKeys = state.range(0);
    std::string base = benchDir() + "/sync" + std::to_string(numKeys);
    std::vector<SyncKey> keys;
    for (S64 i = 0; i < numKeys; i++)
        keys.push_back(SyncKey{ (S32)(3 * i), (F32)(i % 13) * 0.5f, (S32)(i % 4) });
    saveSyncTrack(getSyncTrackPath(base.c_str(), "t"), keys.data(), (U64)keys.size());
    for (auto _ : state)
    {
        SyncDevice* device = createSyncDevice(base.c_str());
        benchmark::DoNotOptimize(getSyncTrack(device, "t")->numKeys);
        destroySyncDevice(device);
    }
    perUnit(state, numKeys);
}

// A saved median tree over n triangles, loaded from memory; its nodes are the units.
void BM_BvhNodes(benchmark::State& state)
{
    const S64 numTris = state.range(0);
    std::vector<BvhTriangle> tris;
    for (S64 i = 0; i < numTris; i++)
    {
        MeshVertex v[3] = {};
        F32 x = (F32)(i % 256), y = (F32)(i / 256);
        v[0].p = Vec3f(x, y, 0);
        v[1].p = Vec3f(x + 1, y, 0.5f);
        v[2].p = Vec3f(x, y + 1, 1);
        tris.push_back(makeBvhTriangle(v[0], v[1], v[2]));
    }
    Bvh built(&tris, Bvh::Method_Median);
    MemoryOutputStream out;
    built.save(out);
    for (auto _ : state)
    {
        MemoryInputStream in(out.getPtr(), out.getSize());
        Bvh bvh(&tris, in);
        benchmark::DoNotOptimize(bvh.nodes.size());
    }
    perUnit(state, (S64)built.nodes.size());
}

// Rays into a tree loaded from a file that is a chain n deep (every inner node a leaf and an inner node as
// children): each ray enters the root and misses both its children, so it costs the same at any depth.
void BM_BvhDeepTreeRays(benchmark::State& state)
{
    const S32 n = (S32)state.range(0);
    std::vector<BvhTriangle> tris;
    for (S32 i = 0; i < n; i++)
    {
        MeshVertex v[3] = {};
        v[0].p = Vec3f(100, 100, (F32)i);
        v[1].p = Vec3f(101, 100, (F32)i);
        v[2].p = Vec3f(100, 101, (F32)i);
        tris.push_back(makeBvhTriangle(v[0], v[1], v[2]));
    }
    MemoryOutputStream out;
    U64 count = (U64)n, m = (U64)(2 * n - 1);
    out.write(&count, 8);
    for (S32 i = 0; i < n; i++)
        out.write(&i, 4);
    out.write(&m, 8);
    for (S32 i = 0; i < 2 * n - 1; i++)
    {
        // Inner nodes at even indices: children at i + 1 (a leaf) and i + 2; the last node is the last leaf.
        bool leaf = (i % 2 == 1) || i == 2 * n - 2;
        S32 child = leaf ? (BvhNode::LeafBit | (i / 2)) : i + 1;
        S32 first = i / 2;
        F32 box[6] = { 100, 100, 0, 101, 101, (F32)n };
        if (i == 0)
        {
            box[0] = box[1] = -1.0f;    // the root alone reaches the rays
            box[3] = box[4] = 101.0f;
        }
        out.write(&child, 4);
        out.write(&first, 4);
        out.write(box, 24);
    }
    MemoryInputStream in(out.getPtr(), out.getSize());
    Bvh bvh(&tris, in);
    if (hasError() || (S32)bvh.depth() != n - 1)
        state.SkipWithError("the chain did not load");
    const S64 rays = 4096;
    for (auto _ : state)
        for (S64 r = 0; r < rays; r++)
        {
            F32 t = 1e30f, u, v;
            S32 tri = -1;
            benchmark::DoNotOptimize(bvh.intersect(Vec3f(0.5f, 0.5f + (F32)r * 1e-4f, -1.0f), Vec3f(0, 0, 1), t, u, v, tri));
        }
    perUnit(state, rays);
}

// n lines of shader text read, and a compiler log of one line per ten mapped back to them.
void BM_ShaderTextLines(benchmark::State& state)
{
    const S64 lines = state.range(0);
    const std::string& path = writeOnce("shader" + std::to_string(lines) + ".glsl", [&]
    {
        std::string t = "#version 430\n";
        for (S64 i = 1; i < lines; i++)
            t += "float f" + std::to_string(i) + "(float x) { return x * " + std::to_string(i) + ".0; }\n";
        return t;
    });
    std::string log;
    for (S64 i = 1; i < lines; i += 10)
        log += "0:" + std::to_string(i) + "(3): warning: unused\n";
    for (auto _ : state)
    {
        String text = readTextFile(path);
        std::string mapped = mapShaderLog(ShaderFiles{ path }, log);
        benchmark::DoNotOptimize(text.getLength() + mapped.size());
    }
    perUnit(state, lines);
}

} // namespace

BENCHMARK(BM_ObjLines)->Arg(16384)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjLibraryLines)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjTextureLines)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjNamingItself)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraPathPoints)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncTrackKeys)->Arg(16384)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BvhNodes)->Arg(16384)->Arg(65536)->Arg(262144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BvhDeepTreeRays)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShaderTextLines)->Arg(4096)->Arg(16384)->Arg(65536)->Unit(benchmark::kMillisecond);
