// scenes/ParticleSystemTest.cpp: count rounding, motion choice, placement on triangles, the GPU steps, versions and
// colours, and the plain draw.
#include "scenes/compute/ParticleSystem.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "base/Random.hpp"
#include "mesh/Mesh.hpp"
#include "support/GLState.hpp"
#include "support/GLTestContext.hpp"

#include <EGL/egl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace FW;

namespace
{

// Drives a particle system whose records live in a GL buffer, and checks it by reading back either
// those records or the pixels it draws. The count and placement rules are static functions, so
// they are tested on plain vectors first. The other tests build a system over a mesh, an emitter
// point or a buffer of their own, call setMotion to choose and enable the motion, then call update
// or draw. Some write m_numParticles, m_stepSeconds or m_pointSize directly, and readParticles
// takes its length from the first of these. A closing glGetError catches GL errors raised earlier
// in a test.
const char* TextUpdate = "shaders/shading_comparison/move_lights.glsl";

// Two triangles in the z = 0 plane, normals +z.
Mesh<MeshVertex> makeQuad(void)
{
    // Corners run counter-clockwise from the origin, and both triangles share the diagonal
    // (0,0)-(2,1). Each has area 1, and the line y = x / 2 separates them, which the placement
    // test uses to tell which triangle a particle fell on.
    Mesh<MeshVertex> mesh;
    const Vec3f corners[4] = { Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(2, 1, 0), Vec3f(0, 1, 0) };
    for (const Vec3f& p : corners)
    {
        MeshVertex v{};
        v.p = p;
        v.n = Vec3f(0, 0, 1);
        mesh.addVertex(v);
    }
    S32 s = mesh.addSubmesh();
    mesh.mutableIndices(s).add(Vec3i(0, 1, 2));
    mesh.mutableIndices(s).add(Vec3i(0, 2, 3));
    return mesh;
}

// Copies the first m_numParticles records back from the GPU. The count must fit the buffer: a
// larger range makes glGetBufferSubData fail with a GL error and leaves the vector as it was
// constructed. The array buffer binding is 0 afterwards, not what it was before.
std::vector<ParticleRecord> readParticles(const ParticleSystem& ps)
{
    std::vector<ParticleRecord> v(ps.m_numParticles);
    glBindBuffer(GL_ARRAY_BUFFER, ps.m_particleBuffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(v.size() * sizeof(ParticleRecord)), v.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return v;
}

} // namespace

class ParticleSystemTest : public GLTest {};

// The count is the triangle count times the requested share per triangle, rounded up. For 800000
// on 3000 the share is 266.67, so 267 * 3000 = 801000. The last case pins the direction of
// rounding: 613566757 * 7 = 4294967299 no longer fits 32 bits and gives -1, while rounding down
// would give 4294967292, which fits.
TEST_F(ParticleSystemTest, CountIsRoundedToWholeTriangles)
{
    struct Case { U32 requested; S64 triangles; S64 expected; };
    const Case cases[] = {
        { 800000, 1000, 800000 },       // 800 per triangle
        { 800000, 3000, 801000 },       // 267 per triangle
        { 10, 64, 64 },                 // at least one per triangle
        { 800000, 0, 0 },               // no triangles: empty, no division by zero
        { 0xFFFFFFFFu, 7, -1 },         // past 2^32 - 1
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParticleSystem::roundCount(c.requested, c.triangles), c.expected) << c.requested << " on " << c.triangles;
}

// Placement fills the triangles in index order with equal shares, so 2000 particles on two
// triangles make two runs of 1000 and the index alone tells where a particle must lie.
TEST_F(ParticleSystemTest, PlacesParticlesInsideTheirTriangles)
{
    Mesh<MeshVertex> quad = makeQuad();
    std::vector<ParticleRecord> out;
    Random random(5);
    ASSERT_TRUE(ParticleSystem::placeParticles(out, &quad, Vec4f(0.0f), 2000, random));
    ASSERT_EQ(out.size(), 2000u);
    for (size_t i = 0; i < out.size(); i++)
    {
        const ParticleRecord& r = out[i];
        F32 x = r.position.x, y = r.position.y;
        // The first 1000 on (0,0)-(2,0)-(2,1), i.e. y <= x / 2; the rest on (0,0)-(2,1)-(0,1), y >= x / 2.
        bool first = i < 1000;
        // The small margins allow for float rounding when a point is mixed from three corners. z
        // and w are compared exactly below, since the plane is z = 0 and w is set, not computed
        // from the corners.
        ASSERT_GE(x, -1e-5f); ASSERT_LE(x, 2.0f + 1e-5f); ASSERT_GE(y, -1e-5f); ASSERT_LE(y, 1.0f + 1e-5f);
        ASSERT_TRUE(first ? (y <= x * 0.5f + 1e-5f) : (y >= x * 0.5f - 1e-5f)) << "particle " << i;
        ASSERT_EQ(r.position.z, 0.0f);
        ASSERT_EQ(r.position.w, 1.0f);
        // start repeats the placed position, which the translate step later measures from. The w
        // components are fixed at 1 for points and 0 for the direction and normal; the simulation
        // later uses the normal's w as the particle's age.
        ASSERT_EQ(r.start.x, r.position.x); ASSERT_EQ(r.start.y, r.position.y); ASSERT_EQ(r.start.w, 1.0f);
        ASSERT_NEAR(length(Vec3f(r.direction.x, r.direction.y, r.direction.z)), 1.0f, 1e-5f);
        ASSERT_EQ(r.direction.w, 0.0f);
        ASSERT_NEAR(r.normal.z, 1.0f, 1e-6f);
        ASSERT_EQ(r.normal.w, 0.0f);
    }

    // Without a mesh: all at the emitter, normal up.
    ASSERT_TRUE(ParticleSystem::placeParticles(out, nullptr, Vec4f(1.0f, 2.0f, 3.0f, 9.0f), 5, random));
    // The vector held 2000 records before this call, so the size shows that old contents are
    // replaced, not appended to. The emitter's w of 9 is not carried over: positions come out with
    // w = 1.
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[4].position.y, 2.0f);
    EXPECT_EQ(out[4].position.w, 1.0f);
    EXPECT_EQ(out[4].normal.y, 1.0f);

