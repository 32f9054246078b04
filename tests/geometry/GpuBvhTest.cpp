// geometry/GpuBvhTest.cpp: the hit/miss layout, and shaders/bvh/bvh.glsl walking the uploaded tree like the CPU does.
#include "geometry/GpuBvh.hpp"

#include "BvhTestSupport.hpp"
#include "base/Imports.hpp"
#include "support/GLTestContext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace FW;

namespace
{

// [SECTION] The CPU twin of the shader's walk (same operations in the same order)

struct WalkResult
{
    // Index into the triangle list, or -1 when nothing was hit.
    S32 tri = -1;
    // Both searches set this to tmax before they start and lower it at each closer hit, so after a
    // miss it still holds tmax.
    F32 t = 0.0f;
    F32 u = 0.0f, v = 0.0f;
    // Nodes reached, including those whose box is missed. The linear scan leaves it at 0.
    S32 visited = 0;
};

// Keeps the inverse finite for axis-parallel rays. With 1 / 0 = inf, an origin lying exactly on a
// box face would give 0 * inf = NaN in rayBox. A component of 0 becomes 1e-30 and its inverse
// about 1e30. The direction is a copy, so the triangle test still uses the original one.
Vec3f safeInverse(Vec3f d)
{
    for (int k = 0; k < 3; k++)
        if (std::fabs(d[k]) < 1e-30f)
            d[k] = (d[k] < 0.0f) ? -1e-30f : 1e-30f;
    return Vec3f(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
}

// Intersects the ray with the three pairs of box planes and keeps the overlap of the intervals.
// Starting from 0 and tmax rejects boxes behind the origin and boxes beyond the best hit so far:
// entering at 2 with tmax = 1 gives tin = 2 > tout = 1. Equality counts as a hit, so a box with no
// thickness can still be entered.
bool rayBox(const Vec3f& o, const Vec3f& inv, F32 tmax, const F32* bmin, const F32* bmax)
{
    F32 tin = 0.0f, tout = tmax;
    for (int k = 0; k < 3; k++)
    {
        F32 t0 = (bmin[k] - o[k]) * inv[k], t1 = (bmax[k] - o[k]) * inv[k];
        // A negative direction meets the max plane first, so the two distances are sorted before
        // use.
        tin = std::max(tin, std::min(t0, t1));
        tout = std::min(tout, std::max(t0, t1));
    }
    return tin <= tout;
}

// Solves for the barycentrics u, v and the distance along d, in the manner of Moller and Trumbore.
// t is both input and output: the distance to beat on entry, the new hit on success. On failure t,
// bu and bv keep their values, so callers can pass their running best straight in. The sign of det
// is not tested, so both faces count.
bool rayTriangle(const Vec3f& o, const Vec3f& d, const BvhTriangle& tri, F32& t, F32& bu, F32& bv)
{
    Vec3f p0 = tri.vertices[0].p;
    Vec3f e1 = tri.vertices[1].p - p0, e2 = tri.vertices[2].p - p0;
    Vec3f pv = cross(d, e2);
    F32 det = dot(e1, pv);
    // Zero when the ray is parallel to the triangle's plane or the triangle has no area; dividing
    // by it would spoil all that follows.
    if (det == 0.0f)
        return false;
    F32 inv = 1.0f / det;
    Vec3f tv = o - p0;
    F32 u = dot(tv, pv) * inv;
    if (u < 0.0f || u > 1.0f)
        return false;
    Vec3f qv = cross(tv, e1);
    F32 v = dot(d, qv) * inv;
    if (v < 0.0f || u + v > 1.0f)
        return false;
    // For corners (0,0,0), (1,0,0), (0,1,0), origin (0.25, 0.25, -1) and direction (0, 0, 2), det
    // is -2 and u = v = 0.25. s is then 0.5: distances are in units of d, not of length.
    F32 s = dot(e2, qv) * inv;
    // A distance equal to the best one is rejected, so the first triangle tested wins a tie and a
    // hit exactly at tmax does not count.
    if (s < 0.0f || s >= t)
        return false;
    t = s;
    bu = u;
    bv = v;
    return true;
}

// Walks the tree without a stack. Each node names its successor for both outcomes: hit leads into
// the subtree or on from a leaf, miss skips the subtree, and -1 ends the walk. r.t serves as the
// limit for boxes and triangles alike, so each hit found prunes the boxes still to come.
WalkResult cpuWalk(const GpuBvh& g, const Vec3f& o, const Vec3f& d, F32 tmax)
{
    WalkResult r;
    Vec3f inv = safeInverse(d);
    r.t = tmax;
    for (S32 i = 0; i != -1;)
    {
        // Counted before the box test, so missed boxes are included. The shader's counter is
        // compared with this one.
        r.visited++;
        const GpuBvhNode& n = g.nodes[(size_t)i];
        if (rayBox(o, inv, r.t, n.min, n.max))
        {
            // Inner nodes have first = -1. An empty leaf has first == end, so its loop does not
            // run.
            if (n.first >= 0)
                for (S32 k = n.first; k < n.end; k++)
                {
                    // A leaf's range addresses the index array, not the triangles themselves. This
                    // lets one triangle be listed in several leaves; meeting it again changes
                    // nothing, because its distance no longer beats r.t.
                    S32 tri = g.triangleIndices[(size_t)k];
                    if (rayTriangle(o, d, (*g.triangles)[(size_t)tri], r.t, r.u, r.v))
                        r.tri = tri;
                }
            i = n.hit;
        }
        else
            i = n.miss;
    }
    return r;
}

// The reference for cpuWalk: it shares rayTriangle but no tree, so a difference between the two
// points to the layout or the walk.
WalkResult bruteForce(const std::vector<BvhTriangle>& tris, const Vec3f& o, const Vec3f& d, F32 tmax)
{
    WalkResult r;
    r.t = tmax;
    for (size_t i = 0; i < tris.size(); i++)
        if (rayTriangle(o, d, tris[i], r.t, r.u, r.v))
            r.tri = (S32)i;
    return r;
}

// Checks the link rules on any layout; returns the hit-chain order.
std::vector<S32> checkLinks(const GpuBvh& g, const SplitBvh& bvh)
{
    std::vector<S32> order;
    std::vector<int> seen(g.nodes.size(), 0);
    // The size condition stops the loop if the links form a cycle. The order then holds one entry
    // more than there are nodes, and the size check below fails instead of the test hanging.
    for (S32 i = 0; i != -1 && order.size() <= g.nodes.size(); i = g.nodes[(size_t)i].hit)
    {
        order.push_back(i);
        seen[(size_t)i]++;
    }
    EXPECT_EQ(order.size(), g.nodes.size()) << "the hit chain visits every node once and ends with -1";
    for (size_t i = 0; i < seen.size(); i++)
        EXPECT_EQ(seen[i], 1) << "node " << i;

    // Where the next leaf's range must begin. Leaves of 3 and then 2 references have to take [0,
    // 3) and [3, 5).
    S32 expectedFirst = 0;
    for (S32 i : order)
    {
        const GpuBvhNode& n = g.nodes[(size_t)i];
        // The source tree is asked with the same index, so the check also relies on both layouts
        // numbering their nodes alike.
        if (bvh.nodes[(size_t)i].isLeaf())
        {
            EXPECT_EQ(n.miss, n.hit) << "a leaf's miss is its hit";
            EXPECT_EQ(n.child, 0);
            EXPECT_EQ(n.first, expectedFirst) << "leaf ranges follow each other in depth-first order";
            EXPECT_EQ(n.end - n.first, (S32)bvh.nodes[(size_t)i].references.size());
            expectedFirst = n.end;
        }
        else
        {
            EXPECT_EQ(n.first, -1);
            EXPECT_EQ(n.hit, n.child) << "an inner node's hit is its first child";
            // Siblings are adjacent, so one child index describes both.
            EXPECT_EQ(g.nodes[(size_t)n.child].miss, n.child + 1) << "a left child's miss is its sibling";
            EXPECT_EQ(g.nodes[(size_t)n.child + 1].miss, n.miss) << "a right child's miss is the parent's";
            EXPECT_EQ(g.nodes[(size_t)n.child].parent, i);
            EXPECT_EQ(g.nodes[(size_t)n.child + 1].parent, i);
        }
    }
    // With the running check above, this shows that the leaf ranges cover the index array with no
    // gap and no overlap.
    EXPECT_EQ((size_t)expectedFirst, g.triangleIndices.size());
    EXPECT_EQ(g.nodes[0].parent, -1);
    return order;
}

// Paths are relative to FW_SOURCE_DIR, or to the working directory when it is unset. A file that
// cannot be opened gives an empty string, which the caller has to test for.
std::string readShaderFile(const char* relPath)
{
    const char* root = std::getenv("FW_SOURCE_DIR");
    std::ifstream f(std::string(root ? root : ".") + "/" + relPath);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Returns the linked program, which the caller must delete, or 0 with the driver's message in log.
// The failure paths delete what they created, and log is left alone on success.
GLuint buildComputeProgram(const std::string& src, std::string& log)
{
    GLuint sh = glCreateShader(GL_COMPUTE_SHADER);
    const char* text = src.c_str();
    glShaderSource(sh, 1, &text, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    char buf[4096] = "";
    if (!ok)
    {
        glGetShaderInfoLog(sh, sizeof(buf), nullptr, buf);
        log = buf;
        glDeleteShader(sh);
        return 0;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, sh);
    glLinkProgram(prog);
    // The shader is still attached, so GL only marks it here and frees it together with the
    // program.
    glDeleteShader(sh);
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok)
    {
        glGetProgramInfoLog(prog, sizeof(buf), nullptr, buf);
        log = buf;
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

} // namespace

TEST(GpuBvh, RootLeafGivesOneNode)
{
    std::vector<BvhTriangle> tris = randomSoup(3, 1);
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    ASSERT_EQ(g.nodes.size(), 1u);
    const GpuBvhNode& n = g.nodes[0];
    EXPECT_EQ(n.first, 0);
    EXPECT_EQ(n.end, 3);
    EXPECT_EQ(n.hit, -1);
    EXPECT_EQ(n.miss, -1);
    EXPECT_EQ(n.parent, -1);
    EXPECT_EQ(n.child, 0);
    EXPECT_EQ(g.triangleIndices, (std::vector<S32>{ 0, 1, 2 }));
}

TEST(GpuBvh, RootWithTwoLeaves)
{
    std::vector<BvhTriangle> tris;
    for (int i = 0; i < 4; i++)
    {
        F32 x = (i < 2) ? 0.0f : 10.0f;
        // Two pairs of triangles with a wide gap, one between x = 0 and 1 and one between 10 and
        // 11, so the place to split is not in doubt.
        tris.push_back(makeTri(Vec3f(x + 0.1f * (F32)i, 0, 0), Vec3f(x + 1, 0, 0), Vec3f(x, 1, 1)));
    }
    SplitBvh bvh(&tris, 16, 2);
    ASSERT_EQ(bvh.nodeCount, 3);
    GpuBvh g(bvh);
    // The hit chain is 0, 1, 2, end. Missing the root ends the walk at once, while missing node 1
    // still leads to its sibling, node 2.
    EXPECT_EQ(g.nodes[0].hit, 1);
    EXPECT_EQ(g.nodes[0].miss, -1);
    EXPECT_EQ(g.nodes[0].first, -1);
    EXPECT_EQ(g.nodes[0].child, 1);
    EXPECT_EQ(g.nodes[1].hit, 2);
    EXPECT_EQ(g.nodes[1].miss, 2);
    EXPECT_EQ(g.nodes[1].parent, 0);
    EXPECT_EQ(g.nodes[1].first, 0);
    EXPECT_EQ(g.nodes[2].hit, -1);
    EXPECT_EQ(g.nodes[2].miss, -1);
    EXPECT_EQ(g.nodes[2].parent, 0);
    EXPECT_EQ(g.nodes[2].first, g.nodes[1].end);
    // The root's box is the union of both groups, from 0 to 10 + 1 = 11.
    EXPECT_EQ(g.nodes[0].min[0], 0.0f);
    EXPECT_EQ(g.nodes[0].max[0], 11.0f);
}

TEST(GpuBvh, LinksAndRangesOnLargerTrees)
{
    for (U32 seed : { 1u, 2u, 3u })
    {
        std::vector<BvhTriangle> tris = randomSoup(400, seed, 25);
        SplitBvh bvh(&tris, 16, 4);
        GpuBvh g(bvh);
        // Compared with the tree's reference count and not with tris.size(), since splitting can
        // list a triangle more than once.
        ASSERT_EQ(g.triangleIndices.size(), bvh.leafReferenceCount);
        checkLinks(g, bvh);
        for (size_t i = 0; i < g.triangleIndices.size(); i++)
            ASSERT_LT((size_t)g.triangleIndices[i], tris.size());
    }
}

TEST(GpuBvh, EmptyTreeIsOneEmptyLeaf)
{
    std::vector<BvhTriangle> tris;
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    ASSERT_EQ(g.nodes.size(), 1u);
    // The empty range [0, 0) lets a walk handle an empty tree with no special case.
    EXPECT_EQ(g.nodes[0].first, 0);
    EXPECT_EQ(g.nodes[0].end, 0);
    EXPECT_EQ(g.nodes[0].hit, -1);
    EXPECT_TRUE(g.triangleIndices.empty());
}

TEST(GpuBvh, CpuWalkFindsTheClosestHitOfALinearScan)
{
    std::vector<BvhTriangle> tris = randomSoup(500, 9, 20);
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    std::mt19937 rng(4);
    std::uniform_real_distribution<F32> u(-0.5f, 1.5f);
    for (int i = 0; i < 2000; i++)
    {
        Vec3f o(u(rng), u(rng), u(rng));
        // d is not normalised and the limit is 1, so each ray is the segment from o to a second
        // random point.
        Vec3f d = Vec3f(u(rng), u(rng), u(rng)) - o;
        if (i % 7 == 0)
            d.y = 0.0f; // axis-parallel components
        WalkResult a = cpuWalk(g, o, d, 1.0f), b = bruteForce(tris, o, d, 1.0f);
        ASSERT_EQ(a.tri, b.tri) << "ray " << i;
        // Exact equality holds because both searches compute distances with the same function. On
        // a miss both still carry the limit of 1.
        ASSERT_EQ(a.t, b.t) << "ray " << i;
    }
}

TEST(GpuBvh, ShaderWalkMatchesCpuWalk)
{
    FW_REQUIRE_GL();
    std::string bvhGlsl = readShaderFile("shaders/bvh/bvh.glsl");
    ASSERT_FALSE(bvhGlsl.empty()) << "shaders/bvh/bvh.glsl not found";
    ASSERT_EQ(bvhGlsl.find("#version"), std::string::npos) << "bvh.glsl is included after the file with the #version";
    // The next piece of source is appended directly. Without a final newline it would join the
    // last line, and would vanish if that line were a // comment.
    ASSERT_EQ(bvhGlsl.back(), '\n');

    std::vector<BvhTriangle> tris = randomSoup(600, 21, 30);
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    GpuBvhBuffers bufs = g.upload();
    EXPECT_EQ(bufs.spare, 0u);

    // The buffers hold exactly the CPU records.
    std::vector<GpuBvhNode> nodesBack(g.nodes.size());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, bufs.nodes);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)(nodesBack.size() * sizeof(GpuBvhNode)), nodesBack.data());
    EXPECT_EQ(std::memcmp(nodesBack.data(), g.nodes.data(), nodesBack.size() * sizeof(GpuBvhNode)), 0);
    std::vector<GpuBvhTriangle> trisBack(tris.size());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, bufs.triangles);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)(trisBack.size() * sizeof(GpuBvhTriangle)), trisBack.data());
    for (size_t i = 0; i < tris.size(); i++)
    {
        GpuBvhTriangle e = GpuBvh::toGpu(tris[i]);
        ASSERT_EQ(std::memcmp(&trisBack[i], &e, sizeof(e)), 0) << "triangle " << i;
        ASSERT_EQ(trisBack[i].p0.w, 0.0f);
    }

    // One invocation per ray: the shader writes (triangle, t, u, v, visited) for each.
    const int numRays = 1024;
    std::mt19937 rng(8);
    std::uniform_real_distribution<F32> u(-0.5f, 1.5f);
    // Two entries per ray, origin at 2i and direction at 2i + 1, as the shader reads them. Full
    // vec4s match the 16-byte array stride of std430.
    std::vector<Vec4f> rays(2 * numRays);
    for (int i = 0; i < numRays; i++)
    {
        // Most rays aim just past a point inside a random triangle, the rest anywhere.
        Vec3f o(u(rng), u(rng), u(rng));
        const BvhTriangle& target = tris[rng() % tris.size()];
        Vec3f aim = (target.vertices[0].p + target.vertices[1].p + target.vertices[2].p) * (1.0f / 3.0f);
        // Stretching the direction by 1.2 puts the aimed point at t = 1 / 1.2, about 0.83, inside
        // the limit of 1. A ray ending exactly on the triangle would leave the hit to rounding.
        Vec3f d = (i % 4 == 0) ? Vec3f(u(rng), u(rng), u(rng)) - o : (aim - o) * 1.2f;
        // Zeroing a component after aiming may spoil the aim, but it makes the shader handle
        // axis-parallel rays as well.
        if (i % 5 == 0)
            d.x = 0.0f;
        rays[2 * i] = Vec4f(o, 0.0f);
        rays[2 * i + 1] = Vec4f(d, 0.0f);
    }
    // GLSL requires #version ahead of everything but comments and blank space, so the included
    // text comes second. Bindings 0 and 1 are used for the test's own data, away from the tree's
    // 10, 11 and 12.
    std::string src = "#version 430 core\nlayout(local_size_x = 64) in;\n" + bvhGlsl +
        "layout(std430, binding = 0) readonly buffer Rays { vec4 rays[]; };\n"
        "struct Result { int tri; float t; float u; float v; int visited; int pad0; int pad1; int pad2; };\n"
        "layout(std430, binding = 1) writeonly buffer Results { Result results[]; };\n"
        "void main() {\n"
        "  uint i = gl_GlobalInvocationID.x;\n"
        "  float t; vec2 bary; int visited;\n"
        "  int tri = bvhIntersectCounted(rays[2u * i].xyz, rays[2u * i + 1u].xyz, 1.0, t, bary, visited);\n"
        "  results[i] = Result(tri, t, bary.x, bary.y, visited, 0, 0, 0);\n"
        "}\n";
    std::string log;
    GLuint prog = buildComputeProgram(src, log);
    ASSERT_NE(prog, 0u) << log;

    GLuint io[2];
    glGenBuffers(2, io);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, io[0]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(rays.size() * sizeof(Vec4f)), rays.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, io[1]);
    glBufferData(GL_SHADER_STORAGE_BUFFER, numRays * 32, nullptr, GL_DYNAMIC_COPY);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, io[0]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, io[1]);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, bufs.triangles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, bufs.triangleIndices);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, bufs.nodes);
    glUseProgram(prog);
    // 1024 / 64 = 16 groups, matching local_size_x. numRays must stay a multiple of 64, or the
    // division would leave the last rays unprocessed.
    glDispatchCompute(numRays / 64, 1, 1);
    // Without the buffer update bit, the read-back below might not see what the shader wrote.
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    // Mirrors the GLSL struct: eight 4-byte members, 32 bytes in all, the size used for the buffer
    // and the read-back.
    struct Result { S32 tri; F32 t, u, v; S32 visited, pad[3]; };
    std::vector<Result> res(numRays);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, io[1]);
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, numRays * 32, res.data());
    glUseProgram(0);
    // Clears the binding points so that later GL tests do not inherit buffers deleted below.
    for (GLuint b : { 0u, 1u, 10u, 11u, 12u })
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, b, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    int hits = 0, sameVisits = 0;
    for (int i = 0; i < numRays; i++)
    {
        WalkResult c = cpuWalk(g, rays[2 * i].getXYZ(), rays[2 * i + 1].getXYZ(), 1.0f);
        // The triangle must match exactly, but the distances get a tolerance because the GPU may
        // round its arithmetic differently.
        ASSERT_EQ(res[i].tri, c.tri) << "ray " << i;
        if (c.tri >= 0)
        {
            hits++;
            EXPECT_NEAR(res[i].t, c.t, 1e-4f) << "ray " << i;
            EXPECT_NEAR(res[i].u, c.u, 1e-3f) << "ray " << i;
        }
        sameVisits += (res[i].visited == c.visited);
    }
    EXPECT_GT(hits, numRays / 4) << "the rays should hit often enough to test something";
    // Box tests may round differently on the GPU only for rays grazing a box face.
    EXPECT_GE(sameVisits, numRays * 99 / 100);

    // upload() hands its buffers to the caller, so they are deleted here along with the test's own
    // two.
    GLuint all[] = { io[0], io[1], bufs.nodes, bufs.triangles, bufs.triangleIndices };
    glDeleteBuffers(5, all);
    glDeleteProgram(prog);
}

TEST(GpuBvh, UploadOfEmptyTreeLeavesNoGLError)
{
    FW_REQUIRE_GL();
    std::vector<BvhTriangle> tris;
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    // GL keeps an error until it is read, so older ones are drained first and the check below
    // concerns upload() alone.
    while (glGetError() != GL_NO_ERROR) {}
    GpuBvhBuffers bufs = g.upload();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // Even arrays with no elements get real buffer names, so the calling code can bind them as
    // usual.
    EXPECT_NE(bufs.nodes, 0u);
    EXPECT_NE(bufs.triangles, 0u);
    EXPECT_NE(bufs.triangleIndices, 0u);
    GLuint all[] = { bufs.nodes, bufs.triangles, bufs.triangleIndices };
    glDeleteBuffers(3, all);
}

TEST(GpuBvh, PrintLinksFollowsTheHitChain)
{
    std::vector<BvhTriangle> tris = randomSoup(3, 1);
    SplitBvh bvh(&tris, 16, 4);
    GpuBvh g(bvh);
    testing::internal::CaptureStdout();
    g.printLinks();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 -> HIT: -1, MISS: -1\n\t -> HIT: -1, MISS: -1\n");
}
