// scenes/passes/GBuffer.hpp: the G-buffer render target: four float colour targets and a depth buffer, all from the pool.
#pragma once

#include "base/Defs.hpp"
#include "scenes/core/TexturePool.hpp"

namespace FW
{

// Colour numbers: 0 diffuse, 1 normal, 2 position (RGBA32F), 3 depth colour (R32F); depth buffer DEPTH_COMPONENT32F.
class GBuffer
{
public:
    // Needs a current GL context and g_texturePool; makes the framebuffer and acquires the five textures.
                    GBuffer     (S32 width, S32 height);
    // Re-attaches the five textures and sets the four draw buffers again; leaves framebuffer 0 bound.
    void            attach      (void);
    // Gives the five textures new storage of the size (same slots) and re-attaches them; leaves framebuffer 0 bound.
    void            resize      (S32 width, S32 height);
    // Makes a new framebuffer and five new pooled textures at the stored size (the old ones stay in the pool, in use).
    void            recreate    (void);

    S32             m_width;
    S32             m_height;
    GLuint          m_framebuffer   = 0;
    PooledTexture*  m_depthColor    = nullptr;  // GL_R32F, colour 3, "depthMap"
    PooledTexture*  m_diffuse       = nullptr;  // GL_RGBA32F, colour 0, "diffuseMap"
    PooledTexture*  m_normal        = nullptr;  // GL_RGBA32F, colour 1, "normalMap"
    PooledTexture*  m_position      = nullptr;  // GL_RGBA32F, colour 2, "positionMap"
    PooledTexture*  m_depthBuffer   = nullptr;  // GL_DEPTH_COMPONENT32F, the G-buffer pass's own

private:
    void            create      (void);
};

} // namespace FW
