// scenes/passes/TexturePassScene.hpp: what the scenes that draw one full-screen program and save a texture share: the
// name and size, the frame through renderFrame, the knob upload, the save action and the "Save texture" button.
#pragma once

#include "base/Imports.hpp"     // for GLuint
#include "scenes/core/KnobScene.hpp"

#include <string>

namespace FW
{

class GLContext;

class TexturePassScene : public KnobScene
{
public:
    // name is the key of the scene's program and the stem of its saved file; knobRanges holds (minimum, maximum) per
    // knob, the same in all four components; the knobs start at zero.
                    TexturePassScene    (const std::string& name, const Vec2i& size, const F32 knobRanges[10][2]);

    // Renders through renderFrame with the window's context; the camera is not used.
    void            render              (Window& window, const CameraControls& camera) override;

    // Draws one frame with the context; false (error set, nothing drawn) when the scene refuses its textures.
    virtual bool    renderFrame         (GLContext* gl) = 0;
    // Uses the program m_name and uploads "knob1" to "knob10" (each only when the program has it).
    virtual void    setUniforms         (void);
    // Writes savedTexture() to "<m_name>.png" in the working directory; false with the error set when the texture is
    // missing, not of m_size, or the file cannot be written.
    virtual bool    saveTexture         (void);
    // The texture the "Save texture" button writes.
    virtual GLuint  savedTexture        (void) const = 0;

    // Public data
    std::string     m_name;
    Vec2i           m_size;

protected:
    // Action_SaveTexture saves the scene's texture (Action_ReloadShaders, the reload, is the base's).
    void            sceneAction         (Action& action, Window& window) override;
    // The "Save texture" button before the knob sliders.
    void            addSceneControls    (CommonControls& controls) override;
    void            removeSceneControls (CommonControls& controls) override;
};

} // namespace FW
