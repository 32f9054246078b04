// gpu/ProgramUniform.hpp: an int uniform set by name, only where the program has it (the mesh drawers' and the scenes').
#pragma once

#include "base/Imports.hpp"
#include "gpu/GLContext.hpp"

namespace FW
{

// Sets the named int (or sampler) uniform of the program in use when prog has it, and does nothing otherwise.
inline void setUniform1i(GLContext::Program* prog, const char* name, S32 v)
{
    S32 loc = prog->getUniformLoc(name);
    if (loc != -1)
        glUniform1i(loc, v);
}

} // namespace FW
