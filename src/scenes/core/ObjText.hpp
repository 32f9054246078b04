// scenes/core/ObjText.hpp: Wavefront OBJ text for the scene exports, numbers as printf "%g" writes them, one write per file.
#pragma once

#include "base/Defs.hpp"

#include <string>

namespace FW
{

// Appends v with six significant digits exactly as printf "%g" does, independent of the locale.
void    appendObjFloat  (std::string& out, F32 v);
// Appends v in decimal.
void    appendObjInt    (std::string& out, S64 v);
// Writes text to fileName (created or truncated) in one go. A file that cannot be opened, a short write or a failed
// close (a full disk) returns false, prints "Could not write '<fileName>': <reason>\n" and sets that error.
bool    writeObjFile    (const std::string& fileName, const std::string& text);

} // namespace FW
