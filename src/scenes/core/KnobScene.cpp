// scenes/core/KnobScene.cpp: the reload action and the overlay controls that the knob scenes share.
#include "scenes/core/KnobScene.hpp"
#include "gui/Window.hpp"

namespace FW
{

// Gives scenes with ten knobs one shared path for reloading shaders and laying out overlay
// controls. Adding and updating both end in updateControls, which clears the old controls and then
// calls the hooks in a fixed order.
KnobScene::KnobScene(const F32 knobRanges[10][2])
{
    for (Vec4f& k : m_knobs)
        k = Vec4f(0.0f);
    fillKnobRanges(m_knobRanges, knobRanges);
}

void KnobScene::handleAction(Action& action, Window& window)
{
    if (action == Action_ReloadShaders)
        loadShaders(window.getGL());
    else
        sceneAction(action, window);
}

void KnobScene::addGUI(Window& window, CommonControls& controls)
{
    // The first add also runs the removal step, so removeSceneControls must cope with controls
    // that were not added yet.
    updateGUI(window, controls);
}

void KnobScene::updateGUI(Window& window, CommonControls& controls)
{
    (void)window;
    updateControls(controls);
}

void KnobScene::removeGUI(Window& window, CommonControls& controls)
{
    (void)window;
    removeControls(controls);
}

void KnobScene::updateControls(CommonControls& controls)
{
    removeControls(controls);
    addSceneControls(controls);
    addKnobControls(controls);
    addTrailingControls(controls);
}

void KnobScene::removeControls(CommonControls& controls)
{
    // Gets the whole knob array, so the caller need not remember which knob was selected.
    removeKnobSliders(controls, m_knobs);
    removeSceneControls(controls);
}

void KnobScene::addKnobControls(CommonControls& controls)
{
    addKnobSliders(controls, m_knobs, m_knobRanges);
}

} // namespace FW
