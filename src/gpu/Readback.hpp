// gpu/Readback.hpp: reading GL results back to client memory: one S32 from a storage buffer, and the pixel-store
// state that a pixel read or draw needs around it.
#pragma once

#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

// Maps the S32 at offset in buffer for reading and copies it to out. Returns false, with out untouched, when the map
// fails; the caller names the buffer in its own error. Leaves no storage buffer bound.
bool readStorageS32(GLuint buffer, GLintptr offset, S32& out);

// Saves the pack (or unpack) half of the pixel-store state, sets it so that pixels move straight between GL and
// tightly packed client rows (no pixel buffer bound, no row length, skips or swaps, alignment 1), and restores what
// it found when it goes out of scope. A scene may leave any of these set; a read into an Image must not follow them.
class PixelStoreGuard
{
public:
    enum Direction
    {
        Pack,       // glReadPixels, glGetTexImage
        Unpack,     // glDrawPixels, glTexImage*
    };

    explicit        PixelStoreGuard     (Direction direction);
                    ~PixelStoreGuard    (void);

                    PixelStoreGuard     (const PixelStoreGuard&) = delete;
    PixelStoreGuard& operator=          (const PixelStoreGuard&) = delete;

    static constexpr int NumParams = 8;

private:
    Direction       m_direction;
    GLint           m_buffer = 0;
    GLint           m_params[NumParams] = {};
};

} // namespace FW
