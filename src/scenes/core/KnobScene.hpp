// scenes/core/KnobScene.hpp: what every scene with ten knobs shares: the knobs and their ranges, the reload action,
// and the overlay controls (the scene's own, then the selected knob's four sliders, then any that follow them).
#pragma once

#include "scenes/core/Scene.hpp"

namespace FW
{

class GLContext;

class KnobScene : public Scene
{
public:
    // knobRanges holds (minimum, maximum) per knob, the same in all four components; the knobs start at zero.
    explicit        KnobScene           (const F32 knobRanges[10][2]);

    // Action_ReloadShaders rebuilds the programs (loadShaders with the window's context); every other code goes to
    // sceneAction.
    virtual void    handleAction        (Action& action, Window& window) override;
    virtual void    addGUI              (Window& window, CommonControls& controls) override;
    virtual void    updateGUI           (Window& window, CommonControls& controls) override;
    virtual void    removeGUI           (Window& window, CommonControls& controls) override;

    // What updateGUI and removeGUI do; they need no window. updateControls removes the scene's controls first, so
    // that calling it twice leaves one set.
    void            updateControls      (CommonControls& controls);
    void            removeControls      (CommonControls& controls);

    // (Re)builds the scene's programs.
    virtual void    loadShaders         (GLContext* gl) = 0;

    Vec4f           m_knobs[10];
    Vec4f           m_knobRanges[10][2];

protected:
    // The scene's own codes; the others are ignored.
    virtual void    sceneAction         (Action& action, Window& window)    { (void)action; (void)window; }
    // The scene's buttons and toggles, before the knob sliders.
    virtual void    addSceneControls    (CommonControls& controls)          { (void)controls; }
    // The controls of knob g_selectedKnob: its four sliders.
    virtual void    addKnobControls     (CommonControls& controls);
    // Controls of the scene's own after the knob sliders.
    virtual void    addTrailingControls (CommonControls& controls)          { (void)controls; }
    // Removes what the three above add beyond the float knob sliders (which removeControls takes out itself).
    virtual void    removeSceneControls (CommonControls& controls)          { (void)controls; }
};

} // namespace FW
