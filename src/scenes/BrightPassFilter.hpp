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
    // pass's framebuffer with an RGBA renderbuffer of the size; leaves framebuffer 0 bound. The host sets the two
    // textures.
                    BrightPassFilter    (GLContext* gl, const Vec2i& size);

    // Filters the input into the output over the current viewport, then shows the output flipped in the
    // framebuffer bound on entry. Refuses (false, error set, nothing drawn) without an output texture or when
    // the output is the input.
    virtual bool    renderFrame         (GLContext* gl);
    virtual void    loadShaders         (GLContext* gl);
    // The input: "Save texture" writes "bright_pass_filter.png".
    virtual GLuint  savedTexture        (void) const    { return m_inputTexture; }

    // Public data (the host sets the textures, both of m_size)
    std::string     m_displayKey        = "display_image";
    GLuint          m_inputTexture      = 0;
    GLuint          m_outputTexture     = 0;
    GLuint          m_framebuffer       = 0;
    GLuint          m_renderbuffer      = 0;
};

} // namespace FW
