// scenes/passes/ScreenQuad.cpp: the full-screen quad's vertices.
#include "scenes/passes/ScreenQuad.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

// Draws the corners bottom left, bottom right, top left, top right, so the strip forms two
// triangles; the top left corner gets texture coordinate (0, 1) from up and (0, 0) from down.
void drawScreenQuad(GLContext* gl, S32 posLoc, S32 texLoc, QuadV v)
{
    static const F32 positions[16] = {-1, -1, 0, 1, 1, -1, 0, 1, -1, 1, 0, 1, 1, 1, 0, 1};
    static const F32 up[8] = {0, 0, 1, 0, 0, 1, 1, 1};
    static const F32 down[8] = {0, 1, 1, 1, 0, 0, 1, 0};
    gl->setAttrib(posLoc, 4, GL_FLOAT, 0, positions);
    gl->setAttrib(texLoc, 2, GL_FLOAT, 0, (v == QuadV::Down) ? down : up);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl->resetAttribs();
}

} // namespace FW
