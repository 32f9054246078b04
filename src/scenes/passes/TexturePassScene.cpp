// scenes/passes/TexturePassScene.cpp: the actions and controls of the full-screen program scenes.
#include "scenes/passes/TexturePassScene.hpp"

#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/passes/PostPass.hpp"

namespace FW
{

TexturePassScene::TexturePassScene(const F32 knobRanges[10][2])
{
    for (Vec4f& k : m_knobs)
        k = Vec4f(0.0f);
    fillKnobRanges(m_knobRanges, knobRanges);
}

void TexturePassScene::handleAction(Action& action, Window& window)
{
    if (action == Action_ReloadShaders)
        loadShaders(window.getGL());
    else if (action == Action_SaveTexture)
        saveTexture();
}

void TexturePassScene::addGUI(Window& window, CommonControls& controls)
{
    updateGUI(window, controls);
}

void TexturePassScene::updateGUI(Window& window, CommonControls& controls)
{
    removeGUI(window, controls);
    controls.addButton(&g_sceneAction, Action_SaveTexture, "", "Save texture");
    addKnobSliders(controls, m_knobs, m_knobRanges);
}

void TexturePassScene::removeGUI(Window& window, CommonControls& controls)
{
    (void)window;
    removeKnobSliders(controls, m_knobs);
    controls.removeControl(&g_sceneAction);
}

} // namespace FW
