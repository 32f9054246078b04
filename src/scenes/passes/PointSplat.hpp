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
// The promise of the point program's bytes rests on three shaders, changed together with this class:
// particle_point.glsl (the placement and the disc's coverage, the same code in both draws), particle_splat_points.glsl
// (places the points as particle_vertex.glsl does) and particle_splat.glsl (the depth test, fragment stage and blend,
// in particle order within each tile; its tile size and summaries match the sort's).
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
    // Builds the four programs again (in a ShaderReload, one that does not build keeps the one running) and forgets
    // the kept arrangements, which the old placement program made.
    void            reloadShaders       (GLContext* gl);

    // Places count points (records of 64 bytes in particles) for a draw with clip, pointSize, the current viewport
    // and depth range, and starts sorting them on other threads for that draw; generation names the particles'
    // positions (the caller changes it whenever they move). depthWritten tells whether the draw will test and write
    // depth: the lists then leave out the points it cannot show (see sortIntoTiles); a draw that does otherwise sorts
    // again. The latest arrangements are kept. On llvmpipe a
    // compute dispatch waits for all drawing before it, so a frame arranges its draws before it draws anything,
    // and draws what needs no particles while the sorts run. Returns false when the points cannot be drawn here
    // (more than MaxPoints points, a disc wider than MaxPointSize, an empty viewport); the draw tells the rest (a
    // point at w = 0 or not finite, a viewport of more than 8192 x 8192 pixels).
    bool            arrange             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         bool depthWritten);
    // While held, arranged sorts wait in their queue and leave the cores to the placements still to come (a sort
    // beside a dispatch slows both); they start, in order, at releaseSorts or at the first draw that needs one.
    void            holdSorts           (void);
    void            releaseSorts        (void);
    // Draws those points (one colour vec4 each in colors) as the point program does into the bound framebuffer's
    // first draw buffer, with the current viewport, depth test and a blend of (source alpha, one) the caller has
    // enabled; arranges them first unless a kept arrangement matches. Returns false, having drawn nothing, when it
    // cannot promise the same bytes: a scissor, depth clamp, stencil test, logic op or rasterizer discard on; a
    // blend other than that one or a masked colour channel; a depth function other than GL_LESS; a target that is
    // not level 0 of a 2-D RGBA32F or R32F texture (attach no layer of an array or 3-D texture, nor a rectangle
    // texture: a compatibility context cannot tell them from 2-D ones); a depth buffer that is not a 2-D
    // DEPTH_COMPONENT32F texture read without comparison and mip levels; an entry point the context lacks; or what
    // arrange refuses. The caller then draws the points itself. Leaves storage bindings 0 to 7 and image units 0 and 1
    // unbound, and the depth function, colour mask, blending, active texture unit and the 2-D texture of unit
    // ScratchUnit as they were.
    bool            draw                (U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize,
                                         U32 generation);

    // The sort on its own (tested so): it runs on any thread and calls no GL.
    // One draw's points sorted into tiles, as the splat program reads them besides the points.
    struct TileLists
    {
        S32         tilesX              = 0;
        S32         tilesY              = 0;
        U32         numBusyTiles        = 0;        // tiles some point reaches
        U64         numEntries          = 0;        // particle indices over all tiles
        bool        spilled             = false;    // the indices did not fit the mapped entries: in spill
        std::vector<U32> info;                      // uvec4 per tile: its indices [x, y), its first group and span
        std::vector<U32> tiles;                     // the busy tiles, dealt round-robin over the driver's threads
        std::vector<U32> groups;                    // uvec2 per 8 indices of a tile: least depth, pixels reached
        std::vector<U32> spans;                     // the same per 64 indices
        std::vector<U32> spill;                     // the indices when spilled
    };
    // What one sort leaves for the next: only grown, every value read is written first.
    struct SortScratch
    {
        std::vector<U32> counts;                    // per chunk and tile, or per chunk and block
        std::vector<U32> keys;                      // per index, its depth and pixels in the tile
        std::vector<U32> busy;                      // the busy tiles in tile order
        std::vector<U32> firsts;                    // hash table: 1 + the first index of each placed point
        std::vector<U8>  repeats;                   // per point: 1 where an earlier point is placed exactly alike
        // For a draw that writes depth, the points binned per block of tiles, each block's in particle order...
        struct Binned
        {
            F32 x, y, z;
            U32 index;
        };
        std::vector<Binned> binned;
        std::vector<U64> blockStarts;               // where each block's points start in binned; last, their total
        std::vector<U32> blockOrder;                // the blocks, the most crowded first
        // ... and what each block lists: the particle, its key and the tile's place in the block.
        struct Listed
        {
            U32 index;
            U32 key;
            U32 tile;
        };
        std::vector<std::vector<Listed>> listed;    // per block
        std::vector<U32> listedPerTile;
    };
    // Sorts count placed points (window centre, depth and status, as PointsProgram writes them) of discs pointSize
    // pixels wide under viewport into the tiles whose pixels they may reach, each tile's particle indices in particle
    // order: into mapped when capacity of them fit, else into out.spill; the rest into out, which keeps its storage
    // from sort to sort. With depthWritten (for a draw that tests and writes depth), the lists leave out what such a
    // draw cannot show: a point whose centre and depth are bit for bit an earlier one's, where repeats are common, and
    // in each tile a point behind nearer discs drawn before it at every pixel it may reach. False for a point that
    // cannot be placed (w = 0 or not finite), a viewport of more than 8192 x 8192 pixels or more than 2^30 indices:
    // the points are then drawn plain.
    static bool     sortIntoTiles       (U32 count, const GLint viewport[4], F32 pointSize, const Vec4f* points,
                                         U32* mapped, S64 capacity, SortScratch& scratch, TileLists& out,
                                         bool depthWritten = false);

