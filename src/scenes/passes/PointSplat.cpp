// scenes/passes/PointSplat.cpp: placing points on the GPU, sorting them into tiles on the CPU and drawing them by compute.
//
// [SECTION] Limits, the sort key and dispatches
// [SECTION] What the bound framebuffer draws into
// [SECTION] The sort's steps
// [SECTION] Construction and arranging
// [SECTION] The sorting thread, the sort and the upload
// [SECTION] Drawing
#include "scenes/passes/PointSplat.hpp"
#include "base/Hash.hpp"
#include "geometry/SlabWorkers.hpp"
#include "platform/GLLoader.hpp"    // for the GL 4.5 queries the import table lacks
#include "platform/Threads.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <type_traits>

namespace FW
{
namespace
{

// [SECTION] Limits, the sort key and dispatches

const S32 TileSize = PointSplat::TileSize;
const GLuint GroupsPerRow = 65535;      // work groups per row of a dispatch
const S64 PointsPerChunk = 16384;       // points per piece of the sort
const S64 MaxChunks = 32;               // each has a count per tile: the scan reads them all
const S64 MaxTiles = (S64)(8192 / TileSize) * (8192 / TileSize);
const S64 MaxCounts = (S64)1 << 24;     // chunks x tiles, 64 MB
const U64 MaxEntries = 1u << 30;
// For a draw that writes depth the sort bins the points into blocks of BlockTiles x BlockTiles tiles, then lists each
// block on its own: its tiles' depths and lists stay in the cache, where a scatter straight into every tile missed it
// at nearly every write, mostly for entries the depths then left out.
const S32 BlockTiles = 8;
// Pixels whose disc distance is within this of the rim are listed anyway: the CPU's bounds need not round as the
// GPU's coverage does.
const F32 TileMargin = 0.01f;
// Entries summarised together, as particle_splat.glsl reads them.
const U32 SplatGroup = 8;
const U32 SplatSpan = 64;
static_assert(TileSize <= 4, "a sort key holds a pixel of the tile in 2 bits");

// What the sort keeps with each index for the summaries, in 4 bytes (the scatter is bound by memory): in the top
// 24 bits the point's depth rounded down to a multiple of 2^-24, exact for depths in [0.5, 1) where a perspective
// view's points crowd, 0 standing for no more than 0; in the low 8 bits the pixels it reaches in its tile,
// x0 | x1 << 2 | y0 << 4 | y1 << 6. A summary's depth is then never more than its points': a pixel may skip less,
// never more.
const F32 KeyDepthScale = 16777216.0f;  // 2^24
const U32 KeyDepthMax = 0xFFFFFFu;

U32 keyDepthBits(F32 depth)
{
    return !(depth > 0.0f) ? 0u : (depth >= 1.0f) ? KeyDepthMax : (U32)(depth * KeyDepthScale);
}

U32 keyFromBits(U32 depthBits, U32 x0, U32 x1, U32 y0, U32 y1)
{
    return depthBits << 8 | x0 | x1 << 2 | y0 << 4 | y1 << 6;
}

U32 sortKey(F32 depth, U32 x0, U32 x1, U32 y0, U32 y1)
{
    return keyFromBits(keyDepthBits(depth), x0, x1, y0, y1);
}

F32 keyDepth(U32 key)
{
    U32 fixed = key >> 8;
    return (fixed == 0) ? -INFINITY : (F32)fixed / KeyDepthScale;
}

// floor(v) for |v| < 2^24, without the library call that baseline x86-64 makes of std::floor.
inline S32 floorToInt(F32 v)
{
    S32 t = (S32)v;
    return t - (((F32)t > v) ? 1 : 0);
}

// floor(v) held to [lo, hi]; lo for NaN. For lo and hi within 2^24 of 0.
inline S32 heldFloor(F32 v, S32 lo, S32 hi)
{
    return !(v >= (F32)lo) ? lo : (v >= (F32)hi) ? hi : floorToInt(v);
}

// Dispatches groups work groups in rows of at most GroupsPerRow.
void dispatchRows(U64 groups)
{
    if (groups == 0)
        return;
    GLuint x = (GLuint)std::min<U64>(groups, GroupsPerRow);
    GLuint y = (GLuint)((groups + GroupsPerRow - 1) / GroupsPerRow);
    glDispatchCompute(x, y, 1);
}

// [SECTION] What the bound framebuffer draws into

// The queries of what the bound framebuffer draws into, from GL 3.0 and 4.5, found through the GL loader.
struct TargetQueries
{
    PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC    attachment  = nullptr;
    PFNGLGETTEXTUREPARAMETERIVPROC                  texture     = nullptr;
    PFNGLGETTEXTURELEVELPARAMETERIVPROC             level       = nullptr;
    bool                                            ok          = false;
};

const TargetQueries& targetQueries(void)
{
    static TargetQueries q;
    static bool tried = false;
    if (tried)
        return q;
    tried = true;
    // A loader may answer with a stub for any name: take the entries only from a context that has them.
    int major = 0, minor = 0;
    const char* version = (const char*)glGetString(GL_VERSION);
    platform::GLProcLoader loader = platform::getGLProcLoader();
    if (!version || std::sscanf(version, "%d.%d", &major, &minor) != 2 || major * 10 + minor < 45 || !loader)
        return q;
    q.attachment = (PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC)loader("glGetFramebufferAttachmentParameteriv");
    q.texture = (PFNGLGETTEXTUREPARAMETERIVPROC)loader("glGetTextureParameteriv");
    q.level = (PFNGLGETTEXTURELEVELPARAMETERIVPROC)loader("glGetTextureLevelParameteriv");
    q.ok = q.attachment && q.texture && q.level;
    return q;
}

// What an attachment of the bound draw framebuffer is: a texture's name, format and size.
struct Attachment
{
    GLint   type        = GL_NONE;
    GLint   texture     = 0;
    GLint   format      = 0;
    GLint   width       = 0;
    GLint   height      = 0;
    bool    plain2D     = false;    // level 0 of a 2-D texture
};

Attachment queryAttachment(const TargetQueries& q, GLenum attachment)
{
    Attachment a;
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &a.type);
    if (a.type != GL_TEXTURE)
        return a;
    GLint level = -1, layered = 1, face = 1, layer = 1, samples = 1, depth = 0;
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &a.texture);
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LEVEL, &level);
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_LAYERED, &layered);
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_CUBE_MAP_FACE, &face);
    q.attachment(GL_DRAW_FRAMEBUFFER, attachment, GL_FRAMEBUFFER_ATTACHMENT_TEXTURE_LAYER, &layer);
    q.level((GLuint)a.texture, 0, GL_TEXTURE_SAMPLES, &samples);
    q.level((GLuint)a.texture, 0, GL_TEXTURE_DEPTH, &depth);
    // A compatibility context cannot be asked for a texture's target: one level 0 of one layer without samples is
    // taken for a 2-D texture.
    if (level != 0 || layered != GL_FALSE || face != 0 || layer != 0 || samples != 0 || depth != 1)
        return a;
    q.level((GLuint)a.texture, 0, GL_TEXTURE_INTERNAL_FORMAT, &a.format);
    q.level((GLuint)a.texture, 0, GL_TEXTURE_WIDTH, &a.width);
    q.level((GLuint)a.texture, 0, GL_TEXTURE_HEIGHT, &a.height);
    a.plain2D = true;
    return a;
}

