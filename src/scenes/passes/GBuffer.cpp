// scenes/passes/GBuffer.cpp: making and attaching the G-buffer's pooled targets.
#include "scenes/passes/GBuffer.hpp"
#include "base/Imports.hpp"

namespace FW
{

// Sets up one framebuffer with five pooled textures of a common size, so that a single pass can
// fill them together. The constructor stores the size and create acquires the textures, then
// attach wires them to the framebuffer. A later resize keeps the slots and goes through attach
// again, while recreate runs the whole of create at the stored size.
GBuffer::GBuffer(S32 width, S32 height)
:   m_width(width),
    m_height(height)
{
    create();
}

void GBuffer::create(void)
{
    FW_ASSERT(g_texturePool && "GBuffer made before the texture pool");
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
    m_depthColor  = g_texturePool->acquire({GL_R32F, m_width, m_height, GL_RED, GL_FLOAT});
    m_depthBuffer = g_texturePool->acquire({GL_DEPTH_COMPONENT32F, m_width, m_height, GL_DEPTH_COMPONENT, GL_FLOAT});
    m_diffuse     = g_texturePool->acquire({GL_RGBA32F, m_width, m_height, GL_RGBA, GL_FLOAT});
    // This description equals the diffuse one, yet acquire gives another slot because the first is
    // already marked in use.
    m_normal      = g_texturePool->acquire({GL_RGBA32F, m_width, m_height, GL_RGBA, GL_FLOAT});
    m_position    = g_texturePool->acquire({GL_RGBA32F, m_width, m_height, GL_RGBA, GL_FLOAT});
    attach();
}

void GBuffer::attach(void)
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT3, GL_TEXTURE_2D, m_depthColor->texture, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, m_depthBuffer->texture, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_diffuse->texture, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, m_normal->texture, 0);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT2, GL_TEXTURE_2D, m_position->texture, 0);
    // Position in the array is the fragment output number: output 3 goes to attachment 3, the
    // depth colour.
    static const GLenum buffers[4] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2, GL_COLOR_ATTACHMENT3};
    glDrawBuffers(4, buffers);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

void GBuffer::resize(S32 width, S32 height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    // The sizes must stay equal, as drawing covers just the area common to the attachments.
    for (PooledTexture* t : {m_depthColor, m_depthBuffer, m_diffuse, m_normal, m_position})
        g_texturePool->resize(t, width, height);
    attach();
}

void GBuffer::recreate(void)
{
    // Replaces the framebuffer name and the five pointers, so copies taken earlier still refer to
    // the former targets.
    create();
}

} // namespace FW
