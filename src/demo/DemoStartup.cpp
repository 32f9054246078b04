// demo/DemoStartup.cpp: the demo's music, tracks and content at start-up, and the sync-driven step of each frame.
#include "demo/App.hpp"

#include "base/Error.hpp"
#include "base/Print.hpp"
#include "demo/CameraPath.hpp"
#include "geometry/BvhTriangle.hpp"
#include "geometry/GpuBvh.hpp"
#include "geometry/SplitBvh.hpp"
#include "platform/Audio.hpp"
#include "scenes/ForwardShadingScene.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "scenes/core/Exit.hpp"

namespace FW
{
namespace
{

// Sets up the demo and then drives it from the music's playing position. initMusic opens the
// stream and fills m_tracks, and initScenes loads the meshes, builds the BVH buffers and creates
// the scene with its two particle systems. updateSync turns the playing position into a row,
// samples the tracks there and hands the values to the objects that exist, so it needs initMusic
// to have run. The greetings share one particle system: textAt re-places its particles when
// another text comes up. Failed set-up steps end the program with a message.
S32 g_lastTextIndex = 0;

const char* const BoxMeshFile  = "assets/demo_box/simple_box.obj";
const char* const AlphabetDir  = "assets/alphabet/";
const char* const CamPathFile  = "assets/cam_path.txt";
const char* const MusicFile    = "assets/epic_dubstep.ogg";
const U32         NumParticles = 800000;

// A content step that failed leaves its error pending: say what failed and end, before anything uses the result.
void exitOnError(const char* what)
{
    if (hasError())
        exitWithMessage(std::string(what) + ": " + clearError().getPtr());
}

} // namespace

F64 getMusicRow(U32 stream)
{
    // The fraction of the row is kept so that tracks can interpolate between keys: 10 seconds of
    // music give about row 22.5.
    return platform::audioChannelBytes2Seconds(stream, platform::audioChannelGetPosition(stream)) * g_rowsPerSecond;
}

void App::initMusic(void)
{
    if (!platform::audioInit(44100))
        exitWithMessage("coult not init bass");
    m_stream = platform::audioStreamCreateFile(MusicFile);
    if (!m_stream)
        exitWithMessage(std::string("coult not load mp3: ") + MusicFile);
    m_syncDevice = createSyncDevice("tracks/sync");
    if (!m_syncDevice)
        exitWithMessage("out of memory");
    // The results are not checked for null, because sampling reads a null track as 0, just as it
    // does a track whose file is missing.
    for (S32 i = 0; i < Track_Count; i++)
        m_tracks[i] = getSyncTrack(m_syncDevice, getDemoTrackName(i));
}

void App::initScenes(void)
{
    GLContext* gl = m_window.getGL();
    Vec2i size = m_window.getSize();
    Timer timer;
    timer.start();

    MeshBase* box = importMesh(BoxMeshFile);
    exitOnError("Cannot load the box mesh");
    // Catches an import that set no error but still gave nothing to build a BVH from.
    if (!box || box->numTriangles() == 0)
        exitWithMessage(std::string("The box mesh has no triangles: ") + BoxMeshFile);
    Mat4f scale;
    scale.set(0, 0, 2.0f);
    scale.set(1, 1, 2.0f);
    scale.set(2, 2, 2.0f);
    // The scaling comes before the conversion to triangles, so the BVH and the drawn mesh both
    // hold the doubled box.
    box->xform(scale);
    logPrintf("Load box mesh: %f\n", timer.end());

    loadAlphabet(m_alphabet, AlphabetDir);
    exitOnError("Cannot load the letter meshes");
    logPrintf("Load alphabet: %f\n", timer.end());

    {
        // SplitBvh takes the address of this list, so the list must outlive it. The block frees
        // the CPU copies once the upload has returned the buffers that both particle systems use.
        std::vector<BvhTriangle> triangles;
        std::vector<const Material*> materials;
        meshToTriangles(*box, triangles, materials);
        exitOnError("Cannot convert the box mesh for its BVH");
        SplitBvh bvh(&triangles, 16, 4);
        GpuBvh gpuBvh(bvh);
        m_bvhBuffers = gpuBvh.upload();
    }
    logPrintf("Generate bvh: %f\n", timer.end());

    m_forwardScene = new ForwardShadingScene("forward_shading", gl, size.x, size.y);
    m_forwardScene->setMesh(box);
    m_sceneTabs.push_back({m_forwardScene, "Forward"});

    // Only the first greeting is placed now; the others are placed into the same storage as they come up.
    for (const std::string& text : getGreetingTexts())
        m_textMeshes.push_back(makeTextMesh(m_alphabet, text));
    m_textParticles = new ParticleSystem(gl, m_bvhBuffers, "shaders/shading_comparison/move_lights.glsl", NumParticles, m_textMeshes[0]);
    // Records that the storage already holds text 0, so textAt places nothing again while greeting
    // 0 is asked for.
    m_placedText = 0;
    exitOnError("Cannot make the greeting particles");
    m_currentText = m_textParticles;
    m_forwardScene->m_textParticles = m_currentText;
    logPrintf("Generate particles: %f\n", timer.end());

    // Must come before the vector field particles, which are constructed from this mesh's vertex
    // buffer.
    m_dynamicMesh = new DynamicMesh(gl, Vec4f(-10.0f, -10.0f, -10.0f, 0.3125f), "shaders/tetrahedra_march/scene.glsl");
    m_forwardScene->setDynamicMesh(m_dynamicMesh);
    logPrintf("Dynamic mesh shaders: %f\n", timer.end());

    m_vectorFieldParticles = new ParticleSystem(gl, m_bvhBuffers, "shaders/shading_comparison/move_lights_vec_field.glsl", m_dynamicMesh->m_vertexBuffer);
    m_forwardScene->m_vectorFieldParticles = m_vectorFieldParticles;
    m_vectorFieldParticles->m_pointSize = 9.8f;
    m_currentScene = m_forwardScene;

    m_cameraPath = new CameraPath(CamPathFile);
    m_cameraPathFile = CamPathFile;
    exitOnError("Cannot load the camera path");
    // updateSync evaluates the path only from 4 points up, so a shorter one would leave the camera
    // unmoved.
    if (m_cameraPath->getNumPoints() < 4)
        exitWithMessage(std::string("The camera path needs at least 4 points: ") + CamPathFile);
    logPrintf("Load cam paths: %f\n", timer.end());
}

ParticleSystem* App::textAt(S32 index)
{
    // Also keeps the modulo below from dividing by zero when there are no text meshes.
    if (!m_textParticles || m_textMeshes.empty())
        return nullptr;
    // textIndexFor gives 0 to 7, and the second modulo keeps the index inside the mesh list
    // whatever its length. A restart value of 9 gives text 1.
    S32 text = (S32)((size_t)textIndexFor(index) % m_textMeshes.size());
    if (text != m_placedText)
    {
        m_textParticles->setSourceMesh(m_window.getGL(), m_textMeshes[(size_t)text]);
        exitOnError("Cannot place the greeting particles");
        m_placedText = text;
    }
    return m_textParticles;
}

void App::updateSync(void)
{
    if (!m_syncDevice)
        return;
    F64 row = getMusicRow(m_stream);
    SyncFrame f = sampleSyncFrame(m_tracks, row);
    // Needs the previous frame's row, so it must run before m_lastRow is overwritten. Going from
    // row 22.5 to 22.6 gives a step of about 0.044 seconds.
    F32 stepSeconds = particleStepSeconds(m_lastRow, row);
    m_lastRow = row;

    if (m_dynamicMesh)
        for (S32 i = 0; i < 4; i++)
            m_dynamicMesh->m_sync[i] = f.sync[i];
    if (m_forwardScene)
        m_forwardScene->m_dynamicMeshOffset = Vec3f(0.0f, f.clothYPos, 0.0f);

    // Acts only when the truncated track value changes. The initial 0 matches the greeting
    // initScenes has placed, so row 0 causes no needless placement.
    if (f.textRestart != g_lastTextIndex)
    {
        g_lastTextIndex = f.textRestart;
        m_currentText = textAt(f.textRestart);
        if (m_forwardScene)
            m_forwardScene->m_textParticles = m_currentText;
    }
    if (m_currentText)
    {
        // Runs after the switch above, so a greeting that has just come up gets this frame's
        // motion and not the last one's.
        m_currentText->setMotion(f.offset, f.explode, f.absorb, f.textOn != 0);
        m_currentText->m_stepSeconds = stepSeconds;
    }

    if (m_forwardScene)
    {
        m_forwardScene->m_bounceTime = f.bounceTime;
        m_forwardScene->m_bouncePeriod = f.bouncePeriod;
        m_forwardScene->m_bounceScale = f.bounceScale;
        // Written as a negated comparison, so a NaN track value shows the dynamic mesh, as 0 does.
        m_forwardScene->m_showDynamicMesh = !(f.partSwitch > 0.0f);
        m_forwardScene->m_blurOut = f.blurOut;
    }
    if (m_vectorFieldParticles)
    {
        m_vectorFieldParticles->m_sceneType = f.partSwitch;
        m_vectorFieldParticles->m_stepSeconds = stepSeconds;
    }

    if (m_followPath && m_cameraPath && m_cameraPath->getNumPoints() >= 4)
        m_cameraCtrl.setCameraToWorld(m_cameraPath->evaluate(f.camTime));

    // Taken in seconds and not in rows, because isMusicOver compares it with the stream's length.
    F64 played = platform::audioChannelBytes2Seconds(m_stream, platform::audioChannelGetPosition(m_stream));
    if (isTimelineOver(f.blurOut) || isMusicOver(played, platform::audioStreamLength(m_stream)))
        exitProcess(1);
}

} // namespace FW
