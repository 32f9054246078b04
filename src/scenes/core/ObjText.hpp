// scenes/core/ObjText.hpp: Wavefront OBJ text for the scene exports, numbers as printf "%g" writes them, one write per file.
#pragma once

#include "base/Defs.hpp"
#include "geometry/ObjNumber.hpp"   // for appendObjFloat and appendObjInt, which the exports write their numbers with

#include <string>

namespace FW
{

// Replaces fileName with text, whole or not at all (io/ReplaceFile.hpp): a file that cannot be made, a short write
// (a full disk) or a failed sync or rename returns false, leaves the old file as it was and no partial file, prints
// "Could not write '<fileName>': <reason>\n" and sets that error (unless one was already set).
bool    writeObjFile    (const std::string& fileName, const std::string& text);

} // namespace FW
