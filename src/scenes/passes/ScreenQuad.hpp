// scenes/passes/ScreenQuad.hpp: the full-screen quad of the post passes, the lighting pass and the full-screen scenes.
#pragma once

#include "base/Defs.hpp"

namespace FW
{

class GLContext;

// Which way the quad's texture coordinate v runs.
enum class QuadV
{
    Up,     // 0 at the bottom, 1 at the top: the texture as GL stores it
    Down,   // 1 at the bottom, 0 at the top: an image stored top row first
};

// Draws the quad over clip space [-1, 1]^2 as a four-vertex triangle strip from client memory, positions (x, y, 0, 1)
// into posLoc and texture coordinates into texLoc (a negative location is skipped); the attribute arrays end disabled.
void drawScreenQuad(GLContext* gl, S32 posLoc, S32 texLoc, QuadV v = QuadV::Up);

} // namespace FW
