// demo/App.cpp: the application shell: construction order, events, the frame, scene tabs and the camera path.
#include "demo/App.hpp"
#include "base/Error.hpp"
#include "base/Imports.hpp"
#include "base/Main.hpp"
#include "base/Print.hpp"
#include "demo/CameraPath.hpp"
#include "gpu/GLContext.hpp"
#include "io/StateDump.hpp"
#include "platform/Audio.hpp"
#include "platform/Console.hpp"
#include "platform/WindowSystem.hpp"
#include "scenes/ForwardShadingScene.hpp"
#include "scenes/compute/DynamicMesh.hpp"
#include "scenes/compute/ParticleSystem.hpp"
#include "scenes/core/ShaderLoader.hpp"
#include "scenes/core/TexturePool.hpp"

#include <algorithm>
#include <cstdio>

namespace FW
{

namespace
{

// The overlay without repaint on F5; the camera with every feature.
const U32 OverlayFeatures = 0x1FB;
const U32 CameraFeatures  = 0xFF;

} // namespace

App::App(bool withContent)
:   m_commonCtrl(OverlayFeatures),
    m_cameraCtrl(&m_commonCtrl, CameraFeatures)
{
    m_commonCtrl.showFPS(true);
    m_commonCtrl.addStateObject(this);
    m_cameraCtrl.m_keepAligned = true;
    m_commonCtrl.showControls(false);

    m_window.addListener(&m_cameraCtrl);

    m_commonCtrl.addSeparator();
    m_commonCtrl.addButton(&m_action, Action_ReloadShaders, "Enter", "Reload shaders (ENTER)");
    m_commonCtrl.addButton(&m_action, Action_AddCameraPoint, "U+0020", "Add cam point (SPACE)");
    m_commonCtrl.addButton(&m_action, Action_RemoveCameraPoint, "U+007F", "Rem cam point (Del)");
    m_commonCtrl.addButton(&m_action, Action_SaveCameraPoints, "", "Save cam points");
    m_commonCtrl.addButton(&m_action, Action_RenderPath, "", "Render path");
    m_commonCtrl.addButton(&m_action, Action_FollowPath, "", "Follow path");
    m_commonCtrl.addToggle(&m_showSceneTabs, "U+0051", "Show scene tabs (Q)");
    m_commonCtrl.addSeparator();
    for (S32 i = 0; i < 10; i++)
        m_commonCtrl.addToggle(&m_knobToggle, i, String().setFormat("U+%04X", '0' + (i + 1) % 10),
                               String().setFormat("Knob%d", i + 1));

    g_selectedKnob = 0;

    m_window.setTitle("Demo Project");
    m_window.addListener(this);
    m_window.setSize(Vec2i(800, 600));
    m_window.setFullScreen(true);
    m_window.addListener(&m_commonCtrl);

    // Asks for vsync where the swap-control entry exists, but GLContext::swapBuffers sets interval 0 before every
    // present: the frames are not synchronised either way.
    if (isAvailable_wglSwapIntervalEXT())
        wglSwapIntervalEXT(1);
    platform::showCursor(false);

    m_commonCtrl.setStatePrefix("Halvorine by Quenzo");
    m_window.getGL();
    m_cameraCtrl.m_far = 200.0f;
    m_window.repaint();

    g_demoTimer.start();
    g_texturePool = new TexturePool;

    if (withContent)
    {
        initMusic();
        initScenes();
        platform::audioStart();
        platform::audioChannelPlay(m_stream, false);
    }
}

App::~App(void)
{
    m_sceneTabs.clear();
    // The camera and the overlay are destroyed before the window: unhook them while all three still live.
    m_commonCtrl.removeStateObject(this);
    m_window.removeListeners();
}

bool App::handleEvent(const Window::Event& ev)
{
    if (ev.type == Window::EventType_Close)
    {
        m_window.showModalMessage("Exiting...");
        delete this;
        return true;
    }

    // Input reaches the overlay before the application, so its buttons and toggles have been set by now.
    if (ev.type == Window::EventType_KeyDown && ev.key == "!MouseLeft" && ev.mouseKnown && m_showSceneTabs)
    {
        S32 tab = tabAt(ev.mousePos);
        if (tab >= 0)
            m_currentScene = m_sceneTabs[(size_t)tab].scene;
    }
    applyControls();

    m_window.setVisible(true);
    if (ev.type == Window::EventType_Paint)
        render(m_window.getGL());
    m_window.repaint();
    return false;
}

void App::readState(StateDump& d)
{
    d.pushOwner("App");
    d.popOwner();
}

void App::writeState(StateDump& d) const
{
    d.pushOwner("App");
    d.popOwner();
}

void App::render(GLContext* gl)
{
    updateSync();

    glEnable(GL_DEPTH_TEST);
    glClearColor(0.5f, 0.3f, 0.4f, 1.0f);
    // The forward scene's lighting pass writes every pixel of the window: clearing its colour first is work the
    // software renderer would spend for nothing.
    bool sceneCoversWindow = m_currentScene && m_currentScene == m_forwardScene;
    glClear(sceneCoversWindow ? GL_DEPTH_BUFFER_BIT : (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));

    if (m_currentScene)
        m_currentScene->render(m_window, m_cameraCtrl);

    if (m_showSceneTabs)
        drawSceneTabs(gl);

    if (m_renderPath && m_cameraPath)
    {
        glUseProgram(0);
        // The scene's own projection, so that the path lies over the picture.
        Mat4f projection = m_cameraCtrl.getCameraToClip(gl->getViewSize());
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixf(projection.getPtr());
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixf(m_cameraCtrl.getWorldToCamera().getPtr());
        Curve curve = m_cameraPath->sample();
        glBegin(GL_LINES);
        for (const CurvePoint& p : curve)
            glVertex3f(p.V.x, p.V.y, p.V.z);
        glEnd();
    }

    GLContext::checkErrors();
}

void App::drawSceneTabs(GLContext* gl)
{
    static const Vec3f colors[4] = {
        Vec3f(0.952f, 0.968f, 0.149f), Vec3f(0.772f, 0.117f, 0.007f),
        Vec3f(0.207f, 0.101f, 0.858f), Vec3f(0.101f, 0.858f, 0.352f),
    };
    if (!m_sceneTabs.empty())
    {
        Vec2i size = m_window.getSize();
        F32 w = (F32)size.x;
        F32 h = (F32)size.y;
        F32 tabWidth = w / (F32)m_sceneTabs.size();
        F32 top = 1.0f - (h - 80.0f) * 2.0f / h;

        auto tabLeft = [&](size_t i) { return (F32)i * 2.0f * tabWidth / w - 1.0f; };

        // Every quad before any label: a label leaves its own program bound, which would draw the next quad.
        glDisable(GL_DEPTH_TEST);
        glUseProgram(0);
        for (size_t i = 0; i < m_sceneTabs.size(); i++)
        {
            F32 x0 = tabLeft(i);
            F32 x1 = tabLeft(i + 1);
            const Vec3f& c = colors[i % 4];
            glColor3f(c.x, c.y, c.z);
            glBegin(GL_QUADS);
            glVertex2f(x0, -1.0f);
            glVertex2f(x1, -1.0f);
            glVertex2f(x1, top);
            glVertex2f(x0, top);
            glEnd();
        }
        for (size_t i = 0; i < m_sceneTabs.size(); i++)
            gl->drawLabel(String(m_sceneTabs[i].name.c_str()), Vec4f(tabLeft(i) + 0.1f, top - 0.05f, 0.0f, 1.0f),
                          Vec2f(0.5f), 0xFFFFFFFFu);
    }
    GLContext::checkErrors();
}

S32 App::tabAt(const Vec2i& pixel) const
{
    Vec2i size = m_window.getSize();
    if (m_sceneTabs.empty() || size.x <= 0 || pixel.x < 0 || pixel.x >= size.x || pixel.y >= size.y ||
        pixel.y < size.y - 80)
        return -1;
    F32 tabWidth = (F32)size.x / (F32)m_sceneTabs.size();
    return min((S32)((F32)pixel.x / tabWidth), (S32)m_sceneTabs.size() - 1);
}

void App::applyControls(void)
{
    if (m_guiScene != m_currentScene)
    {
        if (m_guiScene)
            m_guiScene->removeGUI(m_window, m_commonCtrl);
        m_guiScene = m_currentScene;
        if (m_guiScene)
            m_guiScene->addGUI(m_window, m_commonCtrl);
    }
    if (m_knobToggle != g_selectedKnob && m_knobToggle >= 0 && m_knobToggle < 10)
    {
        g_selectedKnob = m_knobToggle;
        if (m_guiScene)
            m_guiScene->updateGUI(m_window, m_commonCtrl);
    }
    // Back to none first, so that a button pressed again sets it again.
    Action action = m_action;
    m_action = Action_None;
    if (action != Action_None)
        runAction(action);
}

void App::runAction(Action action)
{
    switch (action)
    {
    case Action_ReloadShaders:
        reloadShaders(action);
        break;
    case Action_AddCameraPoint:
        if (m_cameraPath)
            m_cameraPath->addPoint(m_cameraCtrl.getCameraToWorld());
        break;
    case Action_RemoveCameraPoint:
        if (m_cameraPath)
        {
            m_cameraPath->removeLast();
            showMessage("Camera path: " + std::to_string(m_cameraPath->getNumPoints()) + " points left", "CameraPoints");
        }
        break;
    case Action_SaveCameraPoints:
        saveCameraPath();
        break;
    case Action_RenderPath:
        m_renderPath = !m_renderPath;
        break;
    case Action_FollowPath:
        m_followPath = !m_followPath;
        break;
    default:
        break;
    }
}

void App::reloadShaders(Action action)
{
    GLContext* gl = m_window.getGL();
    ShaderReload reload;
    if (m_currentScene)
        m_currentScene->handleAction(action, m_window);
    // The show's mesh and particles run programs of their own, which no scene builds.
    if (m_dynamicMesh)
        m_dynamicMesh->reloadShaders(gl);
    for (ParticleSystem* particles : { m_textParticles, m_vectorFieldParticles })
        if (particles)
            particles->reloadShaders(gl);
    // One message for the whole reload, so that the next one replaces all of it; the particle systems share
    // programs, whose failure is told once.
    std::string report;
    const std::vector<std::string>& failures = reload.getFailures();
    for (auto it = failures.begin(); it != failures.end(); ++it)
        if (std::find(failures.begin(), it, *it) == it)
            report += (report.empty() ? "" : "\n") + *it;
    showMessage(report.empty() ? std::string("Reloaded shaders") : report, "ShaderReload");
}

bool App::saveCameraPath(void)
{
    if (!m_cameraPath || m_cameraPathFile.empty())
        return false;
    std::string text;
    bool saved = false;
    if (m_cameraPath->getNumPoints() < 4)
        text = "Camera path not saved to '" + m_cameraPathFile + "': it has " +
               std::to_string(m_cameraPath->getNumPoints()) + " points, and needs at least 4";
    else
    {
        // The save is judged by its own error: one that earlier work left pending is kept for its owner.
        String earlier = clearError();
        m_cameraPath->save(m_cameraPathFile);
        saved = !hasError();
        text = saved ? "Saved camera path to '" + m_cameraPathFile + "'" : std::string(getError().getPtr());
        restoreError(earlier);
    }
    logPrintf("%s\n", text.c_str());
    showMessage(text, "CameraPath");
    return saved;
}

void App::showMessage(const std::string& text, const char* key)
{
    m_commonCtrl.message(String(text.c_str()), key);
}

void waitForKey(void)
{
    logPrintf("Press any key to continue . . . ");
    platform::waitForKeyPress();
    logPrintf("\n\n");
}

} // namespace FW
