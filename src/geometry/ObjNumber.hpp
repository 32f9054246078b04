// geometry/ObjNumber.hpp: the numbers of Wavefront OBJ text, as printf writes them in the "C" locale.
#pragma once

#include "base/Defs.hpp"

#include <string>

namespace FW
{

// Appends v with six significant digits exactly as printf "%g" does, independent of the locale.
void    appendObjFloat  (std::string& out, F32 v);
// Appends v in decimal.
void    appendObjInt    (std::string& out, S64 v);

} // namespace FW
