// scenes/passes/PointSplat.cpp: placing points on the GPU, sorting them into tiles on the CPU and drawing them by compute.
#include "scenes/passes/PointSplat.hpp"
#include "geometry/SlabWorkers.hpp"
#include "platform/GLLoader.hpp"    // for the GL 4.5 queries the import table lacks
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

namespace FW
{
namespace
{

const GLuint GroupsPerRow = 65535;      // work groups per row of a dispatch
const S64 PointsPerChunk = 16384;       // points per piece of the sort
const S64 MaxChunks = 32;               // each has a count per tile: the scan reads them all
const S64 MaxTiles = (S64)(8192 / PointSplat::TileSize) * (8192 / PointSplat::TileSize);
const S64 MaxCounts = (S64)1 << 24;     // chunks x tiles, 64 MB
const U64 MaxEntries = 1u << 30;
// Pixels whose disc distance is within this of the rim are listed anyway: the CPU's bounds need not round as the
// GPU's coverage does.
const F32 TileMargin = 0.01f;
// Entries summarised together, as particle_splat.glsl reads them.
const U32 SplatGroup = 8;
const U32 SplatSpan = 64;
static_assert(PointSplat::TileSize <= 4, "a sort key holds a pixel of the tile in 2 bits");

// What the sort keeps with each index for the summaries, in 4 bytes (the scatter is bound by memory): in the top
// 24 bits the point's depth rounded down to a multiple of 2^-24, exact for depths in [0.5, 1) where a perspective
// view's points crowd, 0 standing for no more than 0; in the low 8 bits the pixels it reaches in its tile,
// x0 | x1 << 2 | y0 << 4 | y1 << 6. A summary's depth is then never more than its points': a pixel may skip less,
// never more.
const F32 KeyDepthScale = 16777216.0f;  // 2^24
const U32 KeyDepthMax = 0xFFFFFFu;

U32 sortKey(F32 depth, U32 x0, U32 x1, U32 y0, U32 y1)
{
    U32 fixed = !(depth > 0.0f) ? 0u : (depth >= 1.0f) ? KeyDepthMax : (U32)(depth * KeyDepthScale);
    return fixed << 8 | x0 | x1 << 2 | y0 << 4 | y1 << 6;
}

F32 keyDepth(U32 key)
{
    U32 fixed = key >> 8;
    return (fixed == 0) ? -INFINITY : (F32)fixed / KeyDepthScale;
}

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

// Work groups for n items of groupSize: rows of at most GroupsPerRow.
void dispatchRows(U64 groups)
{
    if (groups == 0)
        return;
    GLuint x = (GLuint)std::min<U64>(groups, GroupsPerRow);
    GLuint y = (GLuint)((groups + GroupsPerRow - 1) / GroupsPerRow);
    glDispatchCompute(x, y, 1);
}

} // namespace

//------------------------------------------------------------------------

PointSplat::PointSplat(GLContext* gl, S32 keptArrangements)
{
    FW_ASSERT(keptArrangements >= 1 && "PointSplat: keeps at least one arrangement");
    m_arrangements.resize((size_t)keptArrangements);
    glGenBuffers(1, &m_groupsStarted);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_groupsStarted);
    glBufferData(GL_SHADER_STORAGE_BUFFER, sizeof(GLuint), nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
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
                                      const GLint viewport_[4], const GLfloat depthRange_[2]) const
{
    return used && count == count_ && particles == particles_ && pointSize == pointSize_ && generation == generation_ &&
           std::memcmp(&clip, &clip_, sizeof(Mat4f)) == 0 && std::memcmp(viewport, viewport_, sizeof(viewport)) == 0 &&
           std::memcmp(depthRange, depthRange_, sizeof(depthRange)) == 0;
}

bool PointSplat::arrange(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation)
{
    return arrangeFor(count, particles, clip, pointSize, generation) != nullptr;
}

PointSplat::Arrangement* PointSplat::arrangeFor(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation)
{
    GLint viewport[4];
    GLfloat depthRange[2];
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_DEPTH_RANGE, depthRange);
    // The least recently used arrangement makes room: a view drawn every frame (the light's) stays while a moving
    // camera's views come and go.
    for (Arrangement& a : m_arrangements)
        if (a.matches(count, particles, clip, pointSize, generation, viewport, depthRange))
        {
            a.stamp = ++m_stamp;
            return (a.pending || a.sorted) ? &a : nullptr;
        }
    if (count == 0 || count > MaxPoints || viewport[2] <= 0 || viewport[3] <= 0 || !(pointSize >= 0.0f && pointSize <= MaxPointSize))
        return nullptr;
    GLContext::Program* prog = GLContext::getProgram(PointsProgram);
    FW_ASSERT(prog && "PointSplat::arrange: the points program, built with the splat, is missing");

