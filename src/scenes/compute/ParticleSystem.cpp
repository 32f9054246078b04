// scenes/compute/ParticleSystem.cpp: seeding particles on a mesh, their compute steps, colours and plain point draw.
#include "scenes/compute/ParticleSystem.hpp"
#include "base/Error.hpp"
#include "base/Random.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/ShaderLoader.hpp"

#include <cmath>
#include <algorithm>
#include <cstring>

namespace FW
{
namespace
{

// Particles are drawn right after a step and tests read them back.
const GLbitfield StepBarrierBits = GL_SHADER_STORAGE_BARRIER_BIT | GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT;

// Scales a 32-bit draw to [0, 1]. The upper end can be reached: 4294967295 rounds up to 2^32 as an
// F32 and gives exactly 1.
const F32 TwoToMinus32 = 1.0f / 4294967296.0f;

// Storage for bytes and a sixteenth more, in whole records, within what GL sizes can say.
GLsizeiptr withRoomToSpare(GLsizeiptr bytes, GLsizeiptr record)
{
    // In S64, so that the sum cannot wrap. With 64-byte records, 6,400 bytes become 6,800, cut to
    // 6,784, which is 106 records instead of 100. Below 16 records the sixteenth is less than one
    // record and nothing is added.
    S64 spare = (S64)bytes + (S64)bytes / 16;
    spare -= spare % (S64)record;
    // Past 2^31 - 1 the spare is given up and just the bytes asked for are returned.
    return (spare > (S64)0x7FFFFFFF) ? bytes : (GLsizeiptr)spare;
}

Vec3f normalizedOrZero(const Vec3f& v)
{
    // Dividing by a zero length would put NaN into the record; the comparison also turns a NaN
    // length into zero.
    F32 l = length(v);
    return (l > 0.0f) ? v / l : Vec3f(0.0f);
}

// Three draws u1, u2, u3 become z, y, x in [-1, 1]: a direction, normalised (zero stays zero).
Vec3f randomDirection(Random& random)
{
    // Drawn in separate statements because the order in which constructor arguments are evaluated
    // is unspecified, and the same seed must give the same directions.
    U32 u1 = random.getU32();
    U32 u2 = random.getU32();
    U32 u3 = random.getU32();
    Vec3f d((F32)u3 * TwoToMinus32 * 2.0f - 1.0f, (F32)u2 * TwoToMinus32 * 2.0f - 1.0f, (F32)u1 * TwoToMinus32 * 2.0f - 1.0f);
    return normalizedOrZero(d);
}

} // namespace

//------------------------------------------------------------------------

ParticleSystem::ParticleSystem(GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, U32 count, const Vec4f& emitter)
:   m_updateProgram     (updateFile),
    m_transformProgram  ("particles_move_trans_cs"),
    m_renderProgram     ("render_particles_txt"),
    m_emitter           (emitter),
    m_numParticles      (count),
    m_bvh               (bvh)
{
    init(gl, true);
}

// Seeds on a mesh. The pointer is kept and read again at each reset, so the mesh must stay alive
// while it is set here. The count is a request, which reset rounds to whole triangles.
ParticleSystem::ParticleSystem(GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, U32 count, const MeshBase* sourceMesh)
:   m_updateProgram     (updateFile),
    m_transformProgram  ("particles_move_trans_cs"),
    m_emitter           (0.0f),
    m_sourceMesh        (sourceMesh),
    m_numParticles      (count),
    m_bvh               (bvh)
{
    init(gl, true);
}

// Works on a buffer made elsewhere: nothing is placed in it, reset leaves it alone and the
// destructor does not delete it. No particle count is taken here, and usableCount limits the one
// in m_numParticles to what the buffer holds.
ParticleSystem::ParticleSystem(GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, GLuint buffer)
:   m_updateProgram     (updateFile),
    m_transformProgram  ("particles_move_trans_cs"),
    m_emitter           (0.0f),
    m_particleBuffer    (buffer),
    m_bvh               (bvh),
    m_ownsBuffer        (false)
{
    init(gl, false);
}

// Needs a current context. The colour buffer is made by this object even when the particles are
// borrowed, so it is deleted in both cases.
ParticleSystem::~ParticleSystem(void)
{
    if (m_ownsBuffer && m_particleBuffer != 0)
        glDeleteBuffers(1, &m_particleBuffer);
    if (m_colorBuffer != 0)
        glDeleteBuffers(1, &m_colorBuffer);
}

// Shaders come first, because reset asserts that the simulation program exists.
void ParticleSystem::init(GLContext* gl, bool place)
{
    loadShaders(gl);
    if (place)
        reset(gl);
}

//------------------------------------------------------------------------

void ParticleSystem::loadShaders(GLContext* gl)
{
    // The update file is both the last source joined and the key of the program, so systems with
    // the same update file look up the same program.
    loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/bvh/bvh.glsl", m_updateProgram }, m_updateProgram);
    GLContext::checkErrors();
    loadComputeProgram(gl, "shaders/shading_comparison/transform_particles.glsl", m_transformProgram);
    GLContext::checkErrors();
    loadComputeProgram(gl, ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl",
        "shaders/shading_comparison/particle_color.glsl" }, ColorProgram);
    GLContext::checkErrors();
    loadShaderProgram(gl,
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/raymarch/noise.glsl", "shaders/shading_comparison/particle_point.glsl",
            "shaders/shading_comparison/particle_vertex.glsl" },
        ShaderFiles{ "shaders/raymarch/decl.glsl", "shaders/shading_comparison/particle_point.glsl",
            "shaders/shading_comparison/particle_fragment.glsl" },
        m_renderProgram);
    GLContext::checkErrors();
}