private:
    static constexpr GLuint ScratchUnit     = 15;       // texture unit for the depth reads
    // A splat runs a quarter as many work groups again as busy tiles: each takes the next tile as it starts, so a
    // driver thread whose run of groups goes faster may take up to 1.25 times its share (enough for three threads of
    // eight running half as fast again as the rest); every spare group costs a start.
    static constexpr U32    SpareGroupsDivisor = 4;

    void            loadShaders         (GLContext* gl);

    // One sorted draw. While pending, its sort runs on m_sorter and, until finish has waited for it, alone touches
    // lists and the memory of the mapped buffers (finish unmaps them); the GL thread touches only the rest, which the
    // sort never reads (it has copies of the key). After finish everything is the GL thread's.
    struct Arrangement
    {
        // The key: what it was made for, set by arrangeFor before the sort starts and not changed while it runs.
        bool        used                = false;
        U32         count               = 0;
        GLuint      particles           = 0;
        Mat4f       clip;
        F32         pointSize           = 0.0f;
        U32         generation          = 0;
        GLint       viewport[4]         = {};
        GLfloat     depthRange[2]       = {};
        bool        depthWritten        = false;    // for a draw that tests and writes depth
        // The GL thread's.
        U64         stamp               = 0;        // when last arranged or matched: the least recent makes room
        bool        sorted              = false;    // false: the points cannot be drawn here
        bool        pending             = false;    // a sort is queued or running; points and entries may be mapped
        bool        entriesMapped       = false;
        std::shared_future<bool> sort;
        GLuint      points              = 0;        // vec4 per particle: window centre, depth, status
        GLuint      entries             = 0;        // particle indices, tile by tile, each tile's in particle order
        GLuint      info                = 0;        // lists.info
        GLuint      tiles               = 0;        // lists.tiles
        GLuint      groups              = 0;        // lists.groups
        GLuint      spans               = 0;        // lists.spans
        S64         pointsCapacity      = 0;
        S64         entriesCapacity     = 0;
        S64         infoCapacity        = 0;
        S64         tilesCapacity       = 0;
        S64         groupsCapacity      = 0;
        S64         spansCapacity       = 0;
        // The sort's while pending; uploaded by finish and kept (grown only) for the next sort of this arrangement,
        // but for the spill, released once uploaded.
        TileLists   lists;

        bool        matches             (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         const GLint viewport[4], const GLfloat depthRange[2], bool depthWritten) const;
    };
    // What the bound framebuffer draws into and how its depth is tested, as draw finds it (defined in the .cpp).
    struct DrawTarget;

    // The kept arrangement for the draw, started now if none matches (finish it before use); null when the points
    // cannot be drawn here.
    Arrangement*    arrangeFor          (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         bool depthWritten);
    // The kept arrangement made for this draw, now the most recently used; null when none was.
    Arrangement*    findKept            (U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                         const GLint viewport[4], const GLfloat depthRange[2], bool depthWritten);
    // The least recently used arrangement, its sort finished: the one that makes room.
    Arrangement&    leastRecentlyUsed   (void);
    // Places a's points for its key into a.points with prog, PointsProgram.
    static void     placePoints         (Arrangement& a, GLContext::Program* prog);
    // Maps a's points (and its entries when it has some) and queues their sort; false, with a.sorted false, when the
    // points cannot be mapped.
    bool            startSort           (Arrangement& a);
    // Waits for a's sort, unmaps its buffers and uploads what the sort made; a.sorted tells whether it can draw.
    void            finish              (Arrangement& a);
    void            upload              (Arrangement& a);
    // The sorting thread: runs the queued sorts in order until told to stop.
    void            runSorts            (void);
    // Whether the bound framebuffer and the current state let a draw promise the plain draw's bytes; target tells
    // what it draws into.
    static bool     queryTarget         (DrawTarget& target);
    // Makes m_depthCopy an R32F texture of width x height.
    void            reserveDepthCopy    (S32 width, S32 height);
    // Runs prog, the splat program for target, over a's busy tiles, the depth into m_depthCopy when it is written;
    // leaves storage binding 4 (a's tiles) bound for writeBackDepth.
    void            splat               (const Arrangement& a, GLContext::Program* prog, const DrawTarget& target,
                                         GLuint colors, F32 pointSize);
    // Writes the depth the splat left (in m_depthCopy) into the depth buffer over a's busy tiles.
    void            writeBackDepth      (const Arrangement& a);
    // Makes buffer hold at least bytes (grown by half at least); capacity in bytes.
    static void     reserve             (GLuint& buffer, S64& capacity, S64 bytes);

    // Sized once by the constructor and never resized or erased, in a splat that is neither copied nor moved: the
    // lists a pending sort writes through a pointer stay where they are. An arrangement is taken for another draw only
    // once finished (leastRecentlyUsed), and the destructor finishes every one before it stops the sorter.
    std::vector<Arrangement> m_arrangements;
    U64             m_stamp             = 0;
    GLuint          m_depthCopy         = 0;        // R32F, the size of the last depth-written target
    S32             m_depthCopyWidth    = 0;
    S32             m_depthCopyHeight   = 0;
    GLuint          m_groupsStarted     = 0;        // one uint: the splat's count of work groups started
    // The sorts run one after another on one thread of their own, whose heap keeps the scratch from frame to frame:
    // the scratch is that thread's alone (and its sort's workers'); m_sortLock guards m_sorts, m_sortsHeld and
    // m_stopSorting.
    SortScratch     m_scratch;
    std::thread     m_sorter;
    std::mutex      m_sortLock;
    std::condition_variable m_sortReady;
    std::deque<std::packaged_task<bool()>> m_sorts;
    bool            m_sortsHeld         = false;
    bool            m_stopSorting       = false;
};

} // namespace FW
