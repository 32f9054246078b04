// scenes/passes/BlurPass.hpp: a separable Gaussian blur between two textures through a pooled intermediate.
#pragma once

#include "base/Math.hpp"
#include "scenes/core/TexturePool.hpp"

#include <string>

namespace FW
{

class GLContext;

class BlurPass
{
public:
    // Acquires the GL_RGBA32F intermediate of the size, builds "gaus_blur_1_pass" (a failed build is fatal) and
    // makes the framebuffer.
                    BlurPass    (GLContext* gl, const Vec2i& size);
    // Blurs source into target iterations times (horizontal into the intermediate, vertical into the target;
    // the target is the next source); taps past the picture read its edge (the three textures are left clamped to
    // their edges). Leaves framebuffer 0 bound.
    void            apply       (GLContext* gl, GLuint source, GLuint target, S32 iterations);
    // Gives the intermediate new storage of the size (the same pool slot); nothing when the size is not positive.
    void            resize      (const Vec2i& size);

    std::string     m_program   = "gaus_blur_1_pass";
    Vec2i           m_size;
    GLuint          m_framebuffer = 0;
    PooledTexture*  m_intermediate = nullptr;
};

} // namespace FW
