// scenes/core/Scene.hpp: the interface through which the application drives a scene, and the shared action codes.
#pragma once

#include "base/Math.hpp"
#include "base/Timer.hpp"

namespace FW
{

class Window;
class CameraControls;
class CommonControls;

// Action codes handed to Scene::handleAction and written by the overlay's action buttons (1 and 4 are unused).
typedef S32 Action;
enum
{
    Action_None               = 0,
    Action_MarchTetrahedra    = 2,
    Action_ReloadShaders      = 3,
    Action_SaveTexture        = 5,
    Action_Triangulate        = 6,
    Action_AddCameraPoint     = 7,
    Action_FollowPath         = 8,
    Action_RemoveCameraPoint  = 9,
    Action_SaveCameraPoints   = 10,
    Action_RenderPath         = 11,
};

class Scene
{
public:
    // Draws one frame into the current framebuffer, with the window's context and the camera's view.
    virtual void    render      (Window& window, const CameraControls& camera) = 0;
    // Reacts to the codes the scene lists and ignores the others.
    virtual void    handleAction(Action& action, Window& window) = 0;
    // Puts the scene's controls into the overlay (every scene: a plain call of updateGUI).
    virtual void    addGUI      (Window& window, CommonControls& controls) = 0;
    // Removes the scene's controls, then adds its buttons and the four sliders of the selected knob.
    virtual void    updateGUI   (Window& window, CommonControls& controls) = 0;
    // Takes the scene's controls out of the overlay, the sliders of every knob included.
    virtual void    removeGUI   (Window& window, CommonControls& controls) = 0;
    virtual         ~Scene      (void) {}
};

// Fills a scene's knob ranges from a table of (minimum, maximum) per knob, the same in all four components.
void fillKnobRanges(Vec4f ranges[10][2], const F32 table[10][2]);
// The knob sliders every scene's updateGUI adds: a slider stack of the four components of knob g_selectedKnob,
// each from ranges[k][0] to ranges[k][1] (minimum and maximum vectors), captioned "Knob<n>.x = %f" and so on.
void addKnobSliders(CommonControls& controls, Vec4f knobs[10], const Vec4f ranges[10][2]);
// Removes the sliders of all forty knob components.
void removeKnobSliders(CommonControls& controls, Vec4f knobs[10]);

// Index (0 to 9) of the knob whose sliders the scenes show; the application sets it to 0.
extern S32      g_selectedKnob;
// Written by the scenes' action buttons; nothing reads it, removeGUI removes the buttons by it.
extern Action   g_sceneAction;
// The clock that the scenes read; the application restarts it when it is made.
extern Timer    g_demoTimer;

} // namespace FW