// Whether the state is what the splat follows: nothing on that it does not do (the plain draw handles that), the
// blend (source alpha, one) added and every colour channel written.
bool followsDrawState(void)
{
    for (GLenum cap : { GL_SCISSOR_TEST, GL_DEPTH_CLAMP, GL_STENCIL_TEST, GL_COLOR_LOGIC_OP, GL_RASTERIZER_DISCARD,
                        GL_SAMPLE_ALPHA_TO_COVERAGE })
        if (glIsEnabled(cap))
            return false;
    GLint blendSrcRgb = 0, blendSrcAlpha = 0, blendDstRgb = 0, blendDstAlpha = 0, eqRgb = 0, eqAlpha = 0;
    glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrcRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_RGB, &blendDstRgb);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &eqRgb);
    glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &eqAlpha);
    GLboolean mask[4] = {};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    if (!glIsEnabled(GL_BLEND) || blendSrcRgb != GL_SRC_ALPHA || blendSrcAlpha != GL_SRC_ALPHA || blendDstRgb != GL_ONE ||
        blendDstAlpha != GL_ONE || eqRgb != GL_FUNC_ADD || eqAlpha != GL_FUNC_ADD || !mask[0] || !mask[1] || !mask[2] || !mask[3])
        return false;
    return true;
}

// How the depth test runs over target: 0 not at all (none enabled, or no depth buffer), 1 tested, 2 tested and
// written, -1 in a way the splat does not follow. depth is the depth buffer queried.
S32 depthModeFor(const TargetQueries& q, const Attachment& target, Attachment& depth)
{
    if (!glIsEnabled(GL_DEPTH_TEST))
        return 0;
    depth = queryAttachment(q, GL_DEPTH_ATTACHMENT);
    if (depth.type == GL_NONE)
        return 0;
    GLint func = 0, compare = GL_NONE, filter = 0;
    GLboolean write = GL_FALSE;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &write);
    if (depth.plain2D)
    {
        q.texture((GLuint)depth.texture, GL_TEXTURE_COMPARE_MODE, &compare);
        q.texture((GLuint)depth.texture, GL_TEXTURE_MIN_FILTER, &filter);
    }
    // A filter that needs mip levels would leave a single-level texture incomplete, read as zero.
    bool complete = (filter == GL_NEAREST || filter == GL_LINEAR);
    if (!depth.plain2D || depth.format != GL_DEPTH_COMPONENT32F || compare != GL_NONE || !complete || func != GL_LESS ||
        depth.width != target.width || depth.height != target.height)
        return -1;
    return write ? 2 : 1;
}

// [SECTION] The sort's steps

// The tiles over a viewport and how a sort shares out its points: what every step of the sort reads.
struct SortGrid
{
    S32     vx, vy, vw, vh;         // the viewport
    S32     tilesX, tilesY;
    S64     numTiles;
    S32     blocksX;
    S64     numBlocks;
    S64     n;                      // points
    S64     numChunks;
    S64     perChunk;               // points per chunk: chunk c holds [c perChunk, (c + 1) perChunk)
    S32     threads;
    F32     reach;                  // the pixels whose centres a disc may reach: |pixel + 0.5 - centre| < reach
    const U8* repeats = nullptr;    // per point, 1 to leave it out; null: none left out
    F32     sureReach;              // the pixels whose centres a disc surely reaches

    bool leftOut(S64 i) const
    {
        return repeats && repeats[i];
    }

    // The pixels a placed point may reach, clipped to the viewport; false when it reaches none. The floors are held
    // to a pixel past the viewport on either side, which clips alike (and a NaN reaches nothing).
    bool pixelRange(const Vec4f& p, S32& x0, S32& x1, S32& y0, S32& y1) const
    {
        x0 = std::max(vx, heldFloor(p.x - reach - 0.5f, vx - 1, vx + vw));
        x1 = std::min(vx + vw - 1, heldFloor(p.x + reach - 0.5f, vx - 1, vx + vw));
        y0 = std::max(vy, heldFloor(p.y - reach - 0.5f, vy - 1, vy + vh));
        y1 = std::min(vy + vh - 1, heldFloor(p.y + reach - 0.5f, vy - 1, vy + vh));
        return x0 <= x1 && y0 <= y1;
    }

    // The tiles tx0..tx1, ty0..ty1 of block b (BlockTiles), clipped to the grid.
    void blockTiles(S64 b, S32& tx0, S32& tx1, S32& ty0, S32& ty1) const
    {
        tx0 = (S32)(b % blocksX) * BlockTiles;
        ty0 = (S32)(b / blocksX) * BlockTiles;
        tx1 = std::min(tilesX, tx0 + BlockTiles) - 1;
        ty1 = std::min(tilesY, ty0 + BlockTiles) - 1;
    }

    // The tiles tx0..tx1, ty0..ty1 of a pixel range from pixelRange.
    void tileRange(S32 x0, S32 x1, S32 y0, S32 y1, S32& tx0, S32& tx1, S32& ty0, S32& ty1) const
    {
        tx0 = (x0 - vx) / TileSize;
        tx1 = (x1 - vx) / TileSize;
        ty0 = (y0 - vy) / TileSize;
        ty1 = (y1 - vy) / TileSize;
    }
};

// Counts per chunk and cell the points of the chunk that reach the cell, where a cell is a tile, or with blocks a
// block of tiles (BlockTiles); counts all the entries (a point in a tile) the points make. False when a point cannot
// be placed.
bool countPerCell(const SortGrid& g, const Vec4f* points, bool blocks, std::vector<U32>& counts, U64& numEntries)
{
    const S64 numCells = blocks ? g.numBlocks : g.numTiles;
    const S32 cellsX = blocks ? g.blocksX : g.tilesX, cellTiles = blocks ? BlockTiles : 1;
    counts.resize((size_t)(g.numChunks * numCells));
    std::vector<U64> chunkEntries((size_t)g.numChunks, 0);
    std::atomic<bool> unplaced(false);
    runSlabWork(g.numChunks, g.threads, [&](S64 c) {
        U32* chunkCounts = &counts[(size_t)(c * numCells)];
        std::fill(chunkCounts, chunkCounts + numCells, 0u);
        U64 entries = 0;
        S64 end = std::min(g.n, (c + 1) * g.perChunk);
        for (S64 i = c * g.perChunk; i < end; i++)
        {
            const Vec4f& p = points[i];
            if (p.w != 0.0f)
            {
                if (p.w != 1.0f)
                    unplaced.store(true, std::memory_order_relaxed);
                continue;
            }
            S32 x0, x1, y0, y1, tx0, tx1, ty0, ty1;
            if (g.leftOut(i) || !g.pixelRange(p, x0, x1, y0, y1))
                continue;
            g.tileRange(x0, x1, y0, y1, tx0, tx1, ty0, ty1);
            entries += (U64)(tx1 - tx0 + 1) * (U64)(ty1 - ty0 + 1);
            for (S32 cy = ty0 / cellTiles; cy <= ty1 / cellTiles; cy++)
                for (S32 cx = tx0 / cellTiles; cx <= tx1 / cellTiles; cx++)
                    chunkCounts[cy * cellsX + cx]++;
        }
        chunkEntries[(size_t)c] = entries;
    });
    numEntries = 0;
    for (U64 e : chunkEntries)
        numEntries += e;
    return !unplaced.load();
}