    // A triangle pointing past the vertices is refused, not read.
    quad.mutableIndices(0).add(Vec3i(0, 1, 4));
    // Errors are sticky, so clearing first makes sure that the one found below comes from this
    // call. The second clear keeps it from leaking into later tests.
    clearError();
    EXPECT_FALSE(ParticleSystem::placeParticles(out, &quad, Vec4f(0.0f), 300, random));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(hasError());
    clearError();
}

TEST_F(ParticleSystemTest, TranslateMovesFromTheStartAndDisabledStaysStill)
{
    Mesh<MeshVertex> quad = makeQuad();
    ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 1000, &quad);
    ASSERT_EQ(ps.m_numParticles, 1000u);
    EXPECT_EQ(ps.m_renderProgram, "");
    // Kept as the reference for all later comparisons. Placement is random, so the expected
    // positions can only be stated relative to what was read here.
    std::vector<ParticleRecord> before = readParticles(ps);

    // Disabled: the step does nothing.
    ps.setMotion(0.5f, 0.0f, 0.0f, false);
    EXPECT_EQ(ps.m_motion, ParticleMotion_Translate);
    ps.update(nullptr);
    EXPECT_EQ(readParticles(ps)[7].position.x, before[7].position.x);

    ps.setMotion(0.5f, 0.0f, 0.0f, true);
    ps.update(nullptr);
    ps.update(nullptr);     // absolute: a second step lands in the same place
    std::vector<ParticleRecord> after = readParticles(ps);
    for (size_t i = 0; i < after.size(); i++)
    {
        // The expected x is taken from start, not from the previous position. Were the step
        // relative, the two updates would add up and the particles would end twice as far away.
        ASSERT_FLOAT_EQ(after[i].position.x, before[i].start.x - 5.5f) << "particle " << i;
        ASSERT_EQ(after[i].position.y, before[i].start.y);
        // start must survive the step unchanged, since it is the base of the next translation.
        ASSERT_EQ(after[i].start.x, before[i].start.x);
    }

    // Simulation: particles fly and age.
    ps.setMotion(0.0f, 1.0f, 0.0f, true);
    ps.update(nullptr);
    std::vector<ParticleRecord> flown = readParticles(ps);
    EXPECT_GT(flown[3].normal.w, 0.0f);
    EXPECT_NE(flown[3].position.z, after[3].position.z);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// An explosion lasts as long in music time at any frame rate: 3.1 s stepped 7 times a second ends where 60 steps a
