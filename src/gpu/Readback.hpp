// gpu/Readback.hpp: reading GL results back to client memory: one S32 from a storage buffer.
#pragma once

#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

// Maps the S32 at offset in buffer for reading and copies it to out. Returns false, with out untouched, when the map
// fails; the caller names the buffer in its own error. Leaves no storage buffer bound.
bool readStorageS32(GLuint buffer, GLintptr offset, S32& out);

} // namespace FW
