// scenes/PointStrips.cpp: sorting points into strips of the viewport on the GPU and drawing them strip by strip.
#include "scenes/PointStrips.hpp"
#include "scenes/ShaderLoader.hpp"

#include <algorithm>
#include <cstring>

namespace FW
{
namespace
{

// Points that reach a strip's edge within this many pixels are listed in both strips: window positions here and in
// the draw are rounded apart by far less.
const F32 StripMargin = 2.0f;
// The first count that arrangeFor refuses, 268435456. With two slots per point the slot total
// stays below 2^29, so it fits the U32 sums here and the signed first-vertex argument of
// glDrawArrays in draw.
const U32 MaxSortedPoints = 1u << 28;

// CPU image of the control buffer, 17 uints or 68 bytes. Its field order has to agree with the
// block the strip shaders declare, because it is uploaded and read back as raw bytes.
struct StripControl
{
    U32 totals[PointStrips::MaxStrips];
    U32 unknown;
};

// The count, scan and scatter passes all get their uniforms here with the same values. They have
// to agree on which strips a point belongs to, since the scatter pass fills the places the first
// two passes worked out.
void setStripUniforms(GLContext::Program* prog, const Mat4f& clip, const GLint viewport[4], F32 origin, F32 width,
                      U32 numStrips, F32 halfSize, U32 count)
{
    prog->use();
    glUniformMatrix4fv(prog->getUniformLoc("posToClip"), 1, GL_FALSE, clip.getPtr());
    glUniform4f(prog->getUniformLoc("stripViewport"), (F32)viewport[0], (F32)viewport[1], (F32)viewport[2], (F32)viewport[3]);
    glUniform1f(prog->getUniformLoc("stripOrigin"), origin);
    glUniform1f(prog->getUniformLoc("stripWidth"), width);
    glUniform1ui(prog->getUniformLoc("numStrips"), numStrips);
    glUniform1f(prog->getUniformLoc("stripHalfSize"), halfSize);
    glUniform1ui(prog->getUniformLoc("numParticles"), count);
}

} // namespace

//------------------------------------------------------------------------

PointStrips::PointStrips(GLContext* gl)
{
    for (const char* key : { CountProgram, ScanProgram, ScatterProgram })
    {
        // Comparing pointers is enough, because key runs over these very constants. The word picks
        // the file with the pass's main function, such as point_strips_scan.glsl, on top of the
        // common point_strips.glsl.
        std::string main = (key == CountProgram) ? "count" : (key == ScanProgram) ? "scan" : "scatter";
        loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/point_strips.glsl",
            "shaders/shading_comparison/point_strips_" + main + ".glsl" }, key);
        GLContext::checkErrors();
    }
    loadShaderProgram(gl,
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_strip_vertex.glsl" },
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_fragment.glsl" },
        DrawProgram);
    GLContext::checkErrors();
    glGenBuffers(1, &m_control);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_control);
    // The size never changes, so this storage is allocated once and arrangeFor only rewrites its
    // contents.
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)sizeof(StripControl), nullptr, GL_DYNAMIC_READ);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Deletes GL objects, so the context they were made in must still be current.
PointStrips::~PointStrips(void)
{
    for (GLuint* buffer : { &m_counts, &m_bases, &m_control, &m_chunks, &m_arrangements[0].slots, &m_arrangements[1].slots })
        if (*buffer != 0)
            glDeleteBuffers(1, buffer);
}

void PointStrips::reserve(GLuint& buffer, S64& capacity, S64 bytes)
{
    if (buffer == 0)
        glGenBuffers(1, &buffer);
    if (capacity >= bytes)
        return;
    // Growing by half keeps a slowly rising count from reallocating at each step: with 1000 bytes
    // held, a request for 1100 allocates 1500. The old contents are dropped, which is fine because
    // each sort fills its buffers anew.
    S64 grown = std::max(bytes, capacity + capacity / 2);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glBufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)grown, nullptr, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    capacity = grown;
}

