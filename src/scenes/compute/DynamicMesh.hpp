// scenes/compute/DynamicMesh.hpp: a triangle mesh made on the GPU every frame by marching tetrahedra over a distance-field shader.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"

#include <string>

namespace FW
{

// The scene file defines float sceneDistance(vec3 p) and is joined between the shared shader files and
// "shaders/tetrahedra_march/march_grid.glsl" + "march.glsl"; its file name is also the key of the compute program.
// The count pass runs in a program of its own (key: the scene file followed by CountProgramSuffix, ending in
// "march_count.glsl"), so that it does not carry the emit code; its counts equal the main program's. Each update counts
// the vertices of every cube of a 64 x 64 x 64 grid, turns the counts into offsets with gpuPrefixSum, writes the
// vertices into one vertex buffer and reads back only the total. The count program also lists the work groups that
// have vertices, and the emit runs over just those (their number is read back with the total): on the software
// renderer a group costs nearly as much when it has nothing to do as when it has, and most of the grid is empty. Vertex record: 64 bytes, position at byte 0, normal
// at byte 32 (the particle record, so the buffer can serve as particles).
class DynamicMesh
{
public:
    static constexpr S32    GridSize            = 64;                   // cubes per axis
    static constexpr S32    GroupSize           = 4;                    // cubes per axis of a work group
    static constexpr S32    CountGroupSize      = 8;                    // the same for the count program
    // Entries of the count buffer the scan covers: the cubes and one more, which gets the total (the last cube's
    // end). Past them the count pass leaves the grid corners' distances (65^3) and the centres' of the cubes that
    // split there (one entry per cube) for the emit pass; the rest is never read.
    static constexpr S32    ScannedCounts       = GridSize * GridSize * GridSize + 1;
    static constexpr S64    CountBufferBytes    = 4194304;
    static constexpr S64    BlockSumBufferBytes = 4100;
    static constexpr S32    VertexBytes         = 64;
    static constexpr S64    VertexBufferBytes   = 100663296;
    static constexpr const char* CountProgramSuffix = "_count";
    static constexpr S32    MaxVertices         = (S32)(VertexBufferBytes / VertexBytes);  // 1,572,864 (a multiple of 3)
    static constexpr S64    InitialVertexBufferBytes = VertexBufferBytes / 4;   // doubled as needed, twice at most
    static constexpr S32    NumGroups           = (GridSize / GroupSize) * (GridSize / GroupSize) * (GridSize / GroupSize);
    static constexpr S64    GroupBufferBytes    = (3 + NumGroups) * 4;  // group count (and two spare U32), then the groups

    // Public methods
    // Needs a current GL 4.3 context. Stores the cube description (grid origin xyz, cube edge w) and the scene file,
    // builds the programs (a failed build is fatal), makes the three buffers and the prefix-sum programs.
                    DynamicMesh         (GLContext* gl, const Vec4f& cubeInfo, const std::string& sceneFile);
    // Releases the strings; the GL buffers are left alone, as vertex-field particles may still use the vertex buffer.
                    ~DynamicMesh        (void);
                    DynamicMesh         (const DynamicMesh&) = delete;
    DynamicMesh&    operator=           (const DynamicMesh&) = delete;

    // Builds the compute program (under the scene file's name), the count program and "dmt_render"; a failed build
    // is fatal.
    void            loadShaders         (GLContext* gl);
    // Builds every program an update and a draw run again: the mesh's own (loadShaders) and the prefix sum's. In a
    // ShaderReload, one that does not build keeps the one running (see there).
    void            reloadShaders       (GLContext* gl);
    // Runs the count pass, the prefix sum and the emit pass, reads the total and returns it, clamped to MaxVertices
    // (also stored in m_numVertices). Without the count program the main program counts. The total is read before the emit: when the vertex buffer cannot hold it, its
    // storage is doubled until it can (up to VertexBufferBytes), the old content dropped.
    S32             update              (GLContext* gl);
    // Draws the last update's triangles with the caller's program (position at attribute 0, normal at 1), setting
    // the material uniforms the program has. No draw call without vertices; the attribute arrays end disabled.
    void            draw                (GLContext* gl, GLContext::Program* program);
    // The same without the material, for depth-only passes.
    void            drawDepth           (GLContext* gl, GLContext::Program* program);

    // Public data (the application writes m_sync; the scene reads m_numVertices and m_vertexBuffer)
    GLuint          m_countBuffer       = 0;    // per-cube counts, then offsets, then distances (1,048,576 U32)
    GLuint          m_blockSumBuffer    = 0;    // 1025 U32 of block sums; entry 256 is the total after a scan
    GLuint          m_vertexBuffer      = 0;    // records of 64 bytes, room for the last total (at most MaxVertices)
    GLuint          m_groupBuffer       = 0;    // the count program's list of groups with vertices (GroupBufferBytes)
    Vec4f           m_cubeInfo;
    std::string     m_marchFile;
    std::string     m_sceneFile;
    std::string     m_countProgram;             // the scene file + CountProgramSuffix
    std::string     m_renderProgram;
    Vec4f           m_sync[4];                  // uniforms "sync1" to "sync4"
    S32             m_numVertices       = 0;    // in [0, MaxVertices], a multiple of 3 for whole triangles

private:
    void            drawVertices        (GLContext::Program* program, bool withMaterial);
    // The number of groups the count program listed; waits for the GPU.
    S32             readListedGroups    (void);
    // Grows the vertex buffer to hold count vertices (see update).
    void            reserveVertices     (S32 count);

    S64             m_vertexCapacity    = 0;    // bytes of m_vertexBuffer
};

} // namespace FW