// second end, within a few percent of how far the particles flew.
TEST_F(ParticleSystemTest, StepsFollowTimeNotFrames)
{
    Mesh<MeshVertex> quad = makeQuad();
    ParticleSystem fast(nullptr, GpuBvhBuffers(), TextUpdate, 2000, &quad);
    ParticleSystem slow(nullptr, GpuBvhBuffers(), TextUpdate, 2000, &quad);
    ASSERT_EQ(fast.m_numParticles, slow.m_numParticles);
    // The same start for both.
    std::vector<ParticleRecord> start = readParticles(fast);
    glBindBuffer(GL_ARRAY_BUFFER, slow.m_particleBuffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)(start.size() * sizeof(ParticleRecord)), start.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    const F32 seconds = 3.1f;
    // Both runs cover the same 3.1 seconds: 186 steps of about 0.0167 s are 60 a second, and 22
    // steps of about 0.141 s are roughly 7 a second.
    struct { ParticleSystem* system; S32 steps; } runs[] = { {&fast, 186}, {&slow, 22} };
    for (auto& run : runs)
    {
        run.system->setMotion(0.0f, 1.0f, 0.0f, true);
        // The step length is set by hand, so the result does not depend on how fast the test
        // itself runs.
        run.system->m_stepSeconds = seconds / (F32)run.steps;
        for (S32 i = 0; i < run.steps; i++)
            run.system->update(nullptr);
    }
    std::vector<ParticleRecord> a = readParticles(fast), b = readParticles(slow);
    // The distances are summed over the particles and compared as totals. A single particle may
    // therefore differ by more than the 3 percent, as long as the whole set stays close.
    F64 flown = 0.0, apart = 0.0;
    for (size_t i = 0; i < a.size(); i++)
    {
        flown += length(a[i].position.getXYZ() - start[i].position.getXYZ());
        apart += length(a[i].position.getXYZ() - b[i].position.getXYZ());
        ASSERT_NEAR(a[i].normal.w, seconds, 1e-3f) << "particle " << i << " aged by the time stepped";
        ASSERT_NEAR(b[i].normal.w, seconds, 1e-3f) << "particle " << i << " aged by the time stepped";
    }
    // Guards the comparison below: if neither system moved, both sums would be near zero and the
    // ratio would say nothing about the time steps.
    EXPECT_GT(flown / (F64)a.size(), 10.0) << "the particles barely moved";
    EXPECT_LT(apart, 0.03 * flown) << "expected the same music time to give nearly the same places at 7 and 60 frames per second";

    // No time passed, nothing moves.
    std::vector<U8> before(a.size() * sizeof(ParticleRecord));
    // Comparing raw bytes covers every field of the record, so a zero-length step may not touch
    // the direction or the age either, not just the position.
    std::memcpy(before.data(), a.data(), before.size());
    fast.m_stepSeconds = 0.0f;
    fast.update(nullptr);
    std::vector<ParticleRecord> still = readParticles(fast);
    EXPECT_EQ(std::memcmp(still.data(), before.data(), before.size()), 0);
}