bool PointStrips::Arrangement::matches(U32 count_, GLuint particles_, const Mat4f& clip_, F32 pointSize_, U32 generation_,
                                       const GLint viewport_[4]) const
{
    // The matrix and the viewport are compared byte by byte, so 0 and -0 count as different; that
    // costs a new sort but cannot reuse a wrong one. The particles are known only by buffer name
    // and generation, so moving them under an unchanged generation would return the old strips.
    return used && count == count_ && particles == particles_ && pointSize == pointSize_ && generation == generation_ &&
           std::memcmp(&clip, &clip_, sizeof(Mat4f)) == 0 && std::memcmp(viewport, viewport_, sizeof(viewport)) == 0;
}

bool PointStrips::arrange(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize, U32 generation)
{
    GLint viewport[4];
    // The viewport is part of the match, so it has to be the same here as at the later draw, or
    // draw sorts again.
    glGetIntegerv(GL_VIEWPORT, viewport);
    return arrangeFor(count, particles, clip, pointSize, generation, viewport) != nullptr;
}

PointStrips::Arrangement* PointStrips::arrangeFor(U32 count, GLuint particles, const Mat4f& clip, F32 pointSize,
                                                  U32 generation, const GLint viewport[4])
{
    // A kept arrangement with sorted false is an answer too: the same draw is refused at once
    // instead of running the count and scan passes again.
    for (Arrangement& a : m_arrangements)
        if (a.matches(count, particles, clip, pointSize, generation, viewport))
            return a.sorted ? &a : nullptr;
    GLContext::Program* countProg = GLContext::getProgram(CountProgram);
    GLContext::Program* scanProg = GLContext::getProgram(ScanProgram);
    GLContext::Program* scatterProg = GLContext::getProgram(ScatterProgram);
    if (!countProg || !scanProg || !scatterProg || count == 0 || count >= MaxSortedPoints ||
        viewport[2] <= 0 || viewport[3] <= 0)
        return nullptr;

    // Strips of whole tiles from the tile column of the viewport's left edge, at most MaxStrips of them.
    S32 origin = (viewport[0] >= 0) ? viewport[0] / TileSize * TileSize : -((-viewport[0] + TileSize - 1) / TileSize * TileSize);
    // Traced for a viewport at x = 100, 1920 wide: origin 64, span 1956, 31 tiles, strips of 64 *
    // ((31 + 15) / 16) = 128 pixels, and (1956 + 127) / 128 = 16 strips. At x = -10 the origin is
    // -64, since plain division would round towards zero and miss the left edge.
    S32 span = viewport[0] + viewport[2] - origin;
    S32 tiles = (span + TileSize - 1) / TileSize;
    S32 stripWidth = TileSize * ((tiles + (S32)MaxStrips - 1) / (S32)MaxStrips);
    U32 numStrips = (U32)((span + stripWidth - 1) / stripWidth);
    // The point program's sprite is one pixel wider than the disc.
    F32 halfSize = 0.5f * (pointSize + 1.0f) + StripMargin;
    // A sprite then reaches two strips at most, so twice the points always fit the slots.
    if (!(2.0f * halfSize < (F32)stripWidth))
        return nullptr;

    // The older of the two arrangements makes room.
    Arrangement& a = (m_arrangements[0].stamp <= m_arrangements[1].stamp) ? m_arrangements[0] : m_arrangements[1];
    // The entry matches nothing while its slots are being replaced; used is set again once all its
    // fields describe the new sort.
    a.used = false;
    U32 numBlocks = (count + StripBlock - 1) / StripBlock;
    // 16 bytes hold one 8-bit count for each of the 16 strips, which is why a block may not have
    // more than 255 points.
    reserve(m_counts, m_countsCapacity, (S64)numBlocks * 16);
    reserve(m_bases, m_basesCapacity, (S64)numBlocks * MaxStrips * 4);
    reserve(a.slots, a.slotsCapacity, (S64)count * 2 * 4);
    // One row of MaxStrips uints per chunk: 10000 points give 20000 / 8192 + 1 = 3 rows, 192
    // bytes.
    reserve(m_chunks, m_chunksCapacity, ((S64)count * 2 / StripChunk + 1) * MaxStrips * 4);
    StripControl control = {};
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_control);
    // Zeroes the totals and the unknown flag, so nothing from the previous sort is carried into
    // this one.
    glBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)sizeof(control), &control);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);

    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, particles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_counts);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, m_control);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, a.slots);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, m_bases);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, m_chunks);
    // One invocation per block and 64 blocks per group: 100000 points make 1563 blocks and 25
    // groups.
    GLuint groups = (numBlocks + 63) / 64;
    setStripUniforms(countProg, clip, viewport, (F32)origin, (F32)stripWidth, numStrips, halfSize, count);
    glDispatchCompute(groups, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    setStripUniforms(scanProg, clip, viewport, (F32)origin, (F32)stripWidth, numStrips, halfSize, count);
    // A single group, because the scan turns the counts of all blocks into running positions. The
    // barrier before it lets it see those counts.
    glDispatchCompute(1, 1, 1);
    glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_control);
    // Waits for the GPU to finish both passes, since the CPU needs the totals for its draw calls
    // and the flag to decide on the scatter pass.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)sizeof(control), &control);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    a.sorted = (control.unknown == 0);
    if (a.sorted)
    {
        setStripUniforms(scatterProg, clip, viewport, (F32)origin, (F32)stripWidth, numStrips, halfSize, count);
        glDispatchCompute(groups, 1, 1);
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    for (GLuint binding = 0; binding <= 5; binding++)
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);

    a.used = true;
    a.stamp = ++m_stamp;
    a.count = count;
    a.particles = particles;
    a.clip = clip;
    a.pointSize = pointSize;
    a.generation = generation;
    std::memcpy(a.viewport, viewport, sizeof(a.viewport));
    a.origin = origin;
    a.stripWidth = stripWidth;
    a.numStrips = numStrips;
    std::memcpy(a.totals, control.totals, sizeof(a.totals));
    return a.sorted ? &a : nullptr;
}

