// scenes/passes/TexturePassScene.cpp: the frame, knob upload, save action and button of the full-screen program scenes.
#include "scenes/passes/TexturePassScene.hpp"
#include "gpu/GLContext.hpp"
#include "gui/CommonControls.hpp"
#include "gui/Window.hpp"
#include "scenes/core/SceneUniforms.hpp"
#include "scenes/core/TextureFile.hpp"
#include "scenes/passes/PostPass.hpp"

namespace FW
{

// Turns a full-screen program into a knob scene whose drawing is left to the derived class. render
// hands the window's context to renderFrame, and the save action writes the texture that
// savedTexture returns. This constructor builds no program, so one must exist under m_name before
// setUniforms runs.
TexturePassScene::TexturePassScene(const std::string& name, const Vec2i& size, const F32 knobRanges[10][2])
:   KnobScene(knobRanges),
    m_name(name),
    m_size(size)
{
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
    // The program is still in use on return, so a draw that follows runs with these knob values.
    prog->use();
    setKnobUniforms(prog, m_knobs);
}

bool TexturePassScene::saveTexture(void)
{
    // The FW:: is needed: inside the class the plain name finds this member, which takes no
    // arguments.
    return FW::saveTexture(savedTexture(), m_size, m_name + ".png");
}

void TexturePassScene::sceneAction(Action& action, Window& window)
{
    (void)window;
    if (action == Action_SaveTexture)
        saveTexture();
}

void TexturePassScene::addSceneControls(CommonControls& controls)
{
    controls.addButton(&g_sceneAction, Action_SaveTexture, "", "Save texture");
}

void TexturePassScene::removeSceneControls(CommonControls& controls)
{
    // The button is identified by the address of the variable it was added with.
    controls.removeControl(&g_sceneAction);
}

} // namespace FW
