// mesh/WavefrontMesh.hpp: Wavefront OBJ meshes with MTL materials, read into Mesh<ObjVertex> and written with PNG textures.
#pragma once

#include "mesh/Mesh.hpp"

namespace FW
{

class BufferedInputStream;
class BufferedOutputStream;
class ReplaceFileGroup;

// One MTL texture statement after its keyword.
struct TextureSpec
{
    Texture         texture;            // empty when the statement names no file (or is malformed)
    F32             base    = 0.0f;     // "-mm" base
    F32             gain    = 1.0f;     // "-mm" gain
};

// Reads an OBJ stream; fileName locates the MTL files (its directory). Never null: malformed lines are skipped,
// a pending error (say, the file failed to open) stops the reading within 256 lines and stays pending, and MTL or
// texture errors are cleared. Face indices outside the arrays read so far give zero attributes, never an error.
// A line of more than 16 MiB (a backslash-joined line counted as one) ends the reading with the error
// "Line <n> of '<fileName>' is longer than 16777216 bytes!"; in an MTL file it ends that library only.
Mesh<ObjVertex>*    importWavefrontMesh (BufferedInputStream& stream, const String& fileName);

// Parses the options and the file name of one texture statement at cursor (advanced to the end of the line) and
// loads the texture from dirName. Returns false (out.texture empty) when the options are malformed or an error is pending.
bool                parseTextureMap     (const char*& cursor, TextureSpec& out, const String& dirName);

// Reads count numbers, the first at the cursor and each later one after zero or more spaces or tabs, so a sign or
// a second point starts the next number ("1-2-3" reads 1, -2, -3 and "1.5.5" reads 1.5, 0.5); advances the cursor
// and writes out only when all of them parse.
bool                parseFloats         (const char*& cursor, F32* out, S32 count);

// Writes the mesh as OBJ to stream; unless the file name's stem is empty, also "<stem>.mtl" and the textures as PNG
// files beside fileName, as members of files: the caller flushes the OBJ stream and commits files, so that the OBJ,
// its materials and its textures replace the earlier ones together. Errors of those files stay pending.
void                exportWavefrontMesh (BufferedOutputStream& stream, const MeshBase* mesh, const String& fileName, ReplaceFileGroup& files);

} // namespace FW