// Turns the counts into where each chunk's indices start in each tile: the tiles in order and in a tile the chunks
// in order, so that every tile keeps particle order. Writes each tile's entries [x, y) and where its group and span
// summaries start into info, lists the busy tiles in tile order and counts the entries, groups and spans; false past
// MaxEntries entries.
// Turns cell's count in each chunk (counts per chunk and cell, numCells to a chunk) into where the chunk's share
// starts, the chunks in order from running; returns the running total after them.
U64 startChunksAt(const SortGrid& g, std::vector<U32>& counts, S64 numCells, S64 cell, U64 running)
{
    for (S64 c = 0; c < g.numChunks; c++)
    {
        U32& v = counts[(size_t)(c * numCells + cell)];
        U32 k = v;
        v = (U32)running;
        running += k;
    }
    return running;
}

bool scanTiles(const SortGrid& g, std::vector<U32>& counts, std::vector<U32>& info, std::vector<U32>& busy,
               U64& numEntries, U64& numGroups, U64& numSpans)
{
    info.resize((size_t)g.numTiles * 4);
    busy.clear();
    U64 running = 0, groups = 0, spans = 0;
    for (S64 t = 0; t < g.numTiles; t++)
    {
        U64 first = running;
        running = startChunksAt(g, counts, g.numTiles, t, running);
        if (running > MaxEntries)
            return false;
        U32* ti = &info[(size_t)t * 4];
        ti[0] = (U32)first;
        ti[1] = (U32)running;
        ti[2] = (U32)groups;
        ti[3] = (U32)spans;
        groups += (running - first + SplatGroup - 1) / SplatGroup;
        spans += (running - first + SplatSpan - 1) / SplatSpan;
        if (running > first)
            busy.push_back((U32)t);
    }
    numEntries = running;
    numGroups = groups;
    numSpans = spans;
    return true;
}

// A driver may hand each of its threads one run of consecutive work groups (llvmpipe does): dealt out round-robin,
// every run holds tiles from the whole view, so none waits on a crowded part of the screen.
void dealTiles(const std::vector<U32>& busy, S32 threads, std::vector<U32>& dealt)
{
    dealt.clear();
    for (size_t start = 0; start < (size_t)threads; start++)
        for (size_t k = start; k < busy.size(); k += (size_t)threads)
            dealt.push_back(busy[k]);
}

// The pixels x0..x1, y0..y1 of a tile (bit x + 4 y), the ranges clipped to the tile; none when one is empty.
inline U32 tilePixels(S32 x0, S32 x1, S32 y0, S32 y1)
{
    static_assert(TileSize == 4, "a row of a tile is 4 bits");
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, TileSize - 1);
    y1 = std::min(y1, TileSize - 1);
    if (x0 > x1 || y0 > y1)
        return 0;
    U32 row = ((2u << x1) - 1u) & ~((1u << x0) - 1u);
    U32 rows = (0x1111u >> (4 * (TileSize - 1 - y1))) & ~((1u << (4 * y0)) - 1u);
    return row * rows;
}

// Writes each point's index into every tile it reaches, at the next place its chunk has there (counts moves on), and
// with it what the summaries need: its depth and the pixels it reaches in the tile, into entries and keys.
void scatterEntries(const SortGrid& g, const Vec4f* points, std::vector<U32>& counts, U32* entries, std::vector<U32>& keys)
{
    runSlabWork(g.numChunks, g.threads, [&](S64 c) {
        U32* next = &counts[(size_t)(c * g.numTiles)];
        S64 end = std::min(g.n, (c + 1) * g.perChunk);
        for (S64 i = c * g.perChunk; i < end; i++)
        {
            const Vec4f& p = points[i];
            S32 x0, x1, y0, y1;
            if (p.w != 0.0f || g.leftOut(i) || !g.pixelRange(p, x0, x1, y0, y1))
                continue;
            for (S32 ty = (y0 - g.vy) / TileSize; ty <= (y1 - g.vy) / TileSize; ty++)
            {
                S32 oy = g.vy + ty * TileSize;
                U32 ky0 = (U32)std::max(0, y0 - oy), ky1 = (U32)std::min(TileSize - 1, y1 - oy);
                for (S32 tx = (x0 - g.vx) / TileSize; tx <= (x1 - g.vx) / TileSize; tx++)
                {
                    S32 ox = g.vx + tx * TileSize;
                    U32 k = next[ty * g.tilesX + tx]++;
                    entries[k] = (U32)i;
                    keys[k] = sortKey(p.z, (U32)std::max(0, x0 - ox), (U32)std::min(TileSize - 1, x1 - ox), ky0, ky1);
                }
            }
        }
    });
}

// Repeats: placed points whose centre and depth are bit for bit an earlier placed point's. Under a depth test that
// writes depth (GL_LESS) such a point never changes a pixel: where the first one's disc reaches (the same coverage),
// the depth is at most its depth once it has been drawn or refused. A mesh's vertices repeat each shared vertex
// about six times; other particles hardly ever repeat, and for them a sample of the first points ends the search.
const S64 RepeatSample = 4096;
const S64 RepeatSampleSlots = 8192;
const S64 MaxRepeatPoints = (S64)1 << 23;      // the table holds twice as many slots: 64 MB at most

U32 pointHash(const Vec4f& p)
{
    U32 b[3];
    std::memcpy(b, &p, sizeof(b));
    return mixHash3(b[0], b[1], b[2]);
}

bool samePlace(const Vec4f& a, const Vec4f& b)
{
    return std::memcmp(&a, &b, 3 * sizeof(F32)) == 0;
}

// Whether at least one in sixteen of the first placed points repeats one before it.
bool repeatsCommon(const SortGrid& g, const Vec4f* points)
{
    U32 slots[RepeatSampleSlots] = {};
    S64 sampled = 0, repeated = 0;
    for (S64 i = 0; i < g.n && sampled < RepeatSample; i++)
    {
        if (points[i].w != 0.0f)
            continue;
        sampled++;
        for (U32 h = pointHash(points[i]);; h++)
        {
            U32& slot = slots[h & (RepeatSampleSlots - 1)];
            if (slot == 0)
            {
                slot = (U32)i + 1;
                break;
            }
            if (samePlace(points[slot - 1], points[i]))
            {
                repeated++;
                break;
            }
        }
    }
    return repeated * 16 >= sampled && repeated > 0;
}

// Marks in repeats every placed point that repeats an earlier one, on g's threads: each point's slot ends holding
// the least index placed there, whatever order the threads take. False, marking nothing, when repeats are not common.
bool markRepeats(const SortGrid& g, const Vec4f* points, std::vector<U32>& firsts, std::vector<U8>& repeats)
{
    if (g.n > MaxRepeatPoints || !repeatsCommon(g, points))
        return false;
    size_t numSlots = 1;
    while (numSlots < (size_t)g.n * 2)
        numSlots *= 2;
    firsts.assign(numSlots, 0u);
    repeats.resize((size_t)g.n);
    const U32 mask = (U32)(numSlots - 1);
    auto findSlot = [&](S64 i) -> std::atomic_ref<U32> {
        for (U32 h = pointHash(points[i]);; h++)
        {
            std::atomic_ref<U32> slot(firsts[h & mask]);
            U32 held = slot.load(std::memory_order_acquire);
            while (held == 0 && !slot.compare_exchange_weak(held, (U32)i + 1, std::memory_order_acq_rel)) {}
            if (held == 0 || samePlace(points[held - 1], points[i]))
                return slot;
        }
    };
    runSlabWork(g.numChunks, g.threads, [&](S64 c) {
        S64 end = std::min(g.n, (c + 1) * g.perChunk);
        for (S64 i = c * g.perChunk; i < end; i++)
        {
            if (points[i].w != 0.0f)
                continue;
            std::atomic_ref<U32> slot = findSlot(i);
            U32 held = slot.load(std::memory_order_relaxed);
            while (held > (U32)i + 1 && !slot.compare_exchange_weak(held, (U32)i + 1, std::memory_order_relaxed)) {}
        }
    });
    runSlabWork(g.numChunks, g.threads, [&](S64 c) {
        S64 end = std::min(g.n, (c + 1) * g.perChunk);
        for (S64 i = c * g.perChunk; i < end; i++)
            repeats[(size_t)i] = (points[i].w == 0.0f && findSlot(i).load(std::memory_order_relaxed) != (U32)i + 1) ? 1 : 0;
    });
    return true;
}