//------------------------------------------------------------------------

void ParticleSystem::reloadShaders(GLContext* gl)
{
    loadShaders(gl);
    // The key does not record which program made the colours, so without this the old program's
    // colours would pass for current ones.
    m_colorKey = ColorKey();
}

//------------------------------------------------------------------------

S64 ParticleSystem::roundCount(U32 requested, S64 numTriangles)
{
    // Guards the division below as well: a mesh without triangles gets no particles.
    if (numTriangles <= 0)
        return 0;
    S64 count = (S64)requested;
    // At least one particle per triangle, however few were requested.
    if (count < numTriangles)
        count = numTriangles;
    // Rounds up to a multiple of the triangle count: 1,000 requested on 300 triangles give (1,000
    // + 299) / 300 = 4 each, so 1,200.
    count = (count + numTriangles - 1) / numTriangles * numTriangles;
    // -1 says that the count no longer fits a U32; it cannot be mistaken for the 0 of an empty
    // mesh.
    return (count > (S64)0xFFFFFFFFu) ? -1 : count;
}

namespace
{

// Triangles per block of placement; each block draws from its own generator, seeded in block order from the
// caller's, so the particles do not depend on how many threads place them.
const size_t TrianglesPerBlock = 64;

// k particles uniformly over one triangle, with random directions and interpolated normals.
void placeOnTriangle(ParticleRecord* out, U32 k, const Vec3f P[3], const Vec3f N[3], Random& random)
{
    for (U32 i = 0; i < k; i++)
    {
        F32 r1 = (F32)random.getU32() * TwoToMinus32;
        F32 r2 = (F32)random.getU32() * TwoToMinus32;
        // The square root makes the density even: the area cut off at corner P[1] grows with the
        // square of the distance from it, so an unrooted r1 would crowd particles there.
        F32 sq = std::sqrt(r1);
        F32 w1 = 1.0f - sq;
        F32 w2 = sq * r2;
        // The weights sum to 1 and none is negative beyond rounding. For r1 = 0.25 and r2 = 0.5:
        // sq = 0.5, w1 = 0.5, w2 = 0.25, w0 = 0.25.
        F32 w0 = 1.0f - w1 - w2;
        Vec3f p = P[0] * w0 + P[1] * w1 + P[2] * w2;
        Vec3f d = randomDirection(random);
        // Interpolated unit normals come out shorter than 1, and opposite ones can cancel, which
        // leaves a zero normal.
        Vec3f n = normalizedOrZero(N[0] * w0 + N[1] * w1 + N[2] * w2);
        ParticleRecord& r = out[i];
        r.position = Vec4f(p.x, p.y, p.z, 1.0f);
        r.direction = Vec4f(d.x, d.y, d.z, 0.0f);
        r.normal = Vec4f(n.x, n.y, n.z, 0.0f);
        r.start = r.position;
    }
}

} // namespace

// The number of records placeParticles writes for this count, and so the room its pointer form
// needs. Unlike roundCount it rounds down: 1,000 on 300 triangles give 900, and fewer than 300
// give none. After roundCount the two agree.
S64 ParticleSystem::placedCount(const MeshBase* mesh, U32 count)
{
    if (!mesh)
        return count;
    S64 numTris = mesh->numTriangles();
    if (numTris <= 0 || count == 0)
        return 0;
    return (S64)count / numTris * numTris;
}

