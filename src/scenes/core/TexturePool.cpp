// scenes/core/TexturePool.cpp: render textures made once per description and handed out while free.
#include "scenes/core/TexturePool.hpp"
#include "base/Imports.hpp"
#include "base/Print.hpp"
#include "scenes/core/Exit.hpp"

#include <cstring>

#ifndef GL_GENERATE_MIPMAP
// Hands out 2-D render textures from a fixed array of slots. acquire reuses a free slot whose
// description matches and otherwise has allocate make one; release only marks the slot free, so
// its GL texture stays for the next match. Callers hold pointers into the array, which slotIndex
// checks and turns back into indices for release and resize. createRgbaTexture works apart from
// the pool, and its texture belongs to the caller.
#define GL_GENERATE_MIPMAP 0x8191
#endif

namespace FW
{

TexturePool* g_texturePool = nullptr;

TexturePool::TexturePool(void)
:   m_count(0)
{
    memset(m_slots, 0, sizeof(m_slots));
}

PooledTexture* TexturePool::acquire(const TextureDesc& desc)
{
    for (U32 i = 0; i < m_count; i++)
    {
        // A reused texture still holds its last user's pixels, so the new user must clear or
        // overwrite them.
        if (!m_slots[i].inUse && m_slots[i].desc == desc)
        {
            m_slots[i].inUse = true;
            return &m_slots[i];
        }
    }
    PooledTexture* slot = allocate(desc);
    // allocate returns the slot marked free, so it is claimed here.
    slot->inUse = true;
    return slot;
}

PooledTexture* TexturePool::allocate(const TextureDesc& desc)
{
    if (m_count >= MaxTextures)
    {
        logPrintf("Could not allocate texture. Max texture count reached.");
        exitProcess(1);
    }

    // The caller's 2-D binding is saved here and put back once the texture is set up.
    GLint oldTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The parameter exists only in the compatibility profile; our contexts are compatibility contexts.
    glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_FALSE);
    // Only level 0 is given storage, and the default minifying filter needs mipmaps, without which
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, desc.internalFormat, desc.width, desc.height, 0, (GLenum)desc.format, (GLenum)desc.type, nullptr);

    PooledTexture& slot = m_slots[m_count];
    slot.desc = desc;
    slot.texture = texture;
    slot.inUse = false;
    glBindTexture(GL_TEXTURE_2D, (GLuint)oldTexture);
    m_count++;
    return &slot;
}

S32 TexturePool::slotIndex(const PooledTexture* slot) const
{
    // Compare addresses as integers: a foreign pointer has no defined distance to our array.
    uintptr_t first = (uintptr_t)&m_slots[0];
    uintptr_t addr = (uintptr_t)slot;
    // Rejects addresses outside the array, null among them, and those that fall inside a slot
    // rather than at its start. An address two slot sizes past the first gives index 2.
    if (addr < first || addr >= first + sizeof(m_slots) || (addr - first) % sizeof(PooledTexture) != 0)
        return -1;
    return (S32)((addr - first) / sizeof(PooledTexture));
}

void TexturePool::release(PooledTexture* slot)
{
    S32 index = slotIndex(slot);
    if (index < 0)
    {
        logPrintf("Cannot release the address\n");
        return;
    }
    m_slots[index].inUse = false;
}

void TexturePool::resize(PooledTexture* slot, S32 width, S32 height)
{
    S32 index = slotIndex(slot);
    if (index < 0 || (U32)index >= m_count || width <= 0 || height <= 0)
        return;
    PooledTexture& s = m_slots[index];
    // An unchanged size returns early, which keeps the pixels.
    if (s.desc.width == width && s.desc.height == height)
        return;
    GLint oldTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &oldTexture);
    glBindTexture(GL_TEXTURE_2D, s.texture);
    // Storage is replaced under the same texture name, so copies of the name stay valid but the
    // old contents are lost.
    glTexImage2D(GL_TEXTURE_2D, 0, s.desc.internalFormat, width, height, 0, (GLenum)s.desc.format, (GLenum)s.desc.type, nullptr);
    glBindTexture(GL_TEXTURE_2D, (GLuint)oldTexture);
    // The description must follow the storage, since acquire matches on it: once released, the
    // slot serves requests for the new size.
    s.desc.width = width;
    s.desc.height = height;
}

void TexturePool::reset(void)
{
    memset(m_slots, 0, sizeof(m_slots));
}

GLuint createRgbaTexture(S32 width, S32 height)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL_FLOAT describes client data, of which there is none here; the unsized GL_RGBA leaves the
    // stored precision to the driver.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // Unlike the pool's methods, this leaves texture 0 bound, not the caller's earlier texture.
    glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

} // namespace FW