// The 16 pixels of a tile, one lane each, for the pixel tests of TileDepths: four vectors of four, as the
// machine's vector registers hold them.
typedef S32 FourLanes __attribute__((vector_size(16)));
typedef F32 FourFloats __attribute__((vector_size(16)));
static_assert(TileSize * TileSize == 16, "a tile's pixels fill the lanes");

struct TileLanes
{
    FourLanes q[4];
};

// Lanes set where the bit of the pixel is set in bits.
inline TileLanes pixelLanes(U32 bits)
{
    TileLanes r;
    for (S32 j = 0; j < 4; j++)
    {
        const FourLanes bit = { 1 << (4 * j), 1 << (4 * j + 1), 1 << (4 * j + 2), 1 << (4 * j + 3) };
        r.q[j] = ((FourLanes {} + (S32)bits) & bit) != 0;
    }
    return r;
}

// The pixels a key's box reaches in its tile, by the key's low 8 bits.
const std::array<U16, 256> BoxPixels = [] {
    std::array<U16, 256> t {};
    for (U32 b = 0; b < 256; b++)
        t[b] = (U16)tilePixels((S32)(b & 3u), (S32)((b >> 2) & 3u), (S32)((b >> 4) & 3u), (S32)((b >> 6) & 3u));
    return t;
}();

// Lanes set at the pixels of the tile at (ox, oy) whose centres the disc at p surely reaches: nearer than the sure
// reach (the reach less the margin), which leaves room for the GPU's rounding of the distance.
inline TileLanes sureDiscLanes(const SortGrid& g, const Vec4f& p, S32 ox, S32 oy)
{
    const FourFloats centres = { 0.5f, 1.5f, 2.5f, 3.5f };
    const FourFloats dx = (FourFloats {} + (F32)ox) + centres - p.x;
    const FourFloats dx2 = dx * dx;
    const F32 r2 = g.sureReach * g.sureReach;
    TileLanes r;
    for (S32 j = 0; j < 4; j++)
    {
        F32 dy = ((F32)oy + ((F32)j + 0.5f)) - p.y;
        r.q[j] = (dx2 + dy * dy) < r2;
    }
    return r;
}

// For a draw that tests and writes depth (GL_LESS), what a tile's points so far leave at each pixel as far as the
// sort can tell: the least depth of the discs that surely reach it. A pixel takes a point only if the disc reaches it
// and lies nearer than every disc drawn before that reaches it, as each of those left the depth at most its own. So
// a point is left out of the tile when at every pixel of its box (the key's) some disc drawn before surely reaches
// that pixel with a smaller depth, compared rounded down to a multiple of 2^-24 as the keys hold them (a smaller
// rounded depth is a smaller depth).
class TileDepths
{
public:
    // Depths are 24 bits: None lies past all of them. Pixels past the viewport are never drawn and never reached (the
    // boxes stop at its edges): held at depth 0, no disc is nearer there and none counts them as farthest.
    void reset(const SortGrid& g, S32 tx, S32 ty)
    {
        S32 ox = g.vx + tx * TileSize, oy = g.vy + ty * TileSize;
        for (S32 k = 0; k < TileSize * TileSize; k++)
            m_nearest.q[k / 4][k % 4] = (ox + k % TileSize < g.vx + g.vw && oy + k / TileSize < g.vy + g.vh) ? None : 0;
        m_farthest = None;
    }

    // Whether a disc at the key's depth bits is behind a nearer one at every pixel: it changes none of them.
    bool hides(U32 depthBits) const
    {
        return (S32)depthBits > m_farthest;
    }

    // Whether a disc with the key, surely reaching the tile's pixels set in surely, may show; takes it in. For a
    // disc it does not hide. Without branches: whether a crowd's disc shows is as good as random.
    bool take(U32 key, const TileLanes& surely)
    {
        const FourLanes d = FourLanes {} + (S32)(key >> 8);
        TileLanes box = pixelLanes(BoxPixels[key & 0xFFu]);
        FourLanes open = {}, most = {};
        for (S32 j = 0; j < 4; j++)
        {
            open |= box.q[j] & (d <= m_nearest.q[j]);
            FourLanes nearer = surely.q[j] & (d < m_nearest.q[j]);
            m_nearest.q[j] = (d & nearer) | (m_nearest.q[j] & ~nearer);
            FourLanes more = m_nearest.q[j] > most;
            most = (m_nearest.q[j] & more) | (most & ~more);
        }
        m_farthest = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
        return (open[0] | open[1] | open[2] | open[3]) != 0;
    }

private:
    static const S32 None = 1 << 24;
    TileLanes   m_nearest;
    S32         m_farthest;             // the farthest of the nearest
};

// Turns the counts into where each chunk's points start in each block's list: the blocks in order and in a block the
// chunks in order, so that every block keeps particle order. starts gets where each block's list starts and, last,
// their total.
void scanBlocks(const SortGrid& g, std::vector<U32>& counts, std::vector<U64>& starts)
{
    starts.resize((size_t)g.numBlocks + 1);
    U64 running = 0;
    for (S64 b = 0; b < g.numBlocks; b++)
    {
        starts[(size_t)b] = running;
        running = startChunksAt(g, counts, g.numBlocks, b, running);
    }
    starts[(size_t)g.numBlocks] = running;
}

// Writes each point (its centre, depth and index) into the list of every block it reaches, at the next place its
// chunk has there (counts moves on).
void binPoints(const SortGrid& g, const Vec4f* points, std::vector<U32>& counts, std::vector<PointSplat::SortScratch::Binned>& binned)
{
    runSlabWork(g.numChunks, g.threads, [&](S64 c) {
        U32* next = &counts[(size_t)(c * g.numBlocks)];
        S64 end = std::min(g.n, (c + 1) * g.perChunk);
        for (S64 i = c * g.perChunk; i < end; i++)
        {
            const Vec4f& p = points[i];
            S32 x0, x1, y0, y1, tx0, tx1, ty0, ty1;
            if (p.w != 0.0f || g.leftOut(i) || !g.pixelRange(p, x0, x1, y0, y1))
                continue;
            g.tileRange(x0, x1, y0, y1, tx0, tx1, ty0, ty1);
            for (S32 by = ty0 / BlockTiles; by <= ty1 / BlockTiles; by++)
                for (S32 bx = tx0 / BlockTiles; bx <= tx1 / BlockTiles; bx++)
                    binned[next[by * g.blocksX + bx]++] = { p.x, p.y, p.z, (U32)i };
        }
    });
}

