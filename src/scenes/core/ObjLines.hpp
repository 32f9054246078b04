// scenes/core/ObjLines.hpp: the lines of the scenes' Wavefront OBJ exports: vectors and triangle faces.
#pragma once

#include "base/Defs.hpp"

#include <string>

namespace FW
{

// Appends "<tag> c[0] ... c[n - 1]\n", each number as appendObjFloat writes it.
void    appendObjVector (std::string& out, const char* tag, const F32* c, S32 n);
// Appends "f" and the corners first, first + 1 and first + 2 (1-based vertex numbers), each as "k//k" (position and
// normal) or, textured, "k/k/k", then "\n".
void    appendObjFace   (std::string& out, S64 first, bool textured);

} // namespace FW
