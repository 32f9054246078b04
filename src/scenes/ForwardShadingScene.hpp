// scenes/ForwardShadingScene.hpp: the demo's scene: shadow map, G-buffer, and one SSAO lighting pass to the screen.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"
#include "scenes/core/KnobScene.hpp"
#include "scenes/passes/BlurPass.hpp"
#include "scenes/passes/GBuffer.hpp"
#include "scenes/passes/ParticlePass.hpp"

#include <string>
#include <vector>

namespace FW
{

class DynamicMesh;
class ShadedMesh;
class MeshBase;
class ParticleSystem;

// Hemisphere directions (unit length, z >= 0, w = 0) for the SSAO pass and a storage buffer holding them.
class SsaoKernel
{
public:
    // Draws the directions from a generator seeded by the tick counter (a seed for tests); needs a current context.
    explicit            SsaoKernel  (S32 numSamples, U32 seed = 0);

    std::vector<Vec4f>  m_samples;
    GLuint              m_buffer    = 0;    // 16 bytes per sample, GL_SHADER_STORAGE_BUFFER
};

// n x n points in [0, 1)^2, one in each cell of the n x n grid (scrambled radical inverse and Sobol' second
// dimension). The scrambles come from the tick counter unless a non-zero seed is given.
std::vector<Vec2f> generateLdSamples(S32 n, U32 seed = 0);

// The fixed light 25 units above the origin looking down (world -z up): its view and its clip matrix.
void computeLightMatrices(Mat4f& view, Mat4f& clip);

// What each pass of a frame costs, for benchmarks: wall and process CPU seconds (all threads, the software
// renderer's included), added up over the frames while ForwardShadingScene::m_passTimes points here. The particles'
// colours and sorted points count to their system's step (TextStep, or MeshStep for the vector-field particles),
// and the vector-field particles' draws to the box and mesh of their target.
struct ScenePassTimes
{
    enum Pass { TextStep, MeshStep, ShadowScene, ShadowParticles, GBufferScene, GBufferParticles, Lighting, ClearTargets,
                NumPasses };
    static const char* name(S32 pass);
    F64 wall[NumPasses] = {};
    F64 cpu[NumPasses] = {};
    S32 frames = 0;
};

class ForwardShadingScene : public KnobScene
{
public:
    // Needs a current context and g_texturePool; builds the programs (a failed build is fatal), the G-buffer, the
    // kernel, the blur pass, the shadow framebuffer at the given size and the particle pass.
                        ForwardShadingScene (const std::string& name, GLContext* gl, S32 width, S32 height);
    // Deletes the box mesh, the dynamic mesh, the shaded mesh, the G-buffer record and the shadow pass's depth
    // buffer; the other GL objects and the pooled textures stay.
    virtual             ~ForwardShadingScene(void);

    // Fits the targets to the window's client size, then renders a frame through renderFrame over all of it.
    void                render              (Window& window, const CameraControls& camera) override;

    // The frame at the targets' size: the steps, the shadow pass, the G-buffer pass (the particles last in each, as
    // their sorts run while the box and mesh are drawn) and the lighting pass into the framebuffer and viewport
    // bound on entry (0 in the demo), which are bound again on return.
    void                renderFrame         (GLContext* gl, const CameraControls& camera);
    // Gives the G-buffer, the shadow map and its depth buffer and the blur target new storage of the size (the
    // same pool slots); nothing when the size is not positive or already theirs. The caller's framebuffers stay bound.
    void                resize              (S32 width, S32 height);
    // The size of the targets, which the frame covers.
    const Vec2i&        getSize             (void) const    { return m_size; }
    // Takes the box mesh (the scene owns it from here and deletes the one it had); null draws none.
    void                setMesh             (MeshBase* mesh);
    // Takes the dynamic mesh the same way.
    void                setDynamicMesh      (DynamicMesh* mesh);
    // Builds the forward, lighting and shadow programs and the mesh's two, and uploads "ldSamples", then the particle
    // pass's; a failed build is fatal (but in a ShaderReload).
    void                loadShaders         (GLContext* gl) override;
    // Uploads the knobs and the bounce values to the forward program.
    void                setUniforms         (GLContext* gl);
    // Draws the box and the dynamic mesh (when shown) into the bound shadow map with the light's matrices; the
    // particles are drawn there later by the particle pass.
    void                renderShadowMap     (GLContext* gl);

    // Public data (the application hands over the meshes through setMesh and setDynamicMesh, sets the particle
    // systems and writes the per-frame values)
    std::string         m_name;
    std::string         m_forwardProgram;
    std::string         m_ssaoProgram       = "basic_ssao_program";
    std::string         m_shadowProgram     = "shadowmap_prog";
    // The dynamic mesh's forward and shadow programs: the bytes of the two above at bounceEffect 0 with less vertex
    // work (no bounce; four varying slots instead of six), as the software renderer shades vertices on one thread.
    // A key the cache lacks falls back to the program above it.
    std::string         m_forwardMeshProgram;                   // the scene name + "_mesh"
    std::string         m_shadowMeshProgram = "shadowmap_mesh_prog";
    MeshBase*           m_mesh              = nullptr;  // owned
    GBuffer*            m_gbuffer           = nullptr;  // owned
    GLuint              m_shadowFbo         = 0;
    PooledTexture*      m_shadowTexture     = nullptr;  // GL_R32F, the targets' size
    GLuint              m_shadowDepth       = 0;        // GL_DEPTH_COMPONENT32F, the targets' size, the shadow pass's own
    ShadedMesh*         m_shadedMesh        = nullptr;  // owned; optional tessellated mesh, never drawn by this scene
    DynamicMesh*        m_dynamicMesh       = nullptr;  // owned
    bool                m_showDynamicMesh   = true;     // false: the vector-field particles instead
    ParticleSystem*     m_textParticles     = nullptr;  // not owned
    ParticleSystem*     m_vectorFieldParticles = nullptr; // not owned; only drawn with a dynamic mesh set
    Vec3f               m_dynamicMeshOffset = Vec3f(0.0f);
    F32                 m_bounceScale       = 0.0f;
    F32                 m_bounceTime        = 0.0f;
    F32                 m_bouncePeriod      = 0.0f;
    F32                 m_blurOut           = 0.0f;
    SsaoKernel          m_ssaoKernel;
    BlurPass            m_blurPass;
    // The particles' draws: two views (the light's, the camera's) of up to two systems a frame.
    ParticlePass        m_particlePass;
    ScenePassTimes*     m_passTimes         = nullptr;  // not owned; set, every pass is finished and timed

private:
    GBuffer*            loadShadersAndMakeGBuffer(GLContext* gl, S32 width, S32 height);
    // loadShaders but the particle pass's, which builds its own as it is made.
    void                loadSceneShaders    (GLContext* gl);
    void                attachShadowTargets (void);
    // Gives the shadow pass's depth buffer storage of the size.
    void                sizeShadowDepth     (S32 width, S32 height);
    // Tells the particle pass the frame's draws: the light's view into the shadow map, the camera's into the G-buffer.
    void                addParticleDraws    (const Mat4f& lightClip, const Mat4f& toScreen);
    void                drawGeometry        (GLContext* gl, const Mat4f& toCamera, const Mat4f& toScreen);
    void                drawLighting        (GLContext* gl, const Mat4f& toCamera, const Mat4f& toScreen);

    Vec2i               m_size;                         // the targets' size
};

} // namespace FW
