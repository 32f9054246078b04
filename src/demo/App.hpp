// demo/App.hpp: the demo application: its window, overlay and camera, the start-up, and one frame per paint.
#pragma once

#include "base/Timer.hpp"
#include "demo/DemoTimeline.hpp"
#include "demo/TextMesh.hpp"
#include "geometry/GpuBvh.hpp"
#include "gui/CameraControls.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/core/Scene.hpp"

#include <string>
#include <vector>

class CameraPath;
struct SyncDevice;

namespace FW
{

class DynamicMesh;
class ForwardShadingScene;
class GLContext;
class ParticleSystem;

// App's methods are in two files: App.cpp, the shell (construction, events, the frame, the scene tabs, the state
// hooks), and DemoStartup.cpp, the demo's own content (music and tracks, scenes, greetings, the sync update).
class App : public Window::Listener, public CommonControls::StateObject
{
public:
    struct SceneTab
    {
        Scene*      scene;
        std::string name;
    };

    // The shell (App.cpp).
    // The whole start-up: window, overlay and camera as listeners, the demo's music, tracks and content, then the
    // music plays. With withContent false the music and scene start-up are left out (a host for a scene of one's
    // own: set m_currentScene and add tabs). Failures of the music or the content end the process (exit code 1).
    explicit        App             (bool withContent = true);
    // Destroys the tabs, the camera, the overlay and the window; the start-up's content lives on.
    virtual         ~App            (void);

    // A close request shows "Exiting...", deletes the application and returns true; every other event carries
    // out what the overlay's controls asked for (applyControls), selects the tab under a left click on the shown
    // tab strip, makes the window visible, renders a frame on a paint, asks for the next repaint and returns false.
    virtual bool    handleEvent     (const Window::Event& ev);
    virtual void    readState       (StateDump& d);
    virtual void    writeState      (StateDump& d) const;

    // One frame: sync update, clear, the current scene, the tabs and the camera path when on, GL error check.
    void            render          (GLContext* gl);
    // The strip of scene tabs, 80 pixels high at the bottom of the window.
    void            drawSceneTabs   (GLContext* gl);
    // The index of the tab at a window pixel (y down), or -1 when it is outside the strip or there are no tabs.
    S32             tabAt           (const Vec2i& pixel) const;

    // Carries out what the controls asked for since the last call: the current scene's controls go into the
    // overlay (those of the scene shown before come out), the selected knob's sliders follow m_knobToggle, and
    // the action in m_action runs (runAction), after which m_action is Action_None again.
    void            applyControls   (void);
    // Reload shaders (reloadShaders); add a camera point (the fly camera's camera-to-world) or remove the last,
    // saying how many are left in the messages; save the camera path to m_cameraPathFile; switch m_renderPath or
    // m_followPath.
    void            runAction       (Action action);
    // Builds every program the show runs again: the current scene's (its handleAction of the action), the dynamic
    // mesh's and the particle systems'. A program that does not build keeps the one running, and its compiler text
    // goes to the overlay's messages as well as the console; when all built, the messages say "Reloaded shaders".
    void            reloadShaders   (Action action = Action_ReloadShaders);
    // Saves the camera path to m_cameraPathFile through the safe save, which keeps the old file when it fails; a
    // path of fewer than four points is not saved, as the start-up refuses it. Says how it went in the messages.
    bool            saveCameraPath  (void);
    // Shows the text in the overlay's messages, every line, the first on top; a key replaces the message shown under it.
    void            showMessage     (const std::string& text, const char* key = "");

    // The demo's own start-up and per-frame step (DemoStartup.cpp).
    void            initMusic       (void);
    void            initScenes      (void);
    // The frame's values from the tracks at the music's row written to the scene, the particle systems and the
    // camera; ends the process (exit code 1) once the timeline or the music is over. Nothing before initMusic.
    void            updateSync      (void);
    // The greeting particle system placed on the greeting for a "txt_restart" value (modulo 8, so -1 gives the
    // last); null before the start-up. The greetings share one system: each is placed anew when it comes up, as
    // each is shown once, fresh, in timeline order.
    ParticleSystem* textAt          (S32 index);

    // Public data, in the order the application sets it up
    Window              m_window;
    CommonControls      m_commonCtrl;
    CameraControls      m_cameraCtrl;
    S32                 m_action        = Action_None;
    S32                 m_knobToggle    = 0;
    bool                m_showSceneTabs = false;
    Scene*              m_currentScene  = nullptr;
    std::vector<SceneTab> m_sceneTabs;

    ParticleSystem*     m_currentText           = nullptr;
    ParticleSystem*     m_vectorFieldParticles  = nullptr;
    ForwardShadingScene* m_forwardScene         = nullptr;
    U32                 m_stream                = 0;
    SyncDevice*         m_syncDevice            = nullptr;
    Alphabet            m_alphabet              = {};
    DynamicMesh*        m_dynamicMesh           = nullptr;
    ParticleSystem*     m_textParticles         = nullptr;    // the greetings' one system
    std::vector<Mesh<MeshVertex>*> m_textMeshes;                // one per greeting text
    S32                 m_placedText            = -1;         // the greeting m_textParticles is placed on
    CameraPath*         m_cameraPath            = nullptr;
    std::string         m_cameraPathFile;                     // where the path was read from, and is saved to
    bool                m_followPath            = true;
    bool                m_renderPath            = false;

    const SyncTrack*    m_tracks[Track_Count]   = {};
    F64                 m_lastRow               = -1.0;       // the music row of the last frame; -1 before the first
    GpuBvhBuffers       m_bvhBuffers;
    Scene*              m_guiScene              = nullptr;    // the scene whose controls the overlay holds
};

// The music position of the stream as a sync row (seconds x g_rowsPerSecond) (DemoStartup.cpp).
F64 getMusicRow(U32 stream);

// Prints "Press any key to continue . . . ", waits for one key on the console, then prints "\n\n" (App.cpp).
void waitForKey(void);

} // namespace FW