// Sizes the vector for the pointer form below; on failure it comes back empty, so no half-filled
// records are left to use.
bool ParticleSystem::placeParticles(std::vector<ParticleRecord>& out, const MeshBase* mesh, const Vec4f& emitter,
                                    U32 count, Random& random)
{
    out.resize((size_t)placedCount(mesh, count));
    if (!placeParticles(out.data(), mesh, emitter, count, random))
    {
        out.clear();
        return false;
    }
    return true;
}

// Writes placedCount(mesh, count) records to out, which must have room for them. Without a mesh
// they all start at the emitter. A mesh is checked in full before the first write, so a false
// return leaves out untouched.
bool ParticleSystem::placeParticles(ParticleRecord* out, const MeshBase* mesh, const Vec4f& emitter, U32 count,
                                    Random& random)
{
    if (!mesh)
    {
        for (U32 i = 0; i < count; i++)
        {
            ParticleRecord& r = out[i];
            Vec3f d = randomDirection(random);
            r.position = Vec4f(emitter.x, emitter.y, emitter.z, 1.0f);
            r.direction = Vec4f(d.x, d.y, d.z, 0.0f);
            r.normal = Vec4f(0.0f, 1.0f, 0.0f, 0.0f);
            r.start = r.position;
        }
        return true;
    }

    S64 numTris = mesh->numTriangles();
    // Nothing to place is a success, not an error, and it keeps numTris from being a zero divisor
    // below.
    if (numTris <= 0 || count == 0)
        return true;
    // The loop below reads six floats from the start of each vertex, position then normal, so a
    // shorter stride would read into the next vertex or past the last one.
    if (mesh->vertexStride() < (S32)(6 * sizeof(F32)))
    {
        setError("ParticleSystem: source mesh vertices hold %d bytes, need position and normal!", mesh->vertexStride());
        return false;
    }
    std::vector<Vec3i> triangles;
    triangles.reserve((size_t)numTris);
    for (S32 s = 0; s < mesh->numSubmeshes(); s++)
        for (const Vec3i& tri : mesh->indices(s))
        {
            // Checked here, in serial code, because the parallel loop has no way to report an
            // error or leave early.
            for (int k = 0; k < 3; k++)
                if (tri[k] < 0 || tri[k] >= mesh->numVertices())
                {
                    setError("ParticleSystem: source mesh index %d outside its %d vertices!", tri[k], mesh->numVertices());
                    return false;
                }
            triangles.push_back(tri);
        }

    U32 perTriangle = (U32)((S64)count / numTris);
    // Rounded up, so that a partial last block counts: 130 triangles make (130 + 63) / 64 = 3
    // blocks, the last with 2 triangles.
    size_t numBlocks = (triangles.size() + TrianglesPerBlock - 1) / TrianglesPerBlock;
    std::vector<U32> seeds(numBlocks);
    // All seeds are drawn before the threads start: the caller's generator is shared, and drawing
    // from it inside the loop would race and tie the result to the scheduling.
    for (U32& seed : seeds)
        seed = random.getU32();

    #pragma omp parallel for schedule(dynamic)
    // The counter is signed because older OpenMP accepts no unsigned loop variable.
    for (S64 b = 0; b < (S64)numBlocks; b++)
    {
        Random blockRandom(seeds[(size_t)b]);
        size_t end = std::min(triangles.size(), (size_t)(b + 1) * TrianglesPerBlock);
        for (size_t t = (size_t)b * TrianglesPerBlock; t < end; t++)
        {
            Vec3f P[3], N[3];
            for (int k = 0; k < 3; k++)
            {
                F32 f[6];
                // Copied instead of cast, so the vertex data needs no particular alignment or
                // type.
                std::memcpy(f, mesh->getVertexPtr(triangles[t][k]), sizeof(f));
                P[k] = Vec3f(f[0], f[1], f[2]);
                N[k] = Vec3f(f[3], f[4], f[5]);
            }
            // Triangle t owns records t * perTriangle up to the next triangle's first, so no two
            // threads write the same record and no lock is needed.
            placeOnTriangle(out + t * perTriangle, perTriangle, P, N, blockRandom);
        }
    }
    return true;
}