// Walks one system through four meshes to show when its storage is kept and when it grows. The
// buffer name stays the same throughout, even when the storage behind it is made anew, so holders
// of the name need no update.
TEST_F(ParticleSystemTest, NewMeshIsPlacedIntoTheStorageThatHoldsIt)
{
    GLint size = 0;
    // Asks GL for the size in bytes of the system's current storage, which shows a reallocation
    // that the unchanged buffer name would hide.
    auto bufferSize = [&](const ParticleSystem& ps)
    {
        glBindBuffer(GL_ARRAY_BUFFER, ps.m_particleBuffer);
        glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return size;
    };
    // One triangle or three, each in its own plane z = depth.
    auto strip = [](S32 triangles, F32 depth)
    {
        Mesh<MeshVertex> mesh;
        for (S32 i = 0; i < triangles + 2; i++)
        {
            MeshVertex v{};
            v.p = Vec3f((F32)(i / 2), (F32)(i % 2), depth);
            v.n = Vec3f(0, 0, 1);
            mesh.addVertex(v);
        }
        S32 s = mesh.addSubmesh();
        for (S32 i = 0; i < triangles; i++)
            mesh.mutableIndices(s).add(Vec3i(i, i + 1, i + 2));
        return mesh;
    };
    Mesh<MeshVertex> quad = makeQuad(), one = strip(1, 5.0f), three = strip(3, -2.0f), two = strip(2, 1.0f);
    ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 1000, &quad);
    GLuint buffer = ps.m_particleBuffer;
    // Storage is made with room for a sixteenth more than the count, rounded down: 1000 + 1000 /
    // 16 = 1062 records. A request for 2000 gives 2000 + 125 = 2125 in the last case below.
    const GLint spared = 1062 * ParticleSystem::RecordBytes;    // a sixteenth more, in whole records
    ASSERT_EQ(bufferSize(ps), spared);

    // The cases depend on their order, since each starts from the storage the one before left.
    // Three triangles round 1000 up to 334 * 3 = 1002, which still fits 1062 records; 2000 does
    // not and forces new storage.
    struct Case { const Mesh<MeshVertex>* mesh; U32 request; F32 depth; U32 count; GLint bytes; };
    const Case cases[] = {
        { &one, 1000, 5.0f, 1000, spared },         // the same count: the storage is kept
        { &three, 1000, -2.0f, 1002, spared },      // a few more: within the room to spare
        { &two, 500, 1.0f, 500, spared },           // fewer: only they are placed, drawn and stepped
        { &quad, 2000, 0.0f, 2000, 2125 * ParticleSystem::RecordBytes },   // more: new storage
    };
    for (const Case& c : cases)
    {
        // m_numParticles serves as the request here: setSourceMesh rounds it to whole triangles
        // and writes the result back. It has to be set before each call, or the rounded count of
        // the previous mesh would be the next request.
        ps.m_numParticles = c.request;
        ps.setSourceMesh(nullptr, c.mesh);
        EXPECT_EQ(ps.m_particleBuffer, buffer);
        ASSERT_EQ(ps.m_numParticles, c.count);
        EXPECT_EQ(bufferSize(ps), c.bytes) << c.count << " particles";
        std::vector<ParticleRecord> placed = readParticles(ps);
        // Each mesh lies at a different depth from the one before it, so a record left over from
        // the previous mesh would show at once. Only the counted records are read; the spare room
        // behind them is not checked.
        for (size_t i = 0; i < placed.size(); i++)
            ASSERT_NEAR(placed[i].position.z, c.depth, 1e-5f) << "particle " << i << " of " << c.count;
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// With no triangles the request of 800000 comes down to zero particles. The system must still
// accept motion settings, and both update and draw must run on it without a GL error.
TEST_F(ParticleSystemTest, EmptyMeshGivesAnEmptySystem)
{
    Mesh<MeshVertex> empty;
    ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 800000, &empty);
    EXPECT_EQ(ps.m_numParticles, 0u);
    EXPECT_FALSE(ps.m_enabled);
    EXPECT_EQ(ps.m_motion, ParticleMotion_None);

    // Offset decides first, then explode; absorb alone moves nothing but is kept for drawing.
    struct Case { F32 offset, explode, absorb; ParticleMotion motion; };
    const Case cases[] = {
        { 0.5f, 1.0f, 0.0f, ParticleMotion_Translate },
        { 0.0f, 1.0f, 0.0f, ParticleMotion_Simulate },
        { 0.0f, 0.0f, 0.3f, ParticleMotion_None },
        { -0.0f, 1e-30f, 0.0f, ParticleMotion_Simulate },
    };
    for (const Case& c : cases)
    {
        ps.setMotion(c.offset, c.explode, c.absorb, true);
        EXPECT_EQ(ps.m_motion, c.motion) << c.offset << ", " << c.explode;
        EXPECT_EQ(ps.m_absorb, c.absorb);
        EXPECT_TRUE(ps.m_enabled);
    }
    // An active motion and the enabled flag take away the other reasons for update and draw to do
    // nothing, which leaves the zero count as the case under test.
    ps.setMotion(0.0f, 1.0f, 0.0f, true);
    ps.update(nullptr);
    ps.draw(nullptr, Mat4f());
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// All 64 particles sit on one emitter point in the middle of a 16 x 16 target, so their blended
// light piles up where the test reads it.
TEST_F(ParticleSystemTest, DrawsBlendedPointsAndRestoresState)
{
    ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 64, Vec4f(0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(ps.m_renderProgram, "render_particles_txt");
    GLTestContext::bindFramebuffer(16, 16);
    glDisable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);

    ps.draw(nullptr, Mat4f());      // disabled: nothing
    // Starts at a value other than the cleared colour, so a read that fails to write the pixel
    // cannot pass for an untouched background.
    U32 px = 1;
    glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    EXPECT_EQ(px, 0u);

    ps.setMotion(0.0f, 0.0f, 0.0f, true);
    ps.draw(nullptr, Mat4f());
    U32 block[4] = {};
    // The centre of the target is the corner shared by pixels 7 and 8 in both directions. Taking
    // the brightest of these four keeps the check independent of which of them a point on the
    // corner covers.
    glReadPixels(7, 7, 2, 2, GL_RGBA, GL_UNSIGNED_BYTE, block);
    U32 brightest = 0;
    // The low byte of a little-endian RGBA pixel is its red channel.
    for (U32 b : block)
        brightest = std::max(brightest, b & 0xFFu);
    EXPECT_GT(brightest, 100u) << "64 points at the centre must add up to a bright spot";
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    // Attribute arrays are global state here, so one left enabled could make a later draw by other
    // code read from the wrong buffer.
    for (GLuint a = 0; a <= ParticleSystem::ColorAttrib; a++)
        EXPECT_FALSE(isAttribArrayEnabled(a)) << "attribute array " << a << " left enabled";

    // The colours follow what they are made from: fully faded points add nothing, and back at full they add again.
    auto centre = [&](F32 absorb)
    {
        glClear(GL_COLOR_BUFFER_BIT);
        ps.setMotion(0.0f, 0.0f, absorb, true);
        ps.draw(nullptr, Mat4f());
        U32 centrePx = 0;
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &centrePx);
        return centrePx & 0xFFu;
    };
    EXPECT_EQ(centre(1.0f), 0u);
    EXPECT_GT(centre(0.0f), 100u);
    // With absorb back at 0 the points would be bright, so a black pixel here comes from the zero
    // count and not from fading.
    ps.m_numParticles = 0;
    EXPECT_EQ(centre(0.0f), 0u);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    GLTestContext::releaseFramebuffer();
}

