// scenes/core/ObjText.hpp: Wavefront OBJ text for the scene exports, numbers as printf "%g" writes them, one write per file.
#pragma once

#include "base/Defs.hpp"
#include "geometry/ObjNumber.hpp"   // for appendObjFloat and appendObjInt, which the exports write their numbers with

#include <string>

namespace FW
{

// Writes text to fileName (created or truncated) in one go. A file that cannot be opened, a short write or a failed
// close (a full disk) returns false, prints "Could not write '<fileName>': <reason>\n" and sets that error.
bool    writeObjFile    (const std::string& fileName, const std::string& text);

} // namespace FW