void ParticleSystem::reset(GLContext* gl)
{
    (void)gl;
    // A borrowed buffer has its content and size decided elsewhere.
    if (!m_ownsBuffer)
        return;
    GLContext::Program* program = GLContext::getProgram(m_updateProgram.c_str());
    FW_ASSERT(program && "ParticleSystem::reset: the simulation program, built at construction, is missing");
    program->use();
    if (m_particleBuffer == 0)
        glGenBuffers(1, &m_particleBuffer);

    if (m_sourceMesh)
    {
        // The current count serves as the request, so it carries over from mesh to mesh: 1,000 on
        // 300 triangles become 1,200, and a later mesh of 500 triangles then gets 1,500.
        S64 count = roundCount(m_numParticles, m_sourceMesh->numTriangles());
        if (count < 0)
        {
            setError("ParticleSystem::reset(): %u particles on %d triangles pass 2^32 - 1!", m_numParticles, m_sourceMesh->numTriangles());
            count = 0;
        }
        m_numParticles = (U32)count;
    }

    // The particles are placed straight into the buffer's storage: no array of their own to fill and copy. Storage
    // that is large enough is kept: new storage is zeroed by the driver page by page, which costs more than placing.
    // It is made with room to spare, as meshes of about the same size round the count up by different amounts.
    S64 n = placedCount(m_sourceMesh, m_numParticles);
    GLsizeiptr bytes = (GLsizeiptr)(n * (S64)sizeof(ParticleRecord));
    glBindBuffer(GL_ARRAY_BUFFER, m_particleBuffer);
    GLint capacity = 0;
    // A buffer just generated has size 0, so the first reset with particles allocates.
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &capacity);
    if (n == 0)
        glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_STATIC_DRAW);
    else if ((S64)capacity < (S64)bytes)
        glBufferData(GL_ARRAY_BUFFER, withRoomToSpare(bytes, RecordBytes), nullptr, GL_STATIC_DRAW);
    // Mapping zero bytes is a GL error, so an empty system counts as placed without mapping.
    bool placed = (n == 0);
    if (n > 0)
    {
        // The old records are not needed, and invalidating the range lets the driver skip waiting
        // for draws that still read them.
        void* storage = glMapBufferRange(GL_ARRAY_BUFFER, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
        Random random;
        placed = storage && placeParticles((ParticleRecord*)storage, m_sourceMesh, m_emitter, m_numParticles, random);
        // Unmapping comes even after a failed placement, as the buffer must not stay mapped.
        // GL_FALSE means the storage was lost while mapped, so the records cannot be used.
        if (storage && glUnmapBuffer(GL_ARRAY_BUFFER) != GL_TRUE)
            placed = false;
    }
    // After a failure both storage and count go to zero, so that update and draw return early
    // instead of using undefined records.
    if (!placed)
    {
        n = 0;
        glBufferData(GL_ARRAY_BUFFER, 0, nullptr, GL_STATIC_DRAW);
    }
    m_numParticles = (U32)n;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Makes makeColors treat its colours as out of date.
    m_version++;
}

// Places all particles anew on the mesh; null goes back to the emitter. With a borrowed buffer
// just the pointer changes.
void ParticleSystem::setSourceMesh(GLContext* gl, const MeshBase* mesh)
{
    m_sourceMesh = mesh;
    reset(gl);
}

void ParticleSystem::setMotion(F32 offset, F32 explode, F32 absorb, bool enabled)
{
    m_offset = offset;
    m_explode = explode;
    m_absorb = absorb;
    m_enabled = enabled;
    // A nonzero offset wins over explode, so the two never act in one update: (0.1, 1) translates,
    // (0, 1) simulates, (0, 0) stays still. Absorb selects no motion; it goes to the colour
    // program.
    m_motion = (offset != 0.0f) ? ParticleMotion_Translate : (explode != 0.0f) ? ParticleMotion_Simulate : ParticleMotion_None;
}

//------------------------------------------------------------------------

U32 ParticleSystem::usableCount(void) const
{
    // Returns before touching GL when there is nothing to measure.
    if (m_numParticles == 0 || m_particleBuffer == 0)
        return 0;
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, m_particleBuffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Asks the buffer itself, since a borrowed one can be given new storage at any time: 100
    // particles over 4,096 bytes of 64-byte records give 64. Dispatching or drawing more would
    // reach past the end.
    return std::min(m_numParticles, (U32)(std::max(size, 0) / RecordBytes));
}

