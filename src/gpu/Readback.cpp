// gpu/Readback.cpp: the storage-buffer read of one S32 and the pixel-store guard.
#include "gpu/Readback.hpp"

#include <cstring>

namespace FW
{

bool readStorageS32(GLuint buffer, GLintptr offset, S32& out)
{
    // The buffer is bound only for this call. Whatever the caller had bound at this target is not
    // put back, so a caller that still needs it must bind it again.
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    const void* ptr = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, offset, sizeof(S32), GL_MAP_READ_BIT);
    if (ptr)
    {
        std::memcpy(&out, ptr, sizeof(S32));
        glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return ptr != nullptr;
}

//------------------------------------------------------------------------

namespace
{

// Pairs the two names of one setting, so that a single loop serves both directions. A row's index
// is also the index of its saved value in m_params, and NumParams must match the number of rows.
struct PixelStoreParam
{
    GLenum pack;
    GLenum unpack;
    GLint  reset;
};

// Everything of the pixel store that moves or reorders client bytes; alignment 1 so that no row has padding.
const PixelStoreParam PixelStoreParams[PixelStoreGuard::NumParams] = {
    { GL_PACK_SWAP_BYTES,   GL_UNPACK_SWAP_BYTES,   0 },
    { GL_PACK_LSB_FIRST,    GL_UNPACK_LSB_FIRST,    0 },
    { GL_PACK_ROW_LENGTH,   GL_UNPACK_ROW_LENGTH,   0 },
    { GL_PACK_IMAGE_HEIGHT, GL_UNPACK_IMAGE_HEIGHT, 0 },
    { GL_PACK_SKIP_ROWS,    GL_UNPACK_SKIP_ROWS,    0 },
    { GL_PACK_SKIP_PIXELS,  GL_UNPACK_SKIP_PIXELS,  0 },
    { GL_PACK_SKIP_IMAGES,  GL_UNPACK_SKIP_IMAGES,  0 },
    { GL_PACK_ALIGNMENT,    GL_UNPACK_ALIGNMENT,    1 },
};

GLenum bufferTarget(PixelStoreGuard::Direction d) { return d == PixelStoreGuard::Pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER; }
// The name glGetIntegerv takes to ask which buffer is bound; glBindBuffer takes the target from
// bufferTarget instead.
GLenum bufferBinding(PixelStoreGuard::Direction d) { return d == PixelStoreGuard::Pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING; }
GLenum paramName(const PixelStoreParam& p, PixelStoreGuard::Direction d) { return d == PixelStoreGuard::Pack ? p.pack : p.unpack; }

} // namespace

PixelStoreGuard::PixelStoreGuard(Direction direction)
:   m_direction(direction)
{
    glGetIntegerv(bufferBinding(m_direction), &m_buffer);
    // While a pixel buffer is bound, GL reads a client pointer as an offset into that buffer, so
    // it must be unbound before pixels can reach client memory.
    glBindBuffer(bufferTarget(m_direction), 0);
    for (int i = 0; i < NumParams; i++)
    {
        GLenum name = paramName(PixelStoreParams[i], m_direction);
        // The old value has to be read before the next line overwrites it.
        glGetIntegerv(name, &m_params[i]);
        glPixelStorei(name, PixelStoreParams[i].reset);
    }
}

PixelStoreGuard::~PixelStoreGuard(void)
{
    for (int i = 0; i < NumParams; i++)
        glPixelStorei(paramName(PixelStoreParams[i], m_direction), m_params[i]);
    // Only this direction's state was touched, so a Pack and an Unpack guard can be alive
    // together.
    glBindBuffer(bufferTarget(m_direction), (GLuint)m_buffer);
}

} // namespace FW
