// scenes/passes/TexturePassScene.hpp: what the scenes that draw one full-screen program and save a texture share: the
// reload and save actions, the knobs and the "Save texture" controls.
#pragma once

#include "scenes/core/Scene.hpp"

namespace FW
{

class GLContext;

class TexturePassScene : public Scene
{
public:
    // knobRanges holds (minimum, maximum) per knob, the same in all four components; the knobs start at zero.
    explicit        TexturePassScene    (const F32 knobRanges[10][2]);

    // Action_ReloadShaders rebuilds the programs, Action_SaveTexture saves the scene's texture; other codes are
    // ignored.
    virtual void    handleAction        (Action& action, Window& window);
    virtual void    addGUI              (Window& window, CommonControls& controls);
    // Replaces the scene's controls by the "Save texture" button and the four sliders of the selected knob.
    virtual void    updateGUI           (Window& window, CommonControls& controls);
    virtual void    removeGUI           (Window& window, CommonControls& controls);

    virtual void    loadShaders         (GLContext* gl) = 0;
    // Writes the scene's texture to "<name>.png"; false with the error set when it cannot.
    virtual bool    saveTexture         (void) = 0;

    Vec4f           m_knobs[10];
    Vec4f           m_knobRanges[10][2];
};

} // namespace FW
