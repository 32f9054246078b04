// scenes/passes/TexturePassScene.cpp: the frame, knob upload, save, actions and controls of the full-screen program
// scenes.
#include "scenes/passes/TexturePassScene.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/PostPass.hpp"

namespace FW
{

TexturePassScene::TexturePassScene(const std::string& name, const Vec2i& size, const F32 knobRanges[10][2])
:   m_name(name),
    m_size(size)
{
    for (Vec4f& k : m_knobs)
        k = Vec4f(0.0f);
    fillKnobRanges(m_knobRanges, knobRanges);
}

void TexturePassScene::render(Window& window, const CameraControls& camera)
{
    (void)camera;
    renderFrame(window.getGL());
}

void TexturePassScene::setUniforms(void)
{
    GLContext::Program* prog = GLContext::getProgram(m_name.c_str());
    FW_ASSERT(prog && "TexturePassScene::setUniforms: the scene's program is missing (the constructor builds it)");
    prog->use();
    setKnobUniforms(prog, m_knobs);
}

bool TexturePassScene::saveTexture(void)
{
    return FW::saveTexture(savedTexture(), m_size, m_name + ".png");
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