// Lists block b's entries from its numBinned points, in particle order, each with its key, leaving out what the
// tile's depths say a draw that writes depth cannot show. Counts the entries of each of the block's tiles into
// listedPerTile.
void listBlock(const SortGrid& g, S64 b, const PointSplat::SortScratch::Binned* binned, U64 numBinned,
              std::vector<PointSplat::SortScratch::Listed>& listed, std::vector<U32>& listedPerTile)
{
    size_t numListed = 0;
    S32 btx, btx1, bty, bty1;
    g.blockTiles(b, btx, btx1, bty, bty1);
    TileDepths depths[BlockTiles * BlockTiles];
    U32 counts[BlockTiles * BlockTiles] = {};
    for (S32 ty = bty; ty <= bty1; ty++)
        for (S32 tx = btx; tx <= btx1; tx++)
            depths[(ty - bty) * BlockTiles + (tx - btx)].reset(g, tx, ty);
    for (U64 k = 0; k < numBinned; k++)
    {
        const Vec4f p(binned[k].x, binned[k].y, binned[k].z, 0.0f);
        S32 x0, x1, y0, y1, tx0, tx1, ty0, ty1;
        g.pixelRange(p, x0, x1, y0, y1);
        g.tileRange(x0, x1, y0, y1, tx0, tx1, ty0, ty1);
        const U32 depthBits = keyDepthBits(p.z);
        // Room for the point in every tile of the block it reaches: each is written, and kept only if it shows.
        const S32 cx0 = std::max(tx0, btx), cx1 = std::min(tx1, btx1), cy0 = std::max(ty0, bty), cy1 = std::min(ty1, bty1);
        const size_t most = (size_t)(cx1 - cx0 + 1) * (size_t)(cy1 - cy0 + 1);
        if (listed.size() < numListed + most)
            listed.resize(std::max(listed.size() * 2, numListed + most));
        PointSplat::SortScratch::Listed* out = listed.data();
        for (S32 ty = cy0; ty <= cy1; ty++)
        {
            S32 oy = g.vy + ty * TileSize;
            for (S32 tx = cx0; tx <= cx1; tx++)
            {
                U32 local = (U32)((ty - bty) * BlockTiles + (tx - btx));
                // Most points of a crowd are hidden: the depth alone tells, before the key is made.
                if (depths[local].hides(depthBits))
                    continue;
                S32 ox = g.vx + tx * TileSize;
                U32 key = keyFromBits(depthBits, (U32)std::max(0, x0 - ox), (U32)std::min(TileSize - 1, x1 - ox),
                                      (U32)std::max(0, y0 - oy), (U32)std::min(TileSize - 1, y1 - oy));
                U32 shown = depths[local].take(key, sureDiscLanes(g, p, ox, oy)) ? 1u : 0u;
                out[numListed] = { binned[k].index, key, local };
                numListed += shown;
                counts[local] += shown;
            }
        }
    }
    for (S32 ty = bty; ty <= bty1; ty++)
        for (S32 tx = btx; tx <= btx1; tx++)
            listedPerTile[(size_t)ty * g.tilesX + tx] = counts[(ty - bty) * BlockTiles + (tx - btx)];
}

// Writes each tile's entries [x, y), from the entries listed per tile, and where its group and span summaries start
// into info, lists the busy tiles in tile order and counts the entries, groups and spans.
void placeTiles(const SortGrid& g, const std::vector<U32>& listedPerTile, std::vector<U32>& info, std::vector<U32>& busy,
                U64& numEntries, U64& numGroups, U64& numSpans)
{
    info.resize((size_t)g.numTiles * 4);
    busy.clear();
    U64 running = 0, groups = 0, spans = 0;
    for (S64 t = 0; t < g.numTiles; t++)
    {
        U32 k = listedPerTile[(size_t)t];
        U32* ti = &info[(size_t)t * 4];
        ti[0] = (U32)running;
        ti[1] = (U32)(running + k);
        ti[2] = (U32)groups;
        ti[3] = (U32)spans;
        running += k;
        groups += (k + SplatGroup - 1) / SplatGroup;
        spans += (k + SplatSpan - 1) / SplatSpan;
        if (k > 0)
            busy.push_back((U32)t);
    }
    numEntries = running;
    numGroups = groups;
    numSpans = spans;
}

// Writes block b's listed entries and keys into its tiles' places, as info gives them.
void writeBlock(const SortGrid& g, S64 b, const std::vector<PointSplat::SortScratch::Listed>& listed,
                const std::vector<U32>& info, U32* entries, std::vector<U32>& keys)
{
    S32 btx, btx1, bty, bty1;
    g.blockTiles(b, btx, btx1, bty, bty1);
    U32 next[BlockTiles * BlockTiles] = {};
    size_t numListed = 0;
    for (S32 ty = bty; ty <= bty1; ty++)
        for (S32 tx = btx; tx <= btx1; tx++)
        {
            const U32* ti = &info[((size_t)ty * g.tilesX + tx) * 4];
            next[(ty - bty) * BlockTiles + (tx - btx)] = ti[0];
            numListed += ti[1] - ti[0];
        }
    for (size_t e = 0; e < numListed; e++)
    {
        const PointSplat::SortScratch::Listed& l = listed[e];
        U32 k = next[l.tile]++;
        entries[k] = l.index;
        keys[k] = l.key;
    }
}

// For a draw that writes depth: lists the points block by block (see BlockTiles), the hidden ones left out, and
// places the tiles as scanTiles does; false when a point cannot be placed or past MaxEntries entries before any is
// left out.
bool listByBlocks(const SortGrid& g, const Vec4f* points, PointSplat::SortScratch& scratch, std::vector<U32>& info,
                  U64& numEntries, U64& numGroups, U64& numSpans)
{
    U64 reached = 0;
    if (!countPerCell(g, points, true, scratch.counts, reached) || reached > MaxEntries)
        return false;
    scanBlocks(g, scratch.counts, scratch.blockStarts);
    if (scratch.binned.size() < (size_t)scratch.blockStarts.back())
        scratch.binned.resize((size_t)scratch.blockStarts.back());
    binPoints(g, points, scratch.counts, scratch.binned);

    // The most crowded blocks first, so that none is left to run alone at the end.
    scratch.blockOrder.resize((size_t)g.numBlocks);
    for (S64 b = 0; b < g.numBlocks; b++)
        scratch.blockOrder[(size_t)b] = (U32)b;
    auto binnedIn = [&](U32 b) { return scratch.blockStarts[b + 1] - scratch.blockStarts[b]; };
    std::stable_sort(scratch.blockOrder.begin(), scratch.blockOrder.end(), [&](U32 a, U32 b) { return binnedIn(a) > binnedIn(b); });
    if (scratch.listed.size() < (size_t)g.numBlocks)
        scratch.listed.resize((size_t)g.numBlocks);
    scratch.listedPerTile.resize((size_t)g.numTiles);
    runSlabWork(g.numBlocks, g.threads, [&](S64 piece) {
        U32 b = scratch.blockOrder[(size_t)piece];
        listBlock(g, b, scratch.binned.data() + scratch.blockStarts[b], binnedIn(b), scratch.listed[b], scratch.listedPerTile);
    });
    placeTiles(g, scratch.listedPerTile, info, scratch.busy, numEntries, numGroups, numSpans);
    return true;
}

