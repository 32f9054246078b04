// scenes/core/TexturePool.hpp: a fixed pool of at most 128 render textures, shared by equal storage description.
#pragma once

#include "base/Defs.hpp"

#include <GL/gl.h>

namespace FW
{

// The key of a pooled texture: what glTexImage2D takes. Equal when all five fields are equal.
struct TextureDesc
{
    S32     internalFormat;
    S32     width;
    S32     height;
    S32     format;
    S32     type;
    bool    operator==(const TextureDesc& o) const = default;
};

struct PooledTexture
{
    TextureDesc desc;
    GLuint      texture;
    bool        inUse;
};

class TexturePool
{
public:
    static const U32 MaxTextures = 128;

    // No slots made yet; every slot zero.
    TexturePool(void);

    // Returns the first free slot of an equal description, or a new one; the slot is marked in use.
    PooledTexture*  acquire     (const TextureDesc& desc);
    // Makes a new texture (linear filters, level 0 allocated, no data) and slot, not in use; the GL_TEXTURE_2D
    // binding is left as it was. The 129th texture prints "Could not allocate texture. Max texture count reached."
    // and ends the process with exit code 1.
    PooledTexture*  allocate    (const TextureDesc& desc);
    // Marks the slot free for the next acquire; a pointer that is not one of the slots prints
    // "Cannot release the address\n" and changes nothing.
    void            release     (PooledTexture* slot);
    // Gives a slot that the caller holds new storage of the given size (level 0, no data) and records the size in
    // its description: a render target follows its window without taking a new slot for every size. The
    // GL_TEXTURE_2D binding is left as it was; a pointer that is not one of the slots changes nothing.
    void            resize      (PooledTexture* slot, S32 width, S32 height);
    // Zeroes every slot record; neither the count nor the GL textures change.
    void            reset       (void);

    U32             getCount    (void) const { return m_count; }

private:
    // The slot's index, or -1 for a pointer that is not one of the slots.
    S32             slotIndex   (const PooledTexture* slot) const;

    U32             m_count;
    PooledTexture   m_slots[MaxTextures];
};

// The process's pool, made by the application before any scene.
extern TexturePool* g_texturePool;

// Makes a GL_RGBA float texture outside the pool (linear filters, clamped) and returns its name.
GLuint createRgbaTexture(S32 width, S32 height);

} // namespace FW
