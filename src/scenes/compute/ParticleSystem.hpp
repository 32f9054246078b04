// scenes/compute/ParticleSystem.hpp: particles in one GPU buffer, moved by compute shaders and drawn as blended points.
#pragma once

#include "base/Math.hpp"
#include "geometry/GpuBvh.hpp"
#include "gpu/GLContext.hpp"

#include <string>
#include <vector>

namespace FW
{

class GBuffer;
class MeshBase;
class Random;

// Which compute step ParticleSystem::update runs.
enum ParticleMotion
{
    ParticleMotion_None         = 0,    // nothing runs
    ParticleMotion_Translate    = 1,    // "particles_move_trans_cs" shifts the particles from their start
    ParticleMotion_Simulate     = 2,    // the update file's program, with the BVH
};

// One particle: the 64-byte record of the shaders' struct Particle (shaders/raymarch/decl.glsl).
struct alignas(16) ParticleRecord
{
    Vec4f   position;       // (x, y, z, 1)
    Vec4f   direction;      // (x, y, z, 0): a random unit vector, or zero
    Vec4f   normal;         // unit normal with w = 0; w is a per-particle scalar the shaders may change
    Vec4f   start;          // equal to position when placed
};
static_assert(sizeof(ParticleRecord) == 64, "ParticleRecord must match struct Particle in shaders/raymarch/decl.glsl");

class ParticleSystem
{
public:
    static constexpr S32    RecordBytes     = 64;
    static constexpr U32    GroupSize       = 64;       // particles per work group
    static constexpr GLuint ColorAttrib     = 3;        // the point program's colour attribute
    static constexpr const char* ColorProgram = "particles_color_cs";

    // Public methods
    // All three need a current GL 4.3 context and build the programs (a failed build is fatal); updateFile is the
    // simulation shader and the key of its program. The system starts disabled with ParticleMotion_None.
    // Emitter form: count particles at the emitter, point program "render_particles_txt".
                    ParticleSystem      (GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, U32 count, const Vec4f& emitter);
    // Mesh form: particles on the mesh's triangles (see reset); the mesh is not owned and must outlive the system.
                    ParticleSystem      (GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, U32 count, const MeshBase* sourceMesh);
    // Over a buffer the caller owns (the dynamic mesh's vertices): count 0 until the caller sets m_numParticles;
    // nothing is placed, and reset never reallocates that buffer.
                    ParticleSystem      (GLContext* gl, const GpuBvhBuffers& bvh, const std::string& updateFile, GLuint buffer);
    // Deletes the particle buffer only when the system made it.
                    ~ParticleSystem     (void);
                    ParticleSystem      (const ParticleSystem&) = delete;
    ParticleSystem& operator=           (const ParticleSystem&) = delete;

    // Builds the simulation program, "particles_move_trans_cs", ColorProgram and the point program; a failed build
    // is fatal.
    void            loadShaders         (GLContext* gl);
    // The same for programs that are running (in a ShaderReload, one that does not build keeps the one running);
    // the colours are made anew at the next draw, by the colour program as it is then.
    void            reloadShaders       (GLContext* gl);
    // Places the particles anew (seeded from the tick counter) and uploads them, into the buffer's storage when it
    // holds them (a smaller count keeps the larger storage; new storage has a sixteenth to spare). With a source mesh
    // of t triangles the count is rounded up to a multiple of t (at least t); a mesh without triangles gives an
    // empty system. A mesh
    // whose vertices hold fewer than six floats, an index outside the vertices, or a count past 2^32 - 1 sets an error
    // and also leaves the system empty. Over a foreign buffer it does nothing.
    void            reset               (GLContext* gl);
    // Stores the mesh and resets.
    void            setSourceMesh       (GLContext* gl, const MeshBase* mesh);
    // Stores the values; the motion becomes Translate if offset != 0, else Simulate if explode != 0, else None.
    void            setMotion           (F32 offset, F32 explode, F32 absorb, bool enabled);
    // One compute step for the motion, nothing when disabled or empty; a simulation step advances m_stepSeconds
    // (nothing when that is not positive). Fenced for drawing and reading back.
    void            update              (GLContext* gl);
    // Draws the particles as smoothed points blended additively into the bound framebuffer's first draw buffer
    // (nothing when disabled or empty), in one plain draw; clip maps world to clip space. The colours are made first
    // (makeColors; over a foreign buffer, which may have changed unseen, every time). The G-buffer is not used.
    void            draw                (GLContext* gl, const Mat4f& clip, GBuffer* gbuffer = nullptr);