    Arrangement* oldest = &m_arrangements[0];
    for (Arrangement& a : m_arrangements)
        if (a.stamp < oldest->stamp)
            oldest = &a;
    Arrangement& a = *oldest;
    finish(a);
    a.used = true;
    a.stamp = ++m_stamp;
    a.count = count;
    a.particles = particles;
    a.clip = clip;
    a.pointSize = pointSize;
    a.generation = generation;
    std::memcpy(a.viewport, viewport, sizeof(a.viewport));
    std::memcpy(a.depthRange, depthRange, sizeof(a.depthRange));

    reserve(a.points, a.pointsCapacity, (S64)count * 16);
    prog->use();
    setUniformMat4(prog, "posToClip", clip);
    setUniform4f(prog, "pointViewport", Vec4f((F32)viewport[0], (F32)viewport[1], (F32)viewport[2], (F32)viewport[3]));
    setUniform2f(prog, "pointDepthRange", Vec2f(depthRange[0], depthRange[1]));
    setUniform1ui(prog, "numParticles", count);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, particles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, a.points);
    dispatchRows(((U64)count + 63) / 64);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);

    // The sort runs on other threads while this one goes on drawing; the buffers stay mapped until the draw that
    // needs the arrangement finishes it. The indices go straight into the buffer when they fit its last size.
    glBindBuffer(GL_COPY_READ_BUFFER, a.points);
    const Vec4f* points = (const Vec4f*)glMapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)count * 16, GL_MAP_READ_BIT);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    if (!points)
    {
        glBindBuffer(GL_COPY_READ_BUFFER, a.points);
        glUnmapBuffer(GL_COPY_READ_BUFFER);
        glBindBuffer(GL_COPY_READ_BUFFER, 0);
        a.sorted = false;
        return nullptr;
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
    std::packaged_task<bool()> task([this, &a, points, entries, capacity]() {
        return sortIntoTiles(a, points, entries, capacity);
    });
    a.sort = task.get_future().share();
    {
        std::lock_guard<std::mutex> lock(m_sortLock);
        m_sorts.push_back(std::move(task));
    }
    m_sortReady.notify_one();
    if (!m_sorter.joinable())
        m_sorter = std::thread(&PointSplat::runSorts, this);
    return &a;
}

void PointSplat::runSorts(void)
{
    for (;;)
    {
        std::packaged_task<bool()> task;
        {
            std::unique_lock<std::mutex> lock(m_sortLock);
            m_sortReady.wait(lock, [this] { return m_stopSorting || !m_sorts.empty(); });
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
    // The copies are kept for the next sort of this arrangement: grown only.
}

void PointSplat::upload(Arrangement& a)
{
    reserve(a.info, a.infoCapacity, (S64)a.infoData.size() * 4);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.info);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)a.infoData.size() * 4, a.infoData.data());
    reserve(a.tiles, a.tilesCapacity, std::max((S64)a.numBusyTiles, (S64)1) * 4);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.tiles);
    if (a.numBusyTiles > 0)
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)a.numBusyTiles * 4, a.tileData.data());
    if (a.numEntries > 0)
    {
        // Indices that did not fit the mapped buffer were kept aside: the buffer grows and takes them.
        if (a.spilled)
        {
            reserve(a.entries, a.entriesCapacity, (S64)a.numEntries * 4);
            glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.entries);
            glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)a.numEntries * 4, a.spill.data());
            // The buffer now holds this many: the next sort maps it, so the copy is not needed again soon.
            std::vector<U32>().swap(a.spill);
        }
        reserve(a.groups, a.groupsCapacity, (S64)a.groupData.size() * 4);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.groups);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)a.groupData.size() * 4, a.groupData.data());
        reserve(a.spans, a.spansCapacity, (S64)a.spanData.size() * 4);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, a.spans);
        glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)a.spanData.size() * 4, a.spanData.data());
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

