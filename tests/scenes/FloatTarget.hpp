// scenes/FloatTarget.hpp: a framebuffer of a float colour texture and a depth texture for the particle draws' tests:
// cleared to a known picture and read back float for float.
#pragma once

#include "base/Math.hpp"
#include "gpu/GLContext.hpp"

#include <vector>

namespace FW
{

// The colour texture is the first draw buffer; both textures are level 0 of 2-D textures with nearest filtering.
struct FloatTarget
{
    GLuint  fbo         = 0;
    GLuint  textures[2] = {};                       // colour, depth
    S32     width;
    S32     height;
    GLenum  format;
    Vec4i   mesh        = Vec4i(90, 40, 70, 60);    // where clear puts a "mesh" at depth 0.45: x, y, width, height

    // Expects a complete framebuffer.
            FloatTarget     (S32 w, S32 h, GLenum colorFormat, GLenum depthFormat = GL_DEPTH_COMPONENT32F);
            ~FloatTarget    (void);
            FloatTarget     (const FloatTarget&) = delete;
    FloatTarget& operator=  (const FloatTarget&) = delete;

    // Binds the framebuffer and sets the viewport to all of it: a grey background, depth 1 with the mesh at 0.45.
    void    clear           (void) const;
    // Colour (RGBA for every format) then depth, every float as it is.
    std::vector<F32> read   (void) const;
};

// The floats of a and b (of one size) whose bits differ.
size_t  countDifferent  (const std::vector<F32>& a, const std::vector<F32>& b);

} // namespace FW