void ParticleSystem::update(GLContext* gl)
{
    (void)gl;
    if (!m_enabled || m_motion == ParticleMotion_None)
        return;
    U32 count = usableCount();
    if (count == 0)
        return;
    // Rounded up so that the last particles get a group too; U64 keeps the sum from wrapping for
    // counts near 2^32.
    GLuint groups = (GLuint)(((U64)count + GroupSize - 1) / GroupSize);

    if (m_motion == ParticleMotion_Translate)
    {
        GLContext::Program* program = GLContext::getProgram(m_transformProgram.c_str());
        FW_ASSERT(program && "ParticleSystem::update: the transform program, built at construction, is missing");
        program->use();
        setUniform1ui(program, "numParticles", count);
        // The shift depends on the offset alone, not on m_stepSeconds: an offset of 0.1 sends -1.1
        // along x at each update, even when no time passed.
        setUniform3f(program, "transDirection", Vec3f(-11.0f * m_offset, 0.0f, 0.0f));
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_particleBuffer);
        glDispatchCompute(groups, 1, 1);
        glMemoryBarrier(StepBarrierBits);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
        m_version++;
        return;
    }

    // No time passed: nothing moves (and a blast not yet started must not start twice).
    if (!(m_stepSeconds > 0.0f))
        return;
    GLContext::Program* program = GLContext::getProgram(m_updateProgram.c_str());
    FW_ASSERT(program && "ParticleSystem::update: the simulation program, built at construction, is missing");
    program->use();
    setUniform1ui(program, "numParticles", count);
    setUniform1f(program, "sceneType", m_sceneType);
    setUniform1f(program, "stepSeconds", m_stepSeconds);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_particleBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m_bvh.triangles);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m_bvh.triangleIndices);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, m_bvh.nodes);
    glDispatchCompute(groups, 1, 1);
    glMemoryBarrier(StepBarrierBits);
    for (GLuint binding : { 0u, 10u, 11u, 12u })
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    m_version++;
}

GLuint ParticleSystem::makeColors(U32 count, bool remake)
{
    // Colours are reused while the version, count, absorb value and buffer all match. The version
    // counts changes made by this class alone, so for records written elsewhere the caller must
    // pass remake.
    if (!remake && m_colorBuffer != 0 && m_colorKey.version == m_version && m_colorKey.count == count &&
        m_colorKey.absorb == m_absorb && m_colorKey.buffer == m_particleBuffer)
        return m_colorBuffer;
    GLContext::Program* program = GLContext::getProgram(ColorProgram);
    FW_ASSERT(program && "ParticleSystem::makeColors: the colour program, built at construction, is missing");
    GLsizeiptr bytes = (GLsizeiptr)count * (GLsizeiptr)sizeof(Vec4f);
    if (m_colorBuffer == 0)
        glGenBuffers(1, &m_colorBuffer);
    // With room for 1,000 colours (16,000 bytes) and 1,100 needed, withRoomToSpare gives 18,688
    // bytes and half more gives 24,000, so 24,000 are allocated.
    if (m_colorCapacity < (S64)bytes)
    {
        // Over a dynamic mesh the count grows a little in many frames: grow by half at least.
        GLsizeiptr grown = std::max(withRoomToSpare(bytes, (GLsizeiptr)sizeof(Vec4f)), (GLsizeiptr)(m_colorCapacity + m_colorCapacity / 2));
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_colorBuffer);
        glBufferData(GL_SHADER_STORAGE_BUFFER, grown, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        m_colorCapacity = (S64)grown;
    }
    program->use();
    setUniform1ui(program, "numParticles", count);
    setUniform1f(program, "ageUniform", m_absorb);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, m_particleBuffer);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, m_colorBuffer);
    glDispatchCompute((GLuint)(((U64)count + GroupSize - 1) / GroupSize), 1, 1);
    // The colours are next read as a vertex attribute, which is the access this bit orders after
    // the shader's writes.
    glMemoryBarrier(GL_VERTEX_ATTRIB_ARRAY_BARRIER_BIT);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    // Records what the colours were made from; drawPoints checks its count and buffer against
    // this.
    m_colorKey = ColorKey{ m_version, count, m_absorb, m_particleBuffer };
    return m_colorBuffer;
}

void ParticleSystem::draw(GLContext* gl, const Mat4f& clip, GBuffer* gbuffer)
{
    (void)gl;
    (void)gbuffer;
    if (!m_enabled)
        return;
    U32 count = usableCount();
    if (count == 0)
        return;
    // A borrowed buffer can get new content without m_version changing, so its colours are made
    // again at each draw.
    makeColors(count, !m_ownsBuffer);
    drawPoints(clip, count);
}