    // What a pass that draws the particles itself needs.
    // Grows with every step and reset that moved the particles (a foreign buffer's owner may move them unseen).
    U32             version             (void) const    { return m_version; }
    // The particle count limited to what the buffer holds (0 without a buffer).
    U32             usableCount         (void) const;
    // False for the system over a buffer the caller owns.
    bool            ownsBuffer          (void) const    { return m_ownsBuffer; }
    // Makes the colours of the first count particles (ColorProgram: one vec4 each) unless those made last were made
    // from the same version, count, fade value and buffer and remake is false; returns the buffer that holds them.
    GLuint          makeColors          (U32 count, bool remake);
    // The plain draw of the first count particles with the colours makeColors made last for that count: each point
    // a disc of m_pointSize pixels with an antialiased rim around the window centre its vertex stage places (under
    // the current viewport and depth range), writing that centre's depth; blended (source alpha, one) into the first
    // draw buffer only. The attribute arrays end disabled, blending off and the draw buffers as they were.
    void            drawPoints          (const Mat4f& clip, U32 count);

    // Pure steps of reset (tested alone).
    // The count reset gives for a request and a triangle count: 0 without triangles, else the request raised to
    // at least t and then to a multiple of t; -1 when that passes 2^32 - 1.
    static S64      roundCount          (U32 requested, S64 numTriangles);
    // The number of records placeParticles writes: count without a mesh, count / t per triangle of a mesh of t
    // triangles (0 without triangles).
    static S64      placedCount         (const MeshBase* mesh, U32 count);
    // Places count particles: on the mesh's triangles (count / triangles per triangle, submesh by submesh, in index
    // order; blocks of triangles draw from generators seeded in order from random, in parallel) or, without a mesh,
    // at the emitter. False (out emptied) when the mesh cannot be read as described at reset.
    static bool     placeParticles      (std::vector<ParticleRecord>& out, const MeshBase* mesh, const Vec4f& emitter,
                                         U32 count, Random& random);
    // The same into placedCount records at out; false, with out partly written, for an unreadable mesh.
    static bool     placeParticles      (ParticleRecord* out, const MeshBase* mesh, const Vec4f& emitter, U32 count,
                                         Random& random);

    // Public data (the scene sets m_numParticles of the system over the dynamic mesh each frame)
    std::string     m_updateProgram;
    std::string     m_transformProgram;
    std::string     m_renderProgram;
    Vec4f           m_emitter;
    const MeshBase* m_sourceMesh        = nullptr;
    U32             m_numParticles      = 0;
    GLuint          m_particleBuffer    = 0;
    GpuBvhBuffers   m_bvh;
    ParticleMotion  m_motion            = ParticleMotion_None;
    F32             m_offset            = 0.0f;
    F32             m_explode           = 0.0f;
    F32             m_absorb            = 0.0f;     // "ageUniform"
    bool            m_enabled           = false;
    F32             m_pointSize         = 6.5f;
    F32             m_sceneType         = 1.0f;
    // The time one simulation step advances (uniform "stepSeconds"): the demo gives the music time since the last
    // frame, so that the motion follows the music at any frame rate. Zero or less: the step does nothing.
    F32             m_stepSeconds       = 1.0f / 60.0f;

private:
    void            init                (GLContext* gl, bool place);

    // What the colours in m_colorBuffer were made from.
    struct ColorKey
    {
        U32         version             = 0;
        U32         count               = 0;
        F32         absorb              = 0.0f;
        GLuint      buffer              = 0;
    };

    bool            m_ownsBuffer        = true;
    U32             m_version           = 1;        // counts the steps and resets that moved the particles
    GLuint          m_colorBuffer       = 0;        // one vec4 per particle
    S64             m_colorCapacity     = 0;        // bytes
    ColorKey        m_colorKey;
};

} // namespace FW
