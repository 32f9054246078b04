// gpu/Readback.cpp: the storage-buffer read of one S32.
#include "gpu/Readback.hpp"

#include <cstring>

namespace FW
{

bool readStorageS32(GLuint buffer, GLintptr offset, S32& out)
{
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

} // namespace FW