void ParticleSystem::drawPoints(const Mat4f& clip, U32 count)
{
    // Callers must run makeColors with this same count first; the colour array is read for as many
    // points as the position array.
    FW_ASSERT(count > 0 && count <= usableCount() && "ParticleSystem::drawPoints: count outside the particles the buffer holds");
    FW_ASSERT(m_colorBuffer != 0 && m_colorKey.count == count && m_colorKey.buffer == m_particleBuffer &&
              "ParticleSystem::drawPoints: no colours made for this count (call makeColors first)");
    GLContext::Program* program = GLContext::getProgram(m_renderProgram.c_str());
    FW_ASSERT(program && "ParticleSystem::drawPoints: the point program, built at construction, is missing");

    // Effective only at a relink; the shaders fix these locations themselves.
    GLuint handle = program->getHandle();
    glBindFragDataLocation(handle, 0, "diffuse");
    glBindFragDataLocation(handle, 1, "normal");
    glBindFragDataLocation(handle, 2, "position");
    glBindFragDataLocation(handle, 3, "depth");
    program->use();
    setUniformMat4(program, "posToClip", clip);
    setUniform1f(program, "ssaoMask", 0.0f);
    setUniform1f(program, "pointSize", m_pointSize);
    GLint viewport[4];
    GLfloat depthRange[2];
    // Read from GL at each draw, so that the shader gets the viewport and depth range that really
    // apply to the bound target.
    glGetIntegerv(GL_VIEWPORT, viewport);
    glGetFloatv(GL_DEPTH_RANGE, depthRange);
    setUniform4f(program, "pointViewport", Vec4f((F32)viewport[0], (F32)viewport[1], (F32)viewport[2], (F32)viewport[3]));
    setUniform2f(program, "pointDepthRange", Vec2f(depthRange[0], depthRange[1]));

    // Round sprites cut around the centre the vertex stage placed, instead of GL_POINT_SMOOTH: the same disc with an
    // antialiased rim on every driver, where Mesa's software smoothing is slow and overshoots the coverage.
    glDisable(GL_POINT_SMOOTH);
    glEnable(GL_POINT_SPRITE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    glPointSize(m_pointSize);
    // Only the first target changes: blending alpha 0 into the others would leave them as they are anyway.
    GLint framebuffer = 0;
    GLint drawBuffers[4] = {GL_NONE, GL_NONE, GL_NONE, GL_NONE};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // The default framebuffer has one colour output here and needs no change; for others the list
    // is saved first, as glDrawBuffers(1, ...) sets all outputs after the first to GL_NONE.
    if (framebuffer != 0)
    {
        for (GLint i = 0; i < 4; i++)
            glGetIntegerv(GL_DRAW_BUFFER0 + i, &drawBuffers[i]);
        GLenum first = (GLenum)drawBuffers[0];
        glDrawBuffers(1, &first);
    }

    glEnable(GL_BLEND);
    // Adds colour times alpha to what is there: 0.8 at alpha 0.25 adds 0.2. Sums do not depend on
    // order, so the particles need no sorting.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glBindBuffer(GL_ARRAY_BUFFER, m_particleBuffer);
    // The pointer call captures the buffer bound at that moment, so each array's buffer must be
    // bound just before it. The stride steps over the rest of the record.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, RecordBytes, (const void*)0);
    glBindBuffer(GL_ARRAY_BUFFER, m_colorBuffer);
    glVertexAttribPointer(ColorAttrib, 4, GL_FLOAT, GL_FALSE, (GLsizei)sizeof(Vec4f), (const void*)0);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(ColorAttrib);
    glDrawArrays(GL_POINTS, 0, (GLsizei)count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Left enabled, these arrays would feed the next program's attributes from these buffers.
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(ColorAttrib);
    // Blending and the sprite states are switched off, not put back to what they were on entry.
    glDisable(GL_BLEND);
    if (framebuffer != 0)
    {
        // Puts back the four outputs saved above, so the caller's next draw writes to all of them
        // again.
        const GLenum restore[4] = {(GLenum)drawBuffers[0], (GLenum)drawBuffers[1], (GLenum)drawBuffers[2], (GLenum)drawBuffers[3]};
        glDrawBuffers(4, restore);
    }
    glDisable(GL_PROGRAM_POINT_SIZE);
    glDisable(GL_POINT_SPRITE);
}

} // namespace FW
