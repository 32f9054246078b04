// scenes/PointStrips.hpp: draws many small points sorted into vertical strips of the viewport, so that the software
// renderer's tiles share the work out over its threads while every pixel gets the same fragments in the same order.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

// llvmpipe bins a draw's points into 64-pixel tiles and rasterises a batch of them (as many as its scene memory
// holds) one tile per thread. Points that come in the order of a text's letters fall into one or two tiles per
// batch, so one or two threads do the work. Here compute programs list, for each strip of whole tiles, the points
// whose sprites may touch it, in their own order (points that cannot touch the viewport are left out), and the
// strips are drawn in turns of StripChunk points, each with its strip as the scissor. A pixel lies in one strip,
// so it sees exactly the fragments of the plain draw in the same order, and the picture is the same bit for bit
// (depth test, blending and all).
class PointStrips
{
public:
    static constexpr U32    MaxStrips       = 16;
    static constexpr U32    StripBlock      = 64;       // particles per invocation; counts must fit in 8 bits
    static constexpr U32    StripChunk      = 8192;     // points per draw; matches point_strips.glsl
    static constexpr S32    TileSize        = 64;       // llvmpipe's tile: strips are whole tiles wide
    static constexpr const char* CountProgram   = "particles_strip_count_cs";
    static constexpr const char* ScanProgram    = "particles_strip_scan_cs";
    static constexpr const char* ScatterProgram = "particles_strip_scatter_cs";
    static constexpr const char* DrawProgram    = "particles_strip_draw";

    // Builds the four programs (a failed build is fatal); needs a current GL 4.3 context.
    explicit        PointStrips         (GLContext* gl);
    // Deletes the buffers.
                    ~PointStrips        (void);
                    PointStrips         (const PointStrips&) = delete;
    PointStrips&    operator=           (const PointStrips&) = delete;

    // Sorts count points (records of 64 bytes in particles) for a draw with clip, pointSize and the current viewport,
    // and keeps the result for that draw; generation names the particles' positions (the caller changes it whenever
    // they move). The two latest arrangements are kept. On llvmpipe a compute dispatch waits for all drawing before
    // it, so a frame arranges its draws before it draws anything. Returns whether the points can be drawn in strips.
    bool            arrange             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation);
    // Draws those points (one colour vec4 each in colors) as ParticleSystem draws them with the point program's
    // fragment stage, into the bound framebuffer with the current viewport, depth and blend state: the same
    // fragments in the same order at every pixel; arranges them first unless a kept arrangement matches. Returns
    // false, having drawn nothing, when it cannot promise that (a scissor or depth clamp already on, a point with a
    // non-finite or zero w, sprites wider than a strip, more than 2^28 points, a missing program); the caller then
    // draws the points itself. Leaves the scissor test off with the caller's scissor box and no program's storage
    // bindings 0 to 5.
    bool            draw                (U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize,
                                         U32 generation);

private:
    // One sorted draw: what it was made for, the strips and their totals, and its particle indices.
    struct Arrangement
    {
        bool        used                = false;
        bool        sorted              = false;    // false: the points cannot be drawn in strips
        U64         stamp               = 0;
        U32         count               = 0;
        GLuint      particles           = 0;
        Mat4f       clip;
        F32         pointSize           = 0.0f;
        U32         generation          = 0;
        GLint       viewport[4]         = {};
        S32         origin              = 0;
        S32         stripWidth          = 0;
        U32         numStrips           = 0;
        U32         totals[MaxStrips]   = {};
        GLuint      slots               = 0;        // particle indices, strip chunks in draw order
        S64         slotsCapacity       = 0;

        bool        matches             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         const GLint viewport[4]) const;
    };

    // The kept arrangement for the draw, made now if none matches; null when the points cannot be drawn in strips.
    Arrangement*    arrangeFor          (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         const GLint viewport[4]);
    // Makes buffer hold at least bytes (grown by half at least); capacity in bytes.
    static void     reserve             (GLuint& buffer, S64& capacity, S64 bytes);

    GLuint          m_counts            = 0;        // uvec4 per block
    GLuint          m_bases             = 0;        // MaxStrips uints per block
    GLuint          m_control           = 0;        // MaxStrips totals and the unknown flag
    GLuint          m_chunks            = 0;        // scratch: where chunk j of strip s starts among the slots, at j * MaxStrips + s
    S64             m_countsCapacity    = 0;
    S64             m_basesCapacity     = 0;
    Arrangement     m_arrangements[2];
    U64             m_stamp             = 0;
    S64             m_chunksCapacity    = 0;
};

} // namespace FW