// A system can work on a buffer that somebody else made. It may step the records in it but must
// neither resize nor delete it.
TEST_F(ParticleSystemTest, OverAForeignBufferKeepsIt)
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    std::vector<ParticleRecord> data(10);
    for (ParticleRecord& r : data)
        r.position = r.start = Vec4f(1.0f, 2.0f, 3.0f, 1.0f);
    glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * 64), data.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    {
        // The count starts at zero because the constructor is given only a buffer name. The caller
        // must set m_numParticles before anything moves, and a reset before that must be harmless.
        ParticleSystem ps(nullptr, GpuBvhBuffers(), "shaders/shading_comparison/move_lights_vec_field.glsl", buffer);
        EXPECT_EQ(ps.m_numParticles, 0u);
        ps.reset(nullptr);
        // A count past the buffer is limited to it.
        ps.m_numParticles = 1000;
        ps.setMotion(0.0f, 1.0f, 0.0f, true);
        ps.update(nullptr);
        // The count is put back before reading, because readParticles does not limit it and would
        // ask for a range past the end of the buffer.
        ps.m_numParticles = 10;
        std::vector<ParticleRecord> moved = readParticles(ps);
        // The last record is checked, so the limited step must have reached the end of the buffer
        // and not stopped short.
        EXPECT_NE(moved[9].position.x, 1.0f);
        EXPECT_EQ(moved[9].start.x, 1.0f);
    }
    // Read after the inner block has ended, so the size also covers what the system's destructor
    // does to a buffer it does not own.
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(size, 640) << "the owner's buffer must stay as it was";
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// One point into four float targets, as the G-buffer pass draws it: the first target gets a disc of the point's
// diameter with an antialiased rim (the coverage of a smoothed point), the other three are not written at all.
TEST_F(ParticleSystemTest, PointIsADiscOfItsDiameterAndTouchesOnlyTheFirstTarget)
{
    typedef void (*ClearBufferfv)(GLenum, GLint, const GLfloat*);
    // The function is looked up at run time through EGL. It clears one colour target by index,
    // which glClear cannot do, as that gives all active draw buffers the same colour.
    ClearBufferfv clearBuffer = (ClearBufferfv)eglGetProcAddress("glClearBufferfv");
    const int Size = 32;
    GLuint fbo = 0, textures[4] = {};
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenTextures(4, textures);
    for (int i = 0; i < 4; i++)
    {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        // Float targets keep the blended values without rounding them to 8 bits or clamping them,
        // which the area sum below relies on.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, Size, Size, 0, GL_RGBA, GL_FLOAT, nullptr);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + i, GL_TEXTURE_2D, textures[i], 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLenum buffers[4] = { GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3 };
    glDrawBuffers(4, buffers);
    ASSERT_EQ(framebufferStatus(), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    glViewport(0, 0, Size, Size);
    glDisable(GL_DEPTH_TEST);

    // Positions are in clip space, where 1/32 is half a pixel of the 32-pixel target: the second
    // case lands on a pixel centre, and the third is 0.15 and 0.35 pixels off the corner. The
    // disc's area must not depend on such shifts.
    struct Case { const char* where; F32 x, y, diameter; };
    const Case cases[] = {
        { "on a pixel corner", 0.0f, 0.0f, 6.5f },
        { "on a pixel centre", 1.0f / Size, 1.0f / Size, 6.5f },
        { "off centre, larger", 0.3f / Size, 0.7f / Size, 9.8f },
    };
    for (const Case& c : cases)
    {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // These values are exact binary fractions, so they come back from a float texture
        // unchanged and can be compared with ==. They also differ per channel, which shows a write
        // to a single channel.
        const F32 kept[4] = { 0.25f, 0.5f, 0.75f, 0.125f };
        for (int i = 1; i < 4; i++)
            clearBuffer(GL_COLOR, i, kept);

        ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 1, Vec4f(c.x, c.y, 0.0f, 1.0f));
        ps.m_pointSize = c.diameter;
        ps.setMotion(0.0f, 0.0f, 0.0f, true);
        ps.draw(nullptr, Mat4f());

        std::vector<Vec4f> px((size_t)Size * Size);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glReadPixels(0, 0, Size, Size, GL_RGBA, GL_FLOAT, px.data());
        F32 peak = 0.0f, sum = 0.0f;
        for (const Vec4f& p : px)
        {
            peak = std::max(peak, p.x);
            sum += p.x;
        }
        ASSERT_GT(peak, 0.0f) << c.where;
        // The resting colour is white, so red is alpha times coverage: full at the inside, the disc's area in all.
        F32 disc = 3.14159265f * 0.25f * c.diameter * c.diameter;
        // Dividing by the peak removes the point's alpha, leaving the summed coverage in pixels. A
        // diameter of 6.5 gives an area of about 33.2 and allows an error of about 0.66; 9.8 gives
        // about 75.4.
        EXPECT_NEAR(sum / peak, disc, 0.02f * disc) << c.where;
        int full = 0;
        for (const Vec4f& p : px)
            full += (p.x > 0.999f * peak) ? 1 : 0;
        // The area alone could also come from a wide, soft blob. Asking for at least half of it at
        // full strength, 16 pixels for diameter 6.5, requires a flat inside with a narrow rim.
        EXPECT_GE(full, (int)(0.5f * disc)) << c.where << ": the inside of the disc must be fully covered";

        for (int i = 1; i < 4; i++)
        {
            // glReadPixels reads only the attachment selected here, so each of the other targets
            // has to be selected in turn.
            glReadBuffer(GL_COLOR_ATTACHMENT0 + i);
            glReadPixels(0, 0, Size, Size, GL_RGBA, GL_FLOAT, px.data());
            for (const Vec4f& p : px)
                ASSERT_TRUE(p.x == kept[0] && p.y == kept[1] && p.z == kept[2] && p.w == kept[3])
                    << c.where << ": target " << i << " was written";
        }
    }
    GLint drawBuffer = 0;
    // The last of the four draw buffers is the telling one: a draw that limits output to the first
    // target and does not undo it would leave GL_NONE here.
    glGetIntegerv(GL_DRAW_BUFFER3, &drawBuffer);
    EXPECT_EQ(drawBuffer, GL_COLOR_ATTACHMENT3) << "the draw buffers must be restored";
    EXPECT_FALSE(glIsEnabled(GL_POINT_SPRITE));
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteTextures(4, textures);
    glDeleteFramebuffers(1, &fbo);
}

// The version a drawing pass knows the particles by grows with every step and reset that moves them, and the plain
// draw over a foreign buffer colours what the buffer holds now, though nothing of the system's own moved it.
TEST_F(ParticleSystemTest, VersionFollowsTheStepsAndForeignBuffersAreColouredAnew)
{
    Mesh<MeshVertex> quad = makeQuad();
    ParticleSystem ps(nullptr, GpuBvhBuffers(), TextUpdate, 100, &quad);
    EXPECT_TRUE(ps.ownsBuffer());
    EXPECT_EQ(ps.usableCount(), 100u);
    // In each row, moves says whether the version must change. The reset row has the system
    // disabled, so a reset counts as a move even when steps are held back.
    struct Step { const char* what; F32 offset; bool enabled; bool reset; bool moves; };
    const Step steps[] = {
        { "a disabled step", 0.5f, false, false, false },
        { "a step without motion", 0.0f, true, false, false },
        { "a translate step", 0.5f, true, false, true },
        { "a reset", 0.0f, false, true, true },
    };
    for (const Step& c : steps)
    {
        // Taken before setMotion, so the rows that expect no change also show that setting the
        // motion does not raise the version by itself.
        U32 before = ps.version();
        ps.setMotion(c.offset, 0.0f, 0.0f, c.enabled);
        if (c.reset)
            ps.reset(nullptr);
        else
            ps.update(nullptr);
        EXPECT_EQ(ps.version() != before, c.moves) << c.what;
    }

    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    // One point, so that no channel saturates.
    std::vector<ParticleRecord> data(1);
    data[0].position = data[0].start = Vec4f(0.0f, 0.0f, 0.0f, 1.0f);
    // Replaces the contents under the same buffer name without telling the system, as the owner of
    // a foreign buffer may do at any time.
    auto upload = [&](F32 heat)
    {
        // w of the normal picks the colour: resting white-blue or hot orange.
        for (ParticleRecord& r : data)
            r.normal = Vec4f(0.0f, 1.0f, 0.0f, heat);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(data.size() * sizeof(ParticleRecord)), data.data(), GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    };
    upload(0.0f);
    ParticleSystem field(nullptr, GpuBvhBuffers(), "shaders/shading_comparison/move_lights_vec_field.glsl", buffer);
    EXPECT_FALSE(field.ownsBuffer());
    field.m_numParticles = (U32)data.size();
    field.setMotion(0.0f, 0.0f, 0.0f, true);
    GLTestContext::bindFramebuffer(16, 16);
    glDisable(GL_DEPTH_TEST);
    auto centre = [&](void)
    {
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        field.draw(nullptr, Mat4f());
        U32 px = 0;
        glReadPixels(8, 8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
        // The whole pixel is returned, not just red, because the two colours may differ mainly in
        // the other channels.
        return px;
    };
    U32 resting = centre();
    U32 version = field.version();
    // Only the buffer's contents change here. A draw that reused its colours because the version
    // had not moved would still show the resting ones.
    upload(1.5f);
    U32 hot = centre();
    EXPECT_EQ(field.version(), version) << "nothing of the system's own moved the particles";
    EXPECT_NE(hot, resting) << "expected the colours of what the foreign buffer holds now";
    upload(0.0f);
    // Going back must give exactly the first pixel again, so no colour from the hot upload may
    // remain.
    EXPECT_EQ(centre(), resting);
    GLTestContext::releaseFramebuffer();
    glDeleteBuffers(1, &buffer);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
