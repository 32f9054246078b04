// scenes/passes/PointSplat.hpp: draws many small round points by compute on every core, leaving exactly the bytes the
// particles' point program leaves: colour, blending and depth.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace FW
{

// llvmpipe does a draw's vertex work, point set-up and binning on the application's one thread; its compute
// programs run on all cores. Here a compute pass places every point as the point program does (window centre,
// depth, clipping), the CPU sorts the points into lists per tile of TileSize x TileSize pixels, in particle order
// (a counting sort over threads), and a compute program with one invocation per pixel walks its tile's list and
// does in a register what the depth test, the fragment stage and the blend do, then stores once. Summaries of
// each 8 and 64 consecutive points of a tile (their least depth, the pixels they reach) let a pixel skip what cannot
// change it: in a dense text nearly every point lies behind one drawn before. A small pass then writes the new
// depth into the depth buffer for later draws.
class PointSplat
{
public:
    // Tiles of 4 x 4 pixels measured faster than 8 x 8 (a point of 6.5 pixels reaches about 8 tiles, 133 pixels of
    // work, against 4 tiles and 240): each pixel runs every point of its tile. Matches particle_splat.glsl.
    static constexpr S32    TileSize        = 4;
    static constexpr F32    MaxPointSize    = 32.0f;    // larger discs are drawn plain
    static constexpr U32    MaxPoints       = 1u << 28;
    static constexpr const char* PointsProgram  = "particles_splat_points_cs";
    static constexpr const char* RgbaProgram    = "particles_splat_rgba_cs";
    static constexpr const char* RedProgram     = "particles_splat_red_cs";
    static constexpr const char* DepthProgram   = "particles_splat_depth";

    // Builds the four programs (a failed build is fatal) and keeps the latest keptArrangements arrangements (at
    // least 1; a frame that arranges more draws than this sorts again at the draws); needs a current GL 4.3 context.
                    PointSplat          (GLContext* gl, S32 keptArrangements);
    // Deletes the buffers and textures.
                    ~PointSplat         (void);
                    PointSplat          (const PointSplat&) = delete;
    PointSplat&     operator=           (const PointSplat&) = delete;

    // Places count points (records of 64 bytes in particles) for a draw with clip, pointSize, the current viewport
    // and depth range, and starts sorting them on other threads for that draw; generation names the particles'
    // positions (the caller changes it whenever they move). The latest arrangements are kept. On llvmpipe a
    // compute dispatch waits for all drawing before it, so a frame arranges its draws before it draws anything,
    // and draws what needs no particles while the sorts run. Returns false when the points cannot be drawn here
    // (more than MaxPoints points, a disc wider than MaxPointSize, an empty viewport); the draw tells the rest (a
    // point at w = 0 or not finite, a viewport of more than 8192 x 8192 pixels).
    bool            arrange             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation);
    // Draws those points (one colour vec4 each in colors) as the point program does into the bound framebuffer's
    // first draw buffer, with the current viewport, depth test and a blend of (source alpha, one) the caller has
    // enabled; arranges them first unless a kept arrangement matches. Returns false, having drawn nothing, when it
    // cannot promise the same bytes: a scissor, depth clamp, stencil test, logic op or rasterizer discard on; a
    // blend other than that one or a masked colour channel; a depth function other than GL_LESS; a target that is
    // not level 0 of a 2-D RGBA32F or R32F texture (attach no layer of an array or 3-D texture, nor a rectangle
    // texture: a compatibility context cannot tell them from 2-D ones); a depth buffer that is not a 2-D DEPTH_COMPONENT32F texture
    // read without comparison and mip levels; an entry point the context lacks; or what arrange refuses. The caller then draws the
    // points itself. Leaves no storage bindings 0 to 7, image units 0 and 1 or texture unit ScratchUnit bound, and
    // the depth function, colour mask, blending and active texture unit as they were.
    bool            draw                (U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize,
                                         U32 generation);

private:
    static constexpr GLuint ScratchUnit     = 15;       // texture unit for the depth reads
    // A splat runs a quarter as many work groups again as busy tiles: each takes the next tile as it starts, so a
    // driver thread whose run of groups goes faster may take up to 1.25 times its share (enough for three threads of
    // eight running half as fast again as the rest); every spare group costs a start.
    static constexpr U32    SpareGroupsDivisor = 4;

    // One sorted draw: what it was made for, and its points, tiles and per-tile particle indices.
    struct Arrangement
    {
        bool        used                = false;
        bool        sorted              = false;    // false: the points cannot be drawn here
        U64         stamp               = 0;
        U32         count               = 0;
        GLuint      particles           = 0;
        Mat4f       clip;
        F32         pointSize           = 0.0f;
        U32         generation          = 0;
        GLint       viewport[4]         = {};
        GLfloat     depthRange[2]       = {};
        S32         tilesX              = 0;
        S32         tilesY              = 0;
        U32         numBusyTiles        = 0;        // tiles some point reaches
        GLuint      points              = 0;        // vec4 per particle: window centre, depth, status
        GLuint      entries             = 0;        // particle indices, tile by tile, each tile's in particle order
        GLuint      info                = 0;        // uvec4 per tile: its indices [x, y), its first group and span
        GLuint      tiles               = 0;        // the busy tiles
        GLuint      groups              = 0;        // uvec2 per 8 indices of a tile: least depth, pixels reached
        GLuint      spans               = 0;        // the same per 64 indices
        S64         pointsCapacity      = 0;
        S64         entriesCapacity     = 0;
        S64         infoCapacity        = 0;
        S64         tilesCapacity       = 0;
        S64         groupsCapacity      = 0;
        S64         spansCapacity       = 0;
        // While sorted on other threads: the points and (when the indices fit) the entries stay mapped.
        bool        pending             = false;
        bool        entriesMapped       = false;
        std::shared_future<bool> sort;
        // What the sort leaves for the upload, kept (grown only) for the next sort of this arrangement.
        U64         numEntries          = 0;
        bool        spilled             = false;    // the indices did not fit the mapped entries: in spill
        std::vector<U32> infoData;
        std::vector<U32> tileData;
        std::vector<U32> groupData;
        std::vector<U32> spanData;
        std::vector<U32> spill;                     // released once uploaded

        bool        matches             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         const GLint viewport[4], const GLfloat depthRange[2]) const;
    };

    // The kept arrangement for the draw, started now if none matches (finish it before use); null when the points
    // cannot be drawn here.
    Arrangement*    arrangeFor          (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation);
    // Sorts the placed points of a into its tiles, on any thread and without GL: the indices into mapped when
    // capacity of them fit, else into a.spill; the rest into a's copies. False for a point that cannot be placed.
    bool            sortIntoTiles       (Arrangement& a, const Vec4f* points, U32* mapped, S64 capacity);
    // Waits for a's sort, unmaps its buffers and uploads what the sort made; a.sorted tells whether it can draw.
    void            finish              (Arrangement& a);
    void            upload              (Arrangement& a);
    // The sorting thread: runs the queued sorts in order until told to stop.
    void            runSorts            (void);
    // Writes the depth the splat left (in m_depthCopy) into the depth buffer over a's busy tiles.
    void            writeBackDepth      (const Arrangement& a);
    // Makes buffer hold at least bytes (grown by half at least); capacity in bytes.
    static void     reserve             (GLuint& buffer, S64& capacity, S64 bytes);

    std::vector<Arrangement> m_arrangements;        // sized once: a pending sort holds a pointer into it
    U64             m_stamp             = 0;
    GLuint          m_depthCopy         = 0;        // R32F, the size of the last depth-written target
    S32             m_depthCopyWidth    = 0;
    S32             m_depthCopyHeight   = 0;
    GLuint          m_groupsStarted     = 0;        // one uint: the splat's count of work groups started
    std::vector<U32> m_counts;                      // scratch of the sort: per chunk and tile
    std::vector<U32> m_keys;                        // scratch of the sort: per index, its depth and pixels in the tile
    std::vector<U32> m_busy;                        // scratch of the sort: the busy tiles in tile order
    // The sorts run one after another (they share the scratch) on one thread of their own, whose heap keeps the
    // scratch from frame to frame.
    std::thread     m_sorter;
    std::mutex      m_sortLock;
    std::condition_variable m_sortReady;
    std::deque<std::packaged_task<bool()>> m_sorts;
    bool            m_stopSorting       = false;
};

} // namespace FW