bool PointSplat::sortIntoTiles(Arrangement& a, const Vec4f* points, U32* mapped, S64 capacity)
{
    a.numBusyTiles = 0;
    a.numEntries = 0;
    a.spilled = false;
    const S32 vx = a.viewport[0], vy = a.viewport[1], vw = a.viewport[2], vh = a.viewport[3];
    a.tilesX = (vw + TileSize - 1) / TileSize;
    a.tilesY = (vh + TileSize - 1) / TileSize;
    const S64 numTiles = (S64)a.tilesX * a.tilesY;
    // A viewport of more than 8192 x 8192 pixels would make the counts (chunks x tiles) huge: drawn plain.
    if (numTiles > MaxTiles)
        return false;
    const S64 n = a.count;
    const S64 numChunks = std::max((S64)1, std::min({ MaxChunks, (n + PointsPerChunk - 1) / PointsPerChunk, MaxCounts / numTiles }));
    const S64 perChunk = (n + numChunks - 1) / numChunks;
    const S32 threads = (S32)std::max(1u, std::thread::hardware_concurrency());
    // The pixels whose centres a disc may reach: |pixel + 0.5 - centre| < radius.
    const F32 reach = 0.5f * a.pointSize + 0.5f + TileMargin;

    // The pixels a placed point may reach, clipped to the viewport; false when it reaches none.
    auto pixelRange = [&](const Vec4f& p, S32& x0, S32& x1, S32& y0, S32& y1)
    {
        x0 = std::max(vx, (S32)std::floor(p.x - reach - 0.5f));
        x1 = std::min(vx + vw - 1, (S32)std::floor(p.x + reach - 0.5f));
        y0 = std::max(vy, (S32)std::floor(p.y - reach - 0.5f));
        y1 = std::min(vy + vh - 1, (S32)std::floor(p.y + reach - 0.5f));
        return x0 <= x1 && y0 <= y1;
    };

    // Counts per chunk and tile; the chunks in order, then each chunk's points in order, keep particle order in
    // every tile.
    m_counts.resize((size_t)(numChunks * numTiles));
    std::atomic<bool> unplaced(false);
    runSlabWork(numChunks, threads, [&](S64 c) {
        U32* counts = &m_counts[(size_t)(c * numTiles)];
        std::fill(counts, counts + numTiles, 0u);
        S64 end = std::min(n, (c + 1) * perChunk);
        for (S64 i = c * perChunk; i < end; i++)
        {
            const Vec4f& p = points[i];
            if (p.w != 0.0f)
            {
                if (p.w != 1.0f)
                    unplaced.store(true, std::memory_order_relaxed);
                continue;
            }
            S32 x0, x1, y0, y1;
            if (!pixelRange(p, x0, x1, y0, y1))
                continue;
            for (S32 ty = (y0 - vy) / TileSize; ty <= (y1 - vy) / TileSize; ty++)
                for (S32 tx = (x0 - vx) / TileSize; tx <= (x1 - vx) / TileSize; tx++)
                    counts[ty * a.tilesX + tx]++;
        }
    });
    if (unplaced.load())
        return false;

    // Per tile: its entries [x, y), where its group and span summaries start.
    std::vector<U32>& info = a.infoData;
    info.resize((size_t)numTiles * 4);
    std::vector<U32>& busy = m_busy;
    busy.clear();
    U64 running = 0, groups = 0, spans = 0;
    for (S64 t = 0; t < numTiles; t++)
    {
        U64 first = running;
        for (S64 c = 0; c < numChunks; c++)
        {
            U32& v = m_counts[(size_t)(c * numTiles + t)];
            U32 k = v;
            v = (U32)running;
            running += k;
        }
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
    // A driver may hand each of its threads one run of consecutive work groups (llvmpipe does): dealt out
    // round-robin, every run holds tiles from the whole view, so none waits on a crowded part of the screen.
    std::vector<U32>& dealt = a.tileData;
    dealt.clear();
    for (size_t start = 0; start < (size_t)threads; start++)
        for (size_t k = start; k < busy.size(); k += (size_t)threads)
            dealt.push_back(busy[k]);
    a.numBusyTiles = (U32)busy.size();
    a.numEntries = running;
    if (running == 0)
        return true;

    a.spilled = (U64)capacity < running;
    if (a.spilled && a.spill.size() < (size_t)running)
        a.spill.resize((size_t)running);
    U32* entries = a.spilled ? a.spill.data() : mapped;
    // Only grown: every key read is written first.
    if (m_keys.size() < (size_t)running)
        m_keys.resize((size_t)running);
    runSlabWork(numChunks, threads, [&](S64 c) {
        U32* next = &m_counts[(size_t)(c * numTiles)];
        S64 end = std::min(n, (c + 1) * perChunk);
        for (S64 i = c * perChunk; i < end; i++)
        {
            const Vec4f& p = points[i];
            S32 x0, x1, y0, y1;
            if (p.w != 0.0f || !pixelRange(p, x0, x1, y0, y1))
                continue;
            // With each index, what the summaries need: the depth and the pixels reached in the tile.
            for (S32 ty = (y0 - vy) / TileSize; ty <= (y1 - vy) / TileSize; ty++)
            {
                S32 oy = vy + ty * TileSize;
                U32 ky0 = (U32)std::max(0, y0 - oy), ky1 = (U32)std::min(TileSize - 1, y1 - oy);
                for (S32 tx = (x0 - vx) / TileSize; tx <= (x1 - vx) / TileSize; tx++)
                {
                    S32 ox = vx + tx * TileSize;
                    U32 k = next[ty * a.tilesX + tx]++;
                    entries[k] = (U32)i;
                    m_keys[k] = sortKey(p.z, (U32)std::max(0, x0 - ox), (U32)std::min(TileSize - 1, x1 - ox), ky0, ky1);
                }
            }
        }
    });

    // The summaries, tile by tile: each group's and span's least depth and the pixels of the tile its discs reach.
    std::vector<U32>& groupData = a.groupData;
    std::vector<U32>& spanData = a.spanData;
    groupData.resize((size_t)groups * 2);
    spanData.resize((size_t)spans * 2);
    // One busy tile per piece: the points crowd into few tiles.
    runSlabWork((S64)busy.size(), threads, [&](S64 piece) {
        {
            S64 t = busy[(size_t)piece];
            const U32* ti = &info[(size_t)t * 4];
            U32 numGroups = (ti[1] - ti[0] + SplatGroup - 1) / SplatGroup;
            for (U32 k = 0; k < numGroups; k++)
            {
                F32 least = INFINITY;
                U32 x0 = 255, x1 = 0, y0 = 255, y1 = 0;
                for (U32 e = ti[0] + k * SplatGroup; e < std::min(ti[1], ti[0] + (k + 1) * SplatGroup); e++)
                {
                    U32 key = m_keys[e];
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
    });
    return true;
}

//------------------------------------------------------------------------

bool PointSplat::draw(U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize, U32 generation)
{
    // State the compute draw does not follow: the plain draw handles it.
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

    GLint framebuffer = 0, drawBuffer = GL_NONE;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    glGetIntegerv(GL_DRAW_BUFFER0, &drawBuffer);
    const TargetQueries& q = targetQueries();
    if (!q.ok || framebuffer == 0 || drawBuffer < GL_COLOR_ATTACHMENT0 || drawBuffer > GL_COLOR_ATTACHMENT15)
        return false;
    Attachment target = queryAttachment(q, (GLenum)drawBuffer);
    const char* programKey = (target.format == GL_RGBA32F) ? RgbaProgram : (target.format == GL_R32F) ? RedProgram : nullptr;
    if (!target.plain2D || !programKey)
        return false;

    // 0: no depth test (none enabled, or no depth buffer), 1: tested, 2: tested and written.
    S32 depthMode = 0;
    Attachment depth;
    if (glIsEnabled(GL_DEPTH_TEST))
    {
        depth = queryAttachment(q, GL_DEPTH_ATTACHMENT);
        if (depth.type != GL_NONE)
        {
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
                return false;
            depthMode = write ? 2 : 1;
        }
    }
    GLContext::Program* prog = GLContext::getProgram(programKey);
    FW_ASSERT(prog && GLContext::getProgram(DepthProgram) && "PointSplat::draw: a splat program, built with the splat, is missing");
    Arrangement* a = arrangeFor(count, particles, clip, pointSize, generation);
    if (!a)
        return false;
    finish(*a);
    if (!a->sorted)
        return false;
    if (a->numBusyTiles == 0)
        return true;

    if (depthMode == 2 && (m_depthCopy == 0 || m_depthCopyWidth != target.width || m_depthCopyHeight != target.height))
    {
        if (m_depthCopy == 0)
            glGenTextures(1, &m_depthCopy);
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(GL_TEXTURE_2D, m_depthCopy);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, target.width, target.height, 0, GL_RED, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, (GLuint)bound);
        m_depthCopyWidth = target.width;
        m_depthCopyHeight = target.height;
    }

    GLint activeUnit = GL_TEXTURE0, unitTexture = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glActiveTexture(GL_TEXTURE0 + ScratchUnit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unitTexture);
    glBindTexture(GL_TEXTURE_2D, (depthMode > 0) ? (GLuint)depth.texture : 0);

    const GLint* vp = a->viewport;
    prog->use();
    setUniform1f(prog, "pointSize", pointSize);
    // No vec4i setter beside the others: set only where the program has it, as they do.
    S32 regionLoc = prog->getUniformLoc("splatRegion");
    if (regionLoc >= 0)
        glUniform4i(regionLoc, std::max(vp[0], 0), std::max(vp[1], 0), std::min(vp[0] + vp[2], target.width),
                    std::min(vp[1] + vp[3], target.height));
    setUniform2i(prog, "splatOrigin", Vec2i(vp[0], vp[1]));
    setUniform1ui(prog, "splatTilesX", (U32)a->tilesX);
    setUniform1ui(prog, "numSplatTiles", a->numBusyTiles);
    setUniform1i(prog, "splatDepthMode", depthMode);
    setUniform1i(prog, "splatDepth", (S32)ScratchUnit);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, a->points);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, colors);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, a->entries);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, a->info);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, a->tiles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, a->groups);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, a->spans);
    glBindImageTexture(0, (GLuint)target.texture, 0, GL_FALSE, 0, GL_READ_WRITE, (GLenum)target.format);
    if (depthMode == 2)
        glBindImageTexture(1, m_depthCopy, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    // The groups take the tiles in the order they start; spare ones let a driver thread that gets ahead take more
    // than its share.
    const GLuint zero = 0;
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_groupsStarted);
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof(zero), &zero);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, m_groupsStarted);
    dispatchRows((U64)a->numBusyTiles + (a->numBusyTiles + SpareGroupsDivisor - 1) / SpareGroupsDivisor);
    // The target is next drawn into, sampled or read back; the depth copy is sampled.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                    GL_TEXTURE_UPDATE_BARRIER_BIT | GL_PIXEL_BUFFER_BARRIER_BIT);
    glBindImageTexture(0, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
    glBindImageTexture(1, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32F);
    for (GLuint binding : { 0u, 1u, 2u, 3u, 5u, 6u, 7u })
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);

    if (depthMode == 2)
    {
        glBindTexture(GL_TEXTURE_2D, m_depthCopy);
        writeBackDepth(*a);
    }
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glBindTexture(GL_TEXTURE_2D, (GLuint)unitTexture);
    glActiveTexture((GLenum)activeUnit);
    return true;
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
    setUniform1ui(prog, "splatTilesX", (U32)a.tilesX);
    setUniform4f(prog, "pointViewport", Vec4f((F32)a.viewport[0], (F32)a.viewport[1], (F32)a.viewport[2], (F32)a.viewport[3]));
    setUniform1i(prog, "splatDepthCopy", (S32)ScratchUnit);
    glDepthFunc(GL_ALWAYS);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)(a.numBusyTiles * 6));
    if (blend)
        glEnable(GL_BLEND);
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    glDepthFunc((GLenum)func);
}

} // namespace FW
