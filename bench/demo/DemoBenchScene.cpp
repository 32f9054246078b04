// demo/DemoBenchScene.cpp: the frame benchmarks' shared content and moments.
#include "DemoBenchScene.hpp"

#include "base/Error.hpp"
#include "geometry/BvhTriangle.hpp"
#include "geometry/GpuBvh.hpp"
#include "geometry/SplitBvh.hpp"
#include "mesh/Mesh.hpp"
#include "scenes/core/TexturePool.hpp"
#include "support/GLTestContext.hpp"

namespace FW
{

// Builds the demo's content once and lets benchmarks move it to a chosen moment. The first call
// acquires the headless context before making GL objects, loads the assets, then builds the scene;
// later calls return the same object, and a failed attempt is not repeated, so callers must test
// ok first. setMoment samples the sync tracks at a row and spreads the values over scene,
// particles and camera, while readBuffer and placeParticles save and restore particle data.
DemoBenchScene& demoBenchScene(void)
{
    static DemoBenchScene d;
    static bool tried = false;
    if (tried)
        return d;
    tried = true;
    if (!GLTestContext::acquire(&d.error))
        return d;
    d.gl.reset(new GLContext(Vec2i(1280, 720)));
    g_texturePool = new TexturePool;

    MeshBase* box = importMesh("assets/demo_box/simple_box.obj");
    loadAlphabet(d.alphabet, "assets/alphabet/");
    d.path.load("assets/cam_path.txt");
    d.sync = createSyncDevice("tracks/sync");
    if (!box || hasError() || !d.sync)
    {
        d.error = "run scripts/content.sh first (and from the repository root)";
        return d;
    }
    for (S32 i = 0; i < Track_Count; i++)
        d.tracks[i] = getSyncTrack(d.sync, getDemoTrackName(i));
    Mat4f scale;
    for (int k = 0; k < 3; k++)
        scale.set(k, k, 2.0f);
    // Doubles the box along x, y and z before its triangles are taken, so the BVH the particles
    // use matches the mesh that is drawn.
    box->xform(scale);

    std::vector<BvhTriangle> triangles;
    std::vector<const Material*> materials;
    meshToTriangles(*box, triangles, materials);
    SplitBvh bvh(&triangles, 16, 4);
    GpuBvhBuffers bvhBuffers = GpuBvh(bvh).upload();

    d.scene = new ForwardShadingScene("forward_shading", d.gl.get(), 800, 600);
    d.scene->setMesh(box);
    // One particle system per greeting, all sharing the same BVH buffers. setMoment indexes them
    // in this order.
    for (const std::string& text : getGreetingTexts())
        d.texts.push_back(new ParticleSystem(d.gl.get(), bvhBuffers, "shaders/shading_comparison/move_lights.glsl", 800000,
                                             makeTextMesh(d.alphabet, text)));
    d.mesh = new DynamicMesh(d.gl.get(), Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), "shaders/tetrahedra_march/scene.glsl");
    d.scene->setDynamicMesh(d.mesh);
    // Built on the dynamic mesh's vertex buffer, so the mesh has to be created first.
    d.vectorField = new ParticleSystem(d.gl.get(), bvhBuffers, "shaders/shading_comparison/move_lights_vec_field.glsl", d.mesh->m_vertexBuffer);
    d.vectorField->m_pointSize = 9.8f;
    d.scene->m_vectorFieldParticles = d.vectorField;
    d.ok = !hasError();
    if (!d.ok)
        d.error = clearError().getPtr();
    return d;
}

// A request larger than the buffer is cut to its size: 100 bytes from a 64-byte buffer gives 64.
// The array buffer binding is left at 0.
std::vector<U8> readBuffer(GLuint buffer, S64 bytes)
{
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    if (bytes >= 0 && bytes < size)
        size = (GLint)bytes;
    std::vector<U8> out((size_t)size);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, size, out.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return out;
}

// Needs d.ok, as it uses the scene objects and divides by the number of texts.
void setMoment(DemoBenchScene& d, CameraControls& camera, F64 row)
{
    SyncFrame f = sampleSyncFrame(d.tracks, row);
    for (S32 i = 0; i < 4; i++)
        d.mesh->m_sync[i] = f.sync[i];
    d.scene->m_dynamicMeshOffset = Vec3f(0.0f, f.clothYPos, 0.0f);
    // The remainder wraps the index around the list: with 5 texts, index 7 selects text 2.
    ParticleSystem* text = d.texts[(size_t)textIndexFor(f.textRestart) % d.texts.size()];
    text->reset(d.gl.get());
    text->setMotion(f.offset, f.explode, f.absorb, f.textOn != 0);
    d.scene->m_textParticles = text;
    d.scene->m_bounceTime = f.bounceTime;
    d.scene->m_bouncePeriod = f.bouncePeriod;
    d.scene->m_bounceScale = f.bounceScale;
    // The dynamic mesh shows while the switch is zero or below; the same value is also passed to
    // the vector field as its scene type.
    d.scene->m_showDynamicMesh = !(f.partSwitch > 0.0f);
    d.scene->m_blurOut = f.blurOut;
    d.vectorField->m_sceneType = f.partSwitch;
    camera.setCameraToWorld(d.path.evaluate(f.camTime));
}

void placeParticles(const ParticleSystem* particles, const std::vector<U8>& placed)
{
    glBindBuffer(GL_ARRAY_BUFFER, particles->m_particleBuffer);
    // Overwrites from the first byte and does not resize. Data longer than the buffer makes GL
    // raise an error and write nothing, so placed should come from a buffer at most this large.
    glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)placed.size(), placed.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace FW
