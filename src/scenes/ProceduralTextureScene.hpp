// scenes/ProceduralTextureScene.hpp: a knob-driven full-screen program, drawn to the screen or into a caller's texture.
#pragma once

#include "scenes/passes/TexturePassScene.hpp"
#include "base/Imports.hpp"     // for GLuint

#include <string>

namespace FW
{

class GLContext;

class ProceduralTextureScene : public TexturePassScene
{
public:
    // Builds the program (fatal when it does not build); with a target texture also the framebuffer and its
    // GL_RGBA renderbuffer of size. Leaves framebuffer 0 bound.
                        ProceduralTextureScene  (const std::string& name, GLContext* gl, const Vec2i& size, U32 targetTexture);

    // Draws the program over the current framebuffer (the viewport is the caller's); always true.
    virtual bool        renderFrame     (GLContext* gl);
    // Draws into the target texture through the framebuffer, then binds framebuffer 0. Nothing without a target.
    void                renderToTexture (Window& window, const CameraControls& camera);
    void                renderToTexture (GLContext* gl);
    // (Re)builds the program under m_name from decl, noise, hg_sdf, knobs and the file m_name.
    virtual void        loadShaders     (GLContext* gl);
    // Writes the target texture to "<m_name>.png"; false with an error set when there is no target, its level 0
    // is not m_size, or the write fails.
    virtual bool        saveTexture     (void);
    virtual GLuint      savedTexture    (void) const    { return m_targetTexture; }

    U32                 m_targetTexture = 0;
    U32                 m_framebuffer   = 0;
    U32                 m_renderbuffer  = 0;
};

} // namespace FW