// The group summaries of the tile whose info is ti, from the keys of its entries: each group's least depth and the
// pixels of the tile its discs reach.
void summariseGroups(const U32* ti, const std::vector<U32>& keys, std::vector<U32>& groupData)
{
    U32 numGroups = (ti[1] - ti[0] + SplatGroup - 1) / SplatGroup;
    for (U32 k = 0; k < numGroups; k++)
    {
        F32 least = INFINITY;
        U32 x0 = 255, x1 = 0, y0 = 255, y1 = 0;
        for (U32 e = ti[0] + k * SplatGroup; e < std::min(ti[1], ti[0] + (k + 1) * SplatGroup); e++)
        {
            U32 key = keys[e];
            least = std::min(least, keyDepth(key));
            x0 = std::min(x0, key & 3u);
            x1 = std::max(x1, (key >> 2) & 3u);
            y0 = std::min(y0, (key >> 4) & 3u);
            y1 = std::max(y1, (key >> 6) & 3u);
        }
        U32* g = &groupData[((size_t)ti[2] + k) * 2];
        std::memcpy(&g[0], &least, 4);
        g[1] = x0 | x1 << 8 | y0 << 16 | y1 << 24;
    }
}

// The span summaries of the same tile, from its group summaries.
void summariseSpans(const U32* ti, const std::vector<U32>& groupData, std::vector<U32>& spanData)
{
    U32 numGroups = (ti[1] - ti[0] + SplatGroup - 1) / SplatGroup;
    const U32 perSpan = SplatSpan / SplatGroup;
    for (U32 k = 0; k * perSpan < numGroups; k++)
    {
        F32 least = INFINITY;
        U32 x0 = 255, x1 = 0, y0 = 255, y1 = 0;
        for (U32 j = k * perSpan; j < std::min(numGroups, (k + 1) * perSpan); j++)
        {
            const U32* g = &groupData[((size_t)ti[2] + j) * 2];
            F32 d;
            std::memcpy(&d, &g[0], 4);
            least = std::min(least, d);
            x0 = std::min(x0, g[1] & 0xFFu);
            x1 = std::max(x1, (g[1] >> 8) & 0xFFu);
            y0 = std::min(y0, (g[1] >> 16) & 0xFFu);
            y1 = std::max(y1, g[1] >> 24);
        }
        U32* sp = &spanData[((size_t)ti[3] + k) * 2];
        std::memcpy(&sp[0], &least, 4);
        sp[1] = x0 | x1 << 8 | y0 << 16 | y1 << 24;
    }
}

} // namespace

// [SECTION] Construction and arranging

PointSplat::PointSplat(GLContext* gl, S32 keptArrangements)
{
    FW_ASSERT(keptArrangements >= 1 && "PointSplat: keeps at least one arrangement");
    m_arrangements.resize((size_t)keptArrangements);
    glGenBuffers(1, &m_groupsStarted);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_groupsStarted);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    loadShaders(gl);
}

void PointSplat::loadShaders(GLContext* gl)
{
    loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_point.glsl",
        "shaders/shading_comparison/particle_splat_points.glsl" }, PointsProgram);
    GLContext::checkErrors();
    for (const char* key : { RgbaProgram, RedProgram })
    {
        std::string target = (key == RgbaProgram) ? "rgba" : "red";
        loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_point.glsl",
            "shaders/shading_comparison/particle_splat_" + target + ".glsl", "shaders/shading_comparison/particle_splat.glsl" }, key);
        GLContext::checkErrors();
    }
    loadShaderProgram(gl,
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_splat_depth_vertex.glsl" },
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_splat_depth_fragment.glsl" },
        DepthProgram);
    GLContext::checkErrors();
}

void PointSplat::reloadShaders(GLContext* gl)
{
    for (Arrangement& a : m_arrangements)
    {
        finish(a);
        a.used = false;
    }
    loadShaders(gl);
}

PointSplat::~PointSplat(void)
{
    for (Arrangement& a : m_arrangements)
        finish(a);
    if (m_sorter.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(m_sortLock);
            m_stopSorting = true;
        }
        m_sortReady.notify_one();
        m_sorter.join();
    }
    for (Arrangement& a : m_arrangements)
        for (GLuint* buffer : { &a.points, &a.entries, &a.info, &a.tiles, &a.groups, &a.spans })
            if (*buffer != 0)
                glDeleteBuffers(1, buffer);
    if (m_depthCopy != 0)
        glDeleteTextures(1, &m_depthCopy);
    glDeleteBuffers(1, &m_groupsStarted);
}

void PointSplat::reserve(GLuint& buffer, S64& capacity, S64 bytes)
{
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    if (capacity >= bytes)
        return;
    S64 grown = std::max(bytes, capacity + capacity / 2);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)grown, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    capacity = grown;
}

bool PointSplat::Arrangement::matches(U32 count_, GLuint particles_, const Mat4f& clip_, F32 pointSize_, U32 generation_,
                                      const GLint viewport_[4], const GLfloat depthRange_[2], bool depthWritten_) const
{
    return used && count == count_ && particles == particles_ && pointSize == pointSize_ && generation == generation_ &&
           depthWritten == depthWritten_ &&
           std::memcmp(&clip, &clip_, sizeof(Mat4f)) == 0 && std::memcmp(viewport, viewport_, sizeof(viewport)) == 0 &&
           std::memcmp(depthRange, depthRange_, sizeof(depthRange)) == 0;
}

bool PointSplat::arrange(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation, bool depthWritten)
{
    return arrangeFor(count, particles, clip, pointSize, generation, depthWritten) != nullptr;
}

PointSplat::Arrangement* PointSplat::arrangeFor(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                                bool depthWritten)
{
    GLint viewport[4];
    GLfloat depthRange[2];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_DEPTH_RANGE, depthRange);
    if (Arrangement* kept = findKept(count, particles, clip, pointSize, generation, viewport, depthRange, depthWritten))
        return (kept->pending || kept->sorted) ? kept : nullptr;
    if (count == 0 || count > MaxPoints || viewport[2] <= 0 || viewport[3] <= 0 || !(pointSize >= 0.0f && pointSize <= MaxPointSize))
        return nullptr;
    GLContext::Program* prog = GLContext::getProgram(PointsProgram);
    FW_ASSERT(prog && "PointSplat::arrange: the points program, built with the splat, is missing");

    Arrangement& a = leastRecentlyUsed();
    a.used = true;
    a.stamp = ++m_stamp;
    a.count = count;
    a.particles = particles;
    a.clip = clip;
    a.pointSize = pointSize;
    a.generation = generation;
    a.depthWritten = depthWritten;
    std::memcpy(a.viewport, viewport, sizeof(a.viewport));
    std::memcpy(a.depthRange, depthRange, sizeof(a.depthRange));
    placePoints(a, prog);
    return startSort(a) ? &a : nullptr;
}

PointSplat::Arrangement* PointSplat::findKept(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation,
                                              const GLint viewport[4], const GLfloat depthRange[2], bool depthWritten)
{
    for (Arrangement& a : m_arrangements)
        if (a.matches(count, particles, clip, pointSize, generation, viewport, depthRange, depthWritten))
        {
            a.stamp = ++m_stamp;
            return &a;
        }
    return nullptr;
}

PointSplat::Arrangement& PointSplat::leastRecentlyUsed(void)
{
    // A view drawn every frame (the light's) stays while a moving camera's views come and go.
    Arrangement* oldest = &m_arrangements[0];
    for (Arrangement& a : m_arrangements)
        if (a.stamp < oldest->stamp)
            oldest = &a;
    finish(*oldest);
    return *oldest;
}

void PointSplat::placePoints(Arrangement& a, GLContext::Program* prog)
{
    reserve(a.points, a.pointsCapacity, (S64)a.count * 16);
    prog->use();
    setUniformMat4(prog, "posToClip", a.clip);
    setUniform4f(prog, "pointViewport", Vec4f((F32)a.viewport[0], (F32)a.viewport[1], (F32)a.viewport[2], (F32)a.viewport[3]));
    setUniform2f(prog, "pointDepthRange", Vec2f(a.depthRange[0], a.depthRange[1]));
    setUniform1ui(prog, "numParticles", a.count);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, a.particles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, a.points);
    dispatchRows(((U64)a.count + 63) / 64);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
}

