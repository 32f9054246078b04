// scenes/BrightPassFilter.hpp: a full-screen pass keeping the bright parts of a texture, shown with "display_image".
#pragma once

#include "base/Math.hpp"
#include "scenes/passes/TexturePassScene.hpp"

#include <GL/gl.h>

#include <string>

namespace FW
{

class GLContext;

class BrightPassFilter : public TexturePassScene
{
public:
    // Needs a current context; builds "bright_pass_filter" and "display_image" (a failed build is fatal) and the
    // pass's framebuffer with an RGBA renderbuffer of the size. The host sets the two textures.
                    BrightPassFilter    (GLContext* gl, const Vec2i& size);

    // Renders through renderFrame with the window's context.
    virtual void    render              (Window& window, const CameraControls& camera);

    // Filters the input into the output over the current viewport, then shows the output flipped in the
    // framebuffer bound on entry. Refuses (false, error set, nothing drawn) without an output texture or when
    // the output is the input; false without the programs.
    bool            renderFrame         (GLContext* gl);
    virtual void    loadShaders         (GLContext* gl);
    // Uses the filter program and uploads the knobs.
    void            setUniforms         (void);
    // Writes the input texture to "bright_pass_filter.png" in the working directory; false with the error set
    // when the texture is missing, not of m_size, or the file cannot be written.
    virtual bool    saveTexture         (void);

    // Public data (the host sets the textures, both of m_size)
    std::string     m_name              = "bright_pass_filter";
    std::string     m_displayKey        = "display_image";
    Vec2i           m_size;
    GLuint          m_inputTexture      = 0;
    GLuint          m_outputTexture     = 0;
    GLuint          m_framebuffer       = 0;
    GLuint          m_renderbuffer      = 0;
};

} // namespace FW