bool PointStrips::draw(U32 count, GLuint particles, GLuint colors, const Mat4f& clip, F32 pointSize, U32 generation)
{
    GLContext::Program* drawProg = GLContext::getProgram(DrawProgram);
    // A scissor of the caller's would have to be intersected with every strip; with depth clamp on, points behind
    // the eye are no longer clipped for certain.
    if (!drawProg || glIsEnabled(GL_SCISSOR_TEST) || glIsEnabled(GL_DEPTH_CLAMP))
        return false;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    // Runs before any draw state is touched, so a refusal leaves nothing to restore, and the
    // sort's clearing of bindings 0 to 5 comes before draw sets its own.
    Arrangement* a = arrangeFor(count, particles, clip, pointSize, generation, viewport);
    if (!a)
        return false;
    S32 origin = a->origin, stripWidth = a->stripWidth;
    U32 numStrips = a->numStrips;

    GLint scissor[4];
    glGetIntegerv(GL_SCISSOR_BOX, scissor);
    drawProg->use();
    glUniformMatrix4fv(drawProg->getUniformLoc("posToClip"), 1, GL_FALSE, clip.getPtr());
    glUniform1f(drawProg->getUniformLoc("pointSize"), pointSize);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, particles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, colors);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, a->slots);
    glEnable(GL_SCISSOR_TEST);
    // Chunk j of every strip in strip order, then chunk j + 1: the layout point_strips_scan.glsl made.
    U32 place = 0;
    // With totals of 10000 and 3000 the first round draws 8192 points at place 0 and 3000 at 8192,
    // the second 1808 at 11192, and the third finds nothing and ends the loop. place advances by
    // exactly what was drawn, so the order of the calls must not change.
    for (U32 before = 0; ; before += StripChunk)
    {
        bool any = false;
        for (U32 s = 0; s < numStrips; s++)
        {
            if (a->totals[s] <= before)
                continue;
            U32 n = std::min(a->totals[s] - before, StripChunk);
            glScissor(origin + (S32)s * stripWidth, viewport[1], stripWidth, viewport[3]);
            glDrawArrays(GL_POINTS, (GLint)place, (GLsizei)n);
            place += n;
            any = true;
        }
        if (!any)
            break;
    }
    glDisable(GL_SCISSOR_TEST);
    // The test was off on entry, or draw would have returned, so only the box needs its old values
    // back.
    glScissor(scissor[0], scissor[1], scissor[2], scissor[3]);
    for (GLuint binding : { 0u, 1u, 3u })
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    return true;
}

} // namespace FW