bool PointSplat::startSort(Arrangement& a)
{
    // The sort runs on another thread while this one goes on drawing; the buffers stay mapped until the draw that
    // needs the arrangement finishes it. The indices go straight into the buffer when they fit its last size.
    glBindBuffer(GL_COPY_READ_BUFFER, a.points);
    const Vec4f* points = (const Vec4f*)glMapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)a.count * 16, GL_MAP_READ_BIT);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    if (!points)
    {
        glBindBuffer(GL_COPY_READ_BUFFER, a.points);
        glUnmapBuffer(GL_COPY_READ_BUFFER);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        a.sorted = false;
        return false;
    }
    U32* entries = nullptr;
    if (a.entriesCapacity > 0)
    {
        glBindBuffer(GL_COPY_WRITE_BUFFER, a.entries);
        entries = (U32*)glMapBufferRange(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)a.entriesCapacity, GL_MAP_WRITE_BIT);
        if (!entries)
            glUnmapBuffer(GL_COPY_WRITE_BUFFER);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
    }
    a.entriesMapped = (entries != nullptr);
    a.pending = true;
    S64 capacity = entries ? a.entriesCapacity / 4 : 0;
    // The sort has copies of the key, and a's lists and the scratch to itself until finish.
    static_assert(!std::is_move_constructible_v<PointSplat> && !std::is_move_assignable_v<PointSplat>,
                  "a pending sort holds a pointer into m_arrangements: the splat must stay where it is");
    U32 count = a.count;
    F32 pointSize = a.pointSize;
    bool depthWritten = a.depthWritten;
    GLint viewport[4];
    std::memcpy(viewport, a.viewport, sizeof(viewport));
    TileLists* lists = &a.lists;
    SortScratch* scratch = &m_scratch;
    std::packaged_task<bool()> task([count, viewport, pointSize, points, entries, capacity, scratch, lists, depthWritten]() {
        return sortIntoTiles(count, viewport, pointSize, points, entries, capacity, *scratch, *lists, depthWritten);
    });
    a.sort = task.get_future().share();
    {
        std::lock_guard<std::mutex> lock(m_sortLock);
        m_sorts.push_back(std::move(task));
    }
    m_sortReady.notify_one();
    if (!m_sorter.joinable())
        m_sorter = std::thread(&PointSplat::runSorts, this);
    return true;
}

// [SECTION] The sorting thread, the sort and the upload

void PointSplat::holdSorts(void)
{
    std::lock_guard<std::mutex> lock(m_sortLock);
    m_sortsHeld = true;
}

void PointSplat::releaseSorts(void)
{
    {
        std::lock_guard<std::mutex> lock(m_sortLock);
        if (!m_sortsHeld)
            return;
        m_sortsHeld = false;
    }
    m_sortReady.notify_one();
}

void PointSplat::runSorts(void)
{
    for (;;)
    {
        std::packaged_task<bool()> task;
        {
            std::unique_lock<std::mutex> lock(m_sortLock);
            m_sortReady.wait(lock, [this] { return m_stopSorting || (!m_sorts.empty() && !m_sortsHeld); });
            if (m_sorts.empty())
                return;
            task = std::move(m_sorts.front());
            m_sorts.pop_front();
        }
        task();
    }
}

void PointSplat::finish(Arrangement& a)
{
    if (!a.pending)
        return;
    a.pending = false;
    releaseSorts();
    bool sorted = a.sort.get();
    a.sort = std::shared_future<bool>();
    glBindBuffer(GL_COPY_READ_BUFFER, a.points);
    glUnmapBuffer(GL_COPY_READ_BUFFER);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    bool ok = true;
    if (a.entriesMapped)
    {
        glBindBuffer(GL_COPY_WRITE_BUFFER, a.entries);
        ok = (glUnmapBuffer(GL_COPY_WRITE_BUFFER) == GL_TRUE);
        glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
        a.entriesMapped = false;
    }
    a.sorted = sorted && ok;
    if (a.sorted)
        upload(a);
    // The lists are kept for the next sort of this arrangement: grown only.
}

void PointSplat::upload(Arrangement& a)
{
    TileLists& l = a.lists;
    reserve(a.info, a.infoCapacity, (S64)l.info.size() * 4);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.info);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)l.info.size() * 4, l.info.data());
    reserve(a.tiles, a.tilesCapacity, std::max((S64)l.numBusyTiles, (S64)1) * 4);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.tiles);
    if (l.numBusyTiles > 0)
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)l.numBusyTiles * 4, l.tiles.data());
    if (l.numEntries > 0)
    {
        // Indices that did not fit the mapped buffer were kept aside: the buffer grows and takes them.
        if (l.spilled)
        {
            reserve(a.entries, a.entriesCapacity, (S64)l.numEntries * 4);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.entries);
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)l.numEntries * 4, l.spill.data());
            // The buffer now holds this many: the next sort maps it, so the copy is not needed again soon.
            std::vector<U32>().swap(l.spill);
        }
        reserve(a.groups, a.groupsCapacity, (S64)l.groups.size() * 4);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.groups);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)l.groups.size() * 4, l.groups.data());
        reserve(a.spans, a.spansCapacity, (S64)l.spans.size() * 4);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.spans);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)l.spans.size() * 4, l.spans.data());
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

bool PointSplat::sortIntoTiles(U32 count, const GLint viewport[4], F32 pointSize, const Vec4f* points, U32* mapped,
                               S64 capacity, SortScratch& scratch, TileLists& out, bool depthWritten)
{
    out.numBusyTiles = 0;
    out.numEntries = 0;
    out.spilled = false;
    SortGrid g;
    g.vx = viewport[0];
    g.vy = viewport[1];
    g.vw = viewport[2];
    g.vh = viewport[3];
    out.tilesX = (g.vw + TileSize - 1) / TileSize;
    out.tilesY = (g.vh + TileSize - 1) / TileSize;
    g.tilesX = out.tilesX;
    g.tilesY = out.tilesY;
    g.numTiles = (S64)out.tilesX * out.tilesY;
    // A viewport of more than 8192 x 8192 pixels would make the counts (chunks x tiles) huge: drawn plain.
    if (g.numTiles > MaxTiles)
        return false;
    g.blocksX = (g.tilesX + BlockTiles - 1) / BlockTiles;
    g.numBlocks = (S64)g.blocksX * ((g.tilesY + BlockTiles - 1) / BlockTiles);
    g.n = count;
    g.numChunks = std::max((S64)1, std::min({ MaxChunks, (g.n + PointsPerChunk - 1) / PointsPerChunk, MaxCounts / g.numTiles }));
    g.perChunk = (g.n + g.numChunks - 1) / g.numChunks;
    g.threads = platform::getNumUsableProcessors();
    g.reach = 0.5f * pointSize + 0.5f + TileMargin;
    g.sureReach = 0.5f * pointSize + 0.5f - TileMargin;
    if (depthWritten && markRepeats(g, points, scratch.firsts, scratch.repeats))
        g.repeats = scratch.repeats.data();

    // A draw that writes depth lists block by block, leaving out what it cannot show; any other draw lists every
    // point in every tile it reaches, scattered straight into the tiles.
    U64 numEntries = 0, numGroups = 0, numSpans = 0;
    bool listed = depthWritten ? listByBlocks(g, points, scratch, out.info, numEntries, numGroups, numSpans)
                               : countPerCell(g, points, false, scratch.counts, numEntries) &&
                                 scanTiles(g, scratch.counts, out.info, scratch.busy, numEntries, numGroups, numSpans);
    if (!listed)
        return false;
    dealTiles(scratch.busy, g.threads, out.tiles);
    out.numBusyTiles = (U32)scratch.busy.size();
    if (numEntries == 0)
        return true;

    // Only grown: every key read is written first.
    if (scratch.keys.size() < (size_t)numEntries)
        scratch.keys.resize((size_t)numEntries);
    out.numEntries = numEntries;
    out.spilled = (U64)capacity < numEntries;
    if (out.spilled && out.spill.size() < (size_t)numEntries)
        out.spill.resize((size_t)numEntries);
    U32* entries = out.spilled ? out.spill.data() : mapped;
    if (!depthWritten)
        scatterEntries(g, points, scratch.counts, entries, scratch.keys);
    else
        runSlabWork(g.numBlocks, g.threads, [&](S64 b) { writeBlock(g, b, scratch.listed[(size_t)b], out.info, entries, scratch.keys); });

    out.groups.resize((size_t)numGroups * 2);
    out.spans.resize((size_t)numSpans * 2);
    // One busy tile per piece: the points crowd into few tiles.
    runSlabWork((S64)scratch.busy.size(), g.threads, [&](S64 piece) {
        const U32* ti = &out.info[(size_t)scratch.busy[(size_t)piece] * 4];
        summariseGroups(ti, scratch.keys, out.groups);
        summariseSpans(ti, out.groups, out.spans);
    });
    return true;
}

