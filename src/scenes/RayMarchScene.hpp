// scenes/RayMarchScene.hpp: a signed-distance scene sphere-traced full screen, meshed on the GPU by marching
// tetrahedra slab by slab, and exported as "out.obj" grouped by material.
#pragma once

#include "scenes/core/KnobScene.hpp"

#include <string>
#include <vector>

namespace FW
{

class GLContext;
class ProceduralTextureScene;

class RayMarchScene : public KnobScene
{
public:
    // One marched vertex (std430, 48 bytes); three consecutive vertices make a triangle.
    struct Vertex
    {
        Vec3f   pos;
        F32     material;       // a whole number
        Vec3f   normal;
        F32     pad0;
        Vec2f   uv;
        Vec2f   pad1;
    };

    // How a volume is marched: slabs of 4 cells high, each dispatched as groups.x x 1 x groups.z groups of 4^3 cells.
    struct SlabPlan
    {
        Vec2i   groups;         // gx, gz
        S64     counters;       // 64 gx gz: counts per slab
        S32     slabs;
        F32     slabStep;       // 4 x cube length: the rise from one slab to the next
    };

    // Makes the two buffers, builds the three programs (fatal when one does not build) and loads the two material
    // textures (a file that cannot be imported keeps texture 0 and is named on standard output).
                        RayMarchScene   (const std::string& name, GLContext* gl);

    // Renders the procedural inputs, then sphere-traces the scene into the framebuffer that was bound.
    void                render          (Window& window, const CameraControls& camera) override;

    // render with the context and the size of the window.
    void                renderFrame     (GLContext* gl, const Vec2i& windowSize, const CameraControls& camera);
    // (Re)builds the ray-march, tetrahedra and normals programs.
    void                loadShaders     (GLContext* gl) override;
    // Loads "assets/metal.png" and "assets/broken_glass.png" and clears the procedural inputs.
    void                loadTextures    (void);
    // Uploads the camera, knobs, volume and samplers and binds the textures (units 0, 1, then 2, 3, ... for the
    // inputs that are set), with "procTexMask" holding bit i for each input i that is set. A pending GL error is fatal.
    void                setUniforms     (const Vec2i& windowSize, const CameraControls& camera);
    // Meshes the volume with the knobs of this moment and returns the triangles' vertices, slab by slab, each slab
    // starting exactly where the one below ends (so a closed surface meshes closed across the seams); prints
    // "done <count>". On a buffer that cannot be made or mapped it stops with an error set and returns what it has.
    std::vector<Vertex> marchTetrahedra (GLContext* gl);
    // Writes the triangles sorted (stably) by material with "mtllib kalvoria.mtl" and "usemtl kalvoria<id>" lines;
    // false (printed, error set) when the file cannot be written completely.
    static bool         exportObj       (const std::vector<Vertex>& vertices, const std::string& fileName);
    // The OBJ text exportObj writes.
    static std::string  formatObj       (const std::vector<Vertex>& vertices);

    // The slab plan of a volume; no slabs when a size is 0 or less.
    static SlabPlan     planSlabs       (const Vec3i& volumeSize, F32 cubeLength);
    // Replaces values[0, n) by their exclusive prefix sums and returns the total (64 bits: it cannot wrap).
    static U64          exclusivePrefixSum(U32* values, S64 n);
    // The smallest n with 64 n^3 >= numVertices: the normals pass's (n, n, n) groups.
    static S32          normalsGroups   (U64 numVertices);
    // The material of a triangle: the second and third ids when they agree, else the first.
    static F32          triangleMaterial(F32 first, F32 second, F32 third);
    // An id as a whole number: truncated toward zero, NaN as 0, clamped to +-1e9.
    static S32          materialIndex   (F32 id);
    // Texture units of the procedural inputs: 2, 3, ... for the set ones in index order, -1 for the null ones.
    static void         procTextureUnits(ProceduralTextureScene* const inputs[10], S32 units[10]);

    std::string         m_name;
    std::string         m_programKey;
    std::string         m_tetrahedraKey;
    std::string         m_normalsKey;
    U32                 m_vertexBuffer      = 0;
    U32                 m_countBuffer       = 0;
    U32                 m_hullTexture       = 0;
    U32                 m_brokenGlassTexture = 0;
    ProceduralTextureScene* m_procTextures[10] = {};
    bool                m_showVolumeSliders = false;
    Vec3f               m_volumeStart       = Vec3f(-10.2f, -6.849f, -6.62f);
    F32                 m_cubeLength        = 0.087f;
    Vec3i               m_volumeSize        = Vec3i(191, 241, 145);

protected:
    // 2 marches the volume and writes "out.obj" (3, the reload, is the base's).
    void                sceneAction     (Action& action, Window& window) override;
    // "Show volume sliders" and "March " before the knob sliders, and with the first set the volume's sliders after them.
    void                addSceneControls(CommonControls& controls) override;
    void                addTrailingControls(CommonControls& controls) override;
    void                removeSceneControls(CommonControls& controls) override;
};

// Set by the "Show volume sliders" toggle when it changes; a host may rebuild the scene's controls then.
extern bool g_sceneGuiDirty;

} // namespace FW
