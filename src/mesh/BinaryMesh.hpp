// mesh/BinaryMesh.hpp: the "BinMesh " file format; versions 1 to 4 are read, version 4 is written.
#pragma once

#include "mesh/Mesh.hpp"

namespace FW
{

class InputStream;
class OutputStream;

// Returns a new mesh the caller deletes, or null with the error pending: "Not a binary mesh file!",
// "Unsupported binary mesh version!", "Corrupt binary mesh data!" (bad counts, attributes, texture or triangle
// indices, sizes past 2 GB, vertices without attributes) or "Unexpected end of stream!". Nothing is allocated ahead
// of the data that backs it.
MeshBase*   importBinaryMesh    (InputStream& stream);
// Writes the mesh (which must hold its CPU data) as version 4; stream errors stay pending. The caller flushes.
void        exportBinaryMesh    (OutputStream& stream, const MeshBase* mesh);

} // namespace FW