// [SECTION] Drawing

struct PointSplat::DrawTarget
{
    Attachment  color;                  // level 0 of a 2-D RGBA32F or R32F texture
    const char* programKey  = nullptr;  // RgbaProgram or RedProgram, for its format
    Attachment  depth;                  // the depth buffer, read when depthMode > 0
    S32         depthMode   = 0;        // as depthModeFor gives it, never -1
};

bool PointSplat::draw(U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize, U32 generation)
{
    DrawTarget target;
    if (!queryTarget(target))
        return false;
    GLContext::Program* prog = GLContext::getProgram(target.programKey);
    FW_ASSERT(prog && GLContext::getProgram(DepthProgram) && "PointSplat::draw: a splat program, built with the splat, is missing");
    Arrangement* a = arrangeFor(count, particles, clip, pointSize, generation, target.depthMode == 2);
    if (!a)
        return false;
    finish(*a);
    if (!a->sorted)
        return false;
    if (a->lists.numBusyTiles == 0)
        return true;

    if (target.depthMode == 2)
        reserveDepthCopy(target.color.width, target.color.height);
    GLint activeUnit = GL_TEXTURE0, unitTexture = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0 + ScratchUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unitTexture);
    glBindTexture(GL_TEXTURE_2D, (target.depthMode > 0) ? (GLuint)target.depth.texture : 0);
    splat(*a, prog, target, colors, pointSize);
    if (target.depthMode == 2)
    {
        glBindTexture(GL_TEXTURE_2D, m_depthCopy);
        writeBackDepth(*a);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)unitTexture);
    glActiveTexture((GLenum)activeUnit);
    return true;
}

bool PointSplat::queryTarget(DrawTarget& target)
{
    if (!followsDrawState())
        return false;
    GLint framebuffer = 0, drawBuffer = GL_NONE;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    const TargetQueries& q = targetQueries();
    if (!q.ok || framebuffer == 0 || drawBuffer < GL_COLOR_ATTACHMENT0 || drawBuffer > GL_COLOR_ATTACHMENT15)
        return false;
    target.color = queryAttachment(q, (GLenum)drawBuffer);
    target.programKey = (target.color.format == GL_RGBA32F) ? RgbaProgram : (target.color.format == GL_R32F) ? RedProgram : nullptr;
    if (!target.color.plain2D || !target.programKey)
        return false;
    target.depthMode = depthModeFor(q, target.color, target.depth);
    return target.depthMode >= 0;
}

void PointSplat::reserveDepthCopy(S32 width, S32 height)
{
    if (m_depthCopy != 0 && m_depthCopyWidth == width && m_depthCopyHeight == height)
        return;
    if (m_depthCopy == 0)
        glGenTextures(1, &m_depthCopy);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glBindTexture(GL_TEXTURE_2D, m_depthCopy);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, width, height, 0, GL_RED, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
    m_depthCopyWidth = width;
    m_depthCopyHeight = height;
}

void PointSplat::splat(const Arrangement& a, GLContext::Program* prog, const DrawTarget& target, GLuint colors, F32 pointSize)
{
    const GLint* vp = a.viewport;
    prog->use();
    setUniform1f(prog, "pointSize", pointSize);
    // No vec4i setter beside the others: set only where the program has it, as they do.
    S32 regionLoc = prog->getUniformLoc("splatRegion");
    if (regionLoc >= 0)
        glUniform4i(regionLoc, std::max(vp[0], 0), std::max(vp[1], 0), std::min(vp[0] + vp[2], target.color.width),
                    std::min(vp[1] + vp[3], target.color.height));
    setUniform2i(prog, "splatOrigin", Vec2i(vp[0], vp[1]));
    setUniform1ui(prog, "splatTilesX", (U32)a.lists.tilesX);
    setUniform1ui(prog, "numSplatTiles", a.lists.numBusyTiles);
    setUniform1i(prog, "splatDepthMode", target.depthMode);
    setUniform1i(prog, "splatDepth", (S32)ScratchUnit);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, a.points);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, colors);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, a.entries);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, a.info);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, a.tiles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, a.groups);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, a.spans);
    glBindImageTexture(0, (GLuint)target.color.texture, 0, GL_FALSE, 0, GL_READ_WRITE, (GLenum)target.color.format);
    if (target.depthMode == 2)
        glBindImageTexture(1, m_depthCopy, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    // The groups take the tiles in the order they start; spare ones let a driver thread that gets ahead take more
    // than its share.
    const GLuint zero = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_groupsStarted);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(zero), &zero);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, m_groupsStarted);
    dispatchRows((U64)a.lists.numBusyTiles + (a.lists.numBusyTiles + SpareGroupsDivisor - 1) / SpareGroupsDivisor);
    // The target is next drawn into, sampled or read back; the depth copy is sampled.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
    for (GLuint binding : { 0u, 1u, 2u, 3u, 5u, 6u, 7u })
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
}

void PointSplat::writeBackDepth(const Arrangement& a)
{
    GLContext::Program* prog = GLContext::getProgram(DepthProgram);
    GLint func = GL_LESS;
    GLboolean mask[4] = {};
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    bool blend = glIsEnabled(GL_BLEND);
    prog->use();
    setUniform2i(prog, "splatOrigin", Vec2i(a.viewport[0], a.viewport[1]));
    setUniform1ui(prog, "splatTilesX", (U32)a.lists.tilesX);
    setUniform4f(prog, "pointViewport", Vec4f((F32)a.viewport[0], (F32)a.viewport[1], (F32)a.viewport[2], (F32)a.viewport[3]));
    setUniform1i(prog, "splatDepthCopy", (S32)ScratchUnit);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(a.lists.numBusyTiles * 6));
    if (blend)
        glEnable(GL_BLEND);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glDepthFunc((GLenum)func);
}

} // namespace FW
