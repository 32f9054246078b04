// scenes/ToneMapper.hpp: a full-screen pass through a film look-up table, shown with "display_image"; and a
// two-triangle screen quad offered beside it, which no pass here draws with.
#pragma once

#include "base/Math.hpp"
#include "scenes/passes/TexturePassScene.hpp"

#include <GL/gl.h>

#include <string>
#include <utility>

namespace FW
{

class GLContext;

// A process-wide screen quad (vertex array, vertex buffer) for hosts of the pass; the passes here draw
// passes/ScreenQuad.hpp's strip instead. Six Vec2f corners as attribute 0, made on the first call; later calls
// return the same names. Needs a current context. Its diagonal runs from (-1, -1) to (1, 1), the other one than the
// strip's, so the two interpolate some varyings differently in the last bit: it stays its own quad.
std::pair<GLuint, GLuint> getScreenQuad(void);
// Draws the six vertices as triangles with the program in use; leaves attribute 0 disabled and no vertex array
// or array buffer bound.
void drawScreenQuad(GLuint vertexArray, GLuint vertexBuffer);

class ToneMapper : public TexturePassScene
{
public:
    // Needs a current context; builds "tonemapper" and "display_image" (a failed build is fatal), the pass's
    // framebuffer with an RGBA renderbuffer of the size (leaving framebuffer 0 bound), and the film look-up table
    // (loadFilmLut).
                    ToneMapper          (GLContext* gl, const Vec2i& size);

    // Maps the input into the output over the current viewport, then shows the output flipped in the framebuffer
    // bound on entry. Refuses (false, error set, nothing drawn) without an output texture or when the output is
    // the input.
    virtual bool    renderFrame         (GLContext* gl);
    virtual void    loadShaders         (GLContext* gl);
    // Makes m_filmLutTexture from m_filmLutFile (with mipmaps); returns whether it worked. A file that cannot be
    // imported leaves texture 0 (which samples black) and prints "Could not load texture '<file>': <reason>".
    bool            loadFilmLut         (void);
    // The input, not the mapped output: "Save texture" writes "tonemapper.png".
    virtual GLuint  savedTexture        (void) const    { return m_inputTexture; }

    // Public data (the host sets the two textures, both of m_size)
    std::string     m_displayKey        = "display_image";
    GLuint          m_inputTexture      = 0;
    GLuint          m_outputTexture     = 0;
    GLuint          m_filmLutTexture    = 0;    // 0 when the table could not be read
    GLuint          m_framebuffer       = 0;
    GLuint          m_renderbuffer      = 0;
    std::string     m_filmLutFile       = "assets/FilmLut.tga";
};

} // namespace FW
