// geometry/SurfaceWriter.hpp: the Wavefront-style text dump of a Surface.
#pragma once

#include "geometry/Surface.hpp"

#include <ostream>

namespace FW
{

// Writes "v  x y z" per position, "vn x y z" per normal, one "vt  0 0 0", then "f  a/1/a b/1/b c/1/c " per face
// (indices from 1, a trailing blank), each line ended by "\n". Numbers as printf "%g" in the "C" locale whatever the
// stream's locale. Returns false and sets the error when the stream fails.
bool        writeSurfaceObj     (std::ostream& out, const Surface& surface);

} // namespace FW
