// bench/mesh/WavefrontMeshBench.cpp: importing a one-million-triangle OBJ (positions, normals, texture coordinates)
// with importMesh against tinyobjloader: throughput, and peak memory measured in a child process.
#include "base/Error.hpp"
#include "mesh/Mesh.hpp"

#include <benchmark/benchmark.h>
#include <tiny_obj_loader.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FW;

namespace
{

// Times two OBJ importers on the same generated grid and reports their counts, throughput and
// memory growth side by side. gridObjPath writes or reuses the file, importFw and importTiny each
// load it and hand back triangle and vertex counts, and BM_WavefrontMesh_Import drives either
// through a function pointer. The memory figure comes from one more import in a forked child,
// after the timed loop.
const int s_gridQuads = 708;    // 2 x 708^2 = 1,002,528 triangles

// A height-field grid written once per machine into the temporary directory.
const std::string& gridObjPath(void)
{
    static std::string path;
    if (!path.empty())
        return path;
    path = (std::filesystem::temp_directory_path() / "fw_mesh_bench_grid1M.obj").string();
    std::error_code ec;
    // On failure file_size returns the largest unsigned value, which passes the size test, so ec
    // must be tested too. A leftover file is accepted by size alone: delete it after changing the
    // grid or the format.
    if (std::filesystem::file_size(path, ec) > 1000000 && !ec)
        return path;

    FILE* f = fopen(path.c_str(), "wb");
    const int n = s_gridQuads + 1;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            fprintf(f, "v %g %g %g\n", x * 0.01, y * 0.01, 0.05 * sin(x * 0.05) * cos(y * 0.07));
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
            fprintf(f, "vt %g %g\n", (double)x / (n - 1), (double)y / (n - 1));
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++)
        {
            // The normal is (-dz/dx, -dz/dy, 1), normalized below; the factor 100 turns slopes per
            // grid step into slopes per unit, since vertices lie 0.01 apart.
            double nx = -0.0025 * cos(x * 0.05) * cos(y * 0.07) * 100, ny = 0.0035 * sin(x * 0.05) * sin(y * 0.07) * 100;
            double l = sqrt(nx * nx + ny * ny + 1);
            fprintf(f, "vn %g %g %g\n", nx / l, ny / l, 1 / l);
        }
    for (int y = 0; y < s_gridQuads; y++)
        for (int x = 0; x < s_gridQuads; x++)
        {
            // OBJ indices start at 1 and a row holds n = 709 vertices. The first quad has i = 1, j
            // = 2, k = 710, l = 711, giving faces 1-2-711 and 1-711-710.
            int i = y * n + x + 1, j = i + 1, k = i + n, l = k + 1;
            fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", i, i, i, j, j, j, l, l, l);
            fprintf(f, "f %d/%d/%d %d/%d/%d %d/%d/%d\n", i, i, i, l, l, l, k, k, k);
        }
    fclose(f);
    return path;
}

S64 fileBytes(void)
{
    return (S64)std::filesystem::file_size(gridObjPath());
}

// Peak resident growth (bytes) of running work once in a forked child.
double childPeakBytes(const std::function<void()>& work)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0)
    {
        long pages = 0, resident = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm && fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        if (statm)
            fclose(statm);
        // The child starts with pages inherited from the parent, so this baseline is subtracted
        // from the peak.
        double before = (double)resident * sysconf(_SC_PAGESIZE);
        work();
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        double peak = (double)ru.ru_maxrss * 1024.0 - before;
        if (write(fds[1], &peak, sizeof(peak)) != sizeof(peak))
            _exit(1);
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise print twice.
        _exit(0);
    }
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // read that blocks forever.
    close(fds[1]);
    double peak = -1;
    if (read(fds[0], &peak, sizeof(peak)) != sizeof(peak))
        peak = -1;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return peak;
}

void importFw(S32& tris, S32& verts)
{
    FW::MeshBase* mesh = FW::importMesh(gridObjPath().c_str());
    tris = mesh ? mesh->numTriangles() : 0;
    verts = mesh ? mesh->numVertices() : 0;
    delete mesh;
}

void importTiny(S32& tris, S32& verts)
{
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    reader.ParseFromFile(gridObjPath(), config);
    tris = 0;
    for (const tinyobj::shape_t& s : reader.GetShapes())
        tris += (S32)s.mesh.num_face_vertices.size();
    verts = (S32)(reader.GetAttrib().vertices.size() / 3);
}

void BM_WavefrontMesh_Import(benchmark::State& state, void (*import)(S32&, S32&))
{
    // This untimed import also creates the grid file, keeping that cost out of the loop.
    S32 tris = 0, verts = 0;
    import(tris, verts);
    if (tris != 2 * s_gridQuads * s_gridQuads)
    {
        state.SkipWithError("wrong triangle count");
        return;
    }
    for (auto _ : state)
    {
        import(tris, verts);
        benchmark::DoNotOptimize(tris);
    }
    state.SetBytesProcessed(state.iterations() * fileBytes());
    state.counters["triangles"] = tris;
    state.counters["vertices"] = verts;
    state.counters["peak_MB"] = childPeakBytes([&] { S32 t, v; import(t, v); }) / 1048576.0;
}

} // namespace

BENCHMARK_CAPTURE(BM_WavefrontMesh_Import, grid1M/fw, importFw)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_WavefrontMesh_Import, grid1M/tinyobjloader, importTiny)->Unit(benchmark::kMillisecond)->Iterations(3);
