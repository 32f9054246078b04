// geometry/SurfaceWriter.hpp: the Wavefront-style text dump of a Surface, to a stream or replacing a file.
#pragma once

#include "geometry/Surface.hpp"

#include <ostream>

namespace FW
{

class String;

// Writes "v  x y z" per position, "vn x y z" per normal, one "vt  0 0 0", then "f  a/1/a b/1/b c/1/c " per face
// (indices from 1, a trailing blank), each line ended by "\n". Numbers as printf "%g" in the "C" locale whatever the
// stream's locale. Returns false and sets the error when the stream fails.
bool        writeSurfaceObj     (std::ostream& out, const Surface& surface);
// Replaces the file fileName with the same text, whole or not at all (io/ReplaceFile.hpp): on failure (the file
// cannot be made, a full disk) returns false with the error naming the file, and the old file stays as it was.
bool        writeSurfaceObj     (const String& fileName, const Surface& surface);

} // namespace FW
