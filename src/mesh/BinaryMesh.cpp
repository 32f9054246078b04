// mesh/BinaryMesh.cpp: reads and writes "BinMesh " files, growing every block only as its bytes arrive.
#include "mesh/BinaryMesh.hpp"

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "image/ImageFile.hpp"

#include <cstring>
#include <unordered_map>

namespace FW
{

namespace
{

const char  s_magic[8]      = { 'B', 'i', 'n', 'M', 'e', 's', 'h', ' ' };
const S32   s_chunkBytes    = 1 << 20;  // a damaged count can make us read at most this far ahead of the data

void corrupt(void)
{
    setError("Corrupt binary mesh data!");
}

S32 readS32(InputStream& in)
{
    S32 v = 0;
    in >> v;
    return v;
}

F32 readF32(InputStream& in)
{
    F32 v = 0.0f;
    in >> v;
    return v;
}

// The counts of the header; errors stay pending, and a failed header leaves the later steps nothing to do.
struct Header
{
    S32 version = 0;
    S32 numSlots = 0;       // texture slots per material: 0, 2, 3 or 5 by version
    S32 numAttribs = 0;
    S32 numVertices = 0;
    S32 numSubmeshes = 0;
    S32 numTextures = 0;
};

Header readHeader(InputStream& in)
{
    Header h;
    char magic[8] = {};
    in.readFully(magic, 8);
    if (memcmp(magic, s_magic, 8) != 0)
        setError("Not a binary mesh file!");

    h.version = readS32(in);
    switch (h.version)
    {
    case 1:     h.numSlots = 0; break;
    case 2:     h.numSlots = 2; break;
    case 3:     h.numSlots = 3; break;
    case 4:     h.numSlots = 5; break;
    default:    setError("Unsupported binary mesh version!"); break;
    }

    h.numAttribs = readS32(in);
    h.numVertices = readS32(in);
    h.numSubmeshes = readS32(in);
    h.numTextures = (h.version >= 2) ? readS32(in) : 0;
    if (h.numAttribs < 0 || h.numVertices < 0 || h.numSubmeshes < 0 || h.numTextures < 0)
        corrupt();
    return h;
}

// Adds the attributes to the mesh and returns the vertex stride they make.
S64 readAttribs(InputStream& in, MeshBase* mesh, S32 numAttribs)
{
    S64 stride = 0;
    for (S32 i = 0; i < numAttribs && !hasError(); i++)
    {
        S32 type = readS32(in);
        S32 format = readS32(in);
        S32 length = readS32(in);
        if (hasError())
            break;
        if (type < 0 || format < 0 || format > AttribFormat_F32 || length < 1 || length > 4)
            corrupt();
        else
        {
            stride += (format == AttribFormat_U8) ? length : length * 4;
            if (stride > 0x7FFFFFFF)
                corrupt();
            else
                mesh->addAttrib(type, format, length);
        }
    }
    return stride;
}

// Vertex bytes, in chunks so that a count the stream cannot back never turns into one huge block.
void readVertices(InputStream& in, MeshBase* mesh, S32 numVertices, S64 stride)
{
    S64 totalBytes = (S64)numVertices * stride;
    if (totalBytes > 0x7FFFFFFF)
        corrupt();
    else if (stride == 0)
    {
        // Vertices without attributes hold no byte, so the count alone would size the memory of any mesh they
        // are copied into.
        if (numVertices > 0)
            corrupt();
    }
    else
    {
        S32 perChunk = (S32)((s_chunkBytes + stride - 1) / stride);
        S32 done = 0;
        while (done < numVertices && !hasError())
        {
            S32 n = (numVertices - done < perChunk) ? numVertices - done : perChunk;
            mesh->resizeVertices(done + n);
            in.readFully(mesh->getMutableVertexPtr(done), (S32)(n * stride));
            done += n;
        }
    }
}

// The texture table: each entry the cached texture of its id when one with pixels exists, else the stored image.
void readTextureTable(InputStream& in, S32 numTextures, Array<Texture>& textures)
{
    for (S32 i = 0; i < numTextures && !hasError(); i++)
    {
        String id;
        in >> id;
        if (hasError())
            break;
        Image* image = importBinaryImage(in);
        if (!image || hasError())
        {
            delete image;
            break;
        }
        Texture cached = Texture::find(id);
        Vec2i size = cached.getSize();
        if (cached.exists() && size.x >= 1 && size.y >= 1)
        {
            textures.add(cached);
            delete image;
        }
        else
            textures.add(Texture(image, id));
    }
}

// A submesh's triangles, in chunks as the vertices are; every consumer indexes the vertices by these, so one that
// lies outside them makes the file corrupt.
void readTriangles(InputStream& in, Array<Vec3i>& tris, S32 numTris, S32 numVertices)
{
    S32 perChunk = s_chunkBytes / (S32)sizeof(Vec3i);
    S32 done = 0;
    while (done < numTris && !hasError())
    {
        S32 n = (numTris - done < perChunk) ? numTris - done : perChunk;
        tris.resize(done + n);
        in.readFully(tris.getPtr(done), n * (S32)sizeof(Vec3i));
        done += n;
    }
    if (hasError())
        return;
    tris.compact();
    for (S32 j = 0; j < numTris; j++)
    {
        const Vec3i& t = tris[j];
        if (t.x < 0 || t.y < 0 || t.z < 0 || t.x >= numVertices || t.y >= numVertices || t.z >= numVertices)
        {
            corrupt();
            break;
        }
    }
}

// One submesh: its material, the material's texture slots (indices into the table, -1 for none) and its triangles.
void readSubmesh(InputStream& in, MeshBase* mesh, const Header& h, const Array<Texture>& textures)
{
    S32 sm = mesh->addSubmesh();
    Material& mat = mesh->material(sm);
    readF32(in); readF32(in); readF32(in); // ambient, unused
    in >> mat.diffuse >> mat.specular >> mat.glossiness;
    if (h.version >= 3)
        in >> mat.displacementCoef >> mat.displacementBias;
    for (S32 slot = 0; slot < h.numSlots; slot++)
    {
        S32 idx = readS32(in);
        if (hasError())
            break;
        if (idx < -1 || idx >= textures.getSize())
            corrupt();
        else if (idx >= 0)
            mat.textures[slot] = textures[idx];
    }

    S32 numTris = readS32(in);
    if (hasError())
        return;
    if (numTris < 0)
    {
        corrupt();
        return;
    }
    readTriangles(in, mesh->mutableIndices(sm), numTris, h.numVertices);
}

} // namespace

//------------------------------------------------------------------------

MeshBase* importBinaryMesh(InputStream& in)
{
    MeshBase* mesh = new MeshBase;
    Array<Texture> textures;

    Header h = readHeader(in);
    S64 stride = readAttribs(in, mesh, h.numAttribs);
    if (!hasError())
        readVertices(in, mesh, h.numVertices, stride);
    readTextureTable(in, h.numTextures, textures);
    for (S32 i = 0; i < h.numSubmeshes && !hasError(); i++)
        readSubmesh(in, mesh, h, textures);

    textures.reset(0);
    if (hasError())
    {
        delete mesh;
        return nullptr;
    }
    mesh->compact();
    return mesh;
}

//------------------------------------------------------------------------

void exportBinaryMesh(OutputStream& out, const MeshBase* mesh)
{
    FW_ASSERT(mesh && mesh->hasCpuData() && "exportBinaryMesh needs a mesh with its CPU data");

    // Distinct images of slots 0 to 4, in submesh and slot order.
    std::unordered_map<const Image*, S32> imageIndex;
    imageIndex[nullptr] = -1;
    Array<Texture> table;
    for (S32 i = 0; i < mesh->numSubmeshes(); i++)
        for (S32 slot = 0; slot < TextureType_Specular; slot++)
        {
            const Texture& tex = mesh->material(i).textures[slot];
            const Image* image = tex.getImage();
            if (imageIndex.find(image) == imageIndex.end())
            {
                imageIndex[image] = table.getSize();
                table.add(tex);
            }
        }

    out.write(s_magic, 8);
    out << (S32)4 << (S32)mesh->numAttribs() << (S32)mesh->numVertices() << (S32)mesh->numSubmeshes() << (S32)table.getSize();

    for (S32 i = 0; i < mesh->numAttribs(); i++)
    {
        const VertexAttrib& a = mesh->attrib(i);
        out << (S32)a.type << (S32)a.format << (S32)a.length;
    }
    S64 vertexBytes = (S64)mesh->numVertices() * mesh->vertexStride();
    for (S64 ofs = 0; ofs < vertexBytes; ofs += s_chunkBytes)
    {
        S64 n = (vertexBytes - ofs < s_chunkBytes) ? vertexBytes - ofs : s_chunkBytes;
        out.write(mesh->getVertexPtr() + ofs, (S32)n);
    }

    for (S32 i = 0; i < table.getSize(); i++)
    {
        out << table[i].getID();
        exportBinaryImage(out, table[i].getImage());
    }

    for (S32 i = 0; i < mesh->numSubmeshes(); i++)
    {
        const Material& mat = mesh->material(i);
        out << Vec3f(0.0f) << mat.diffuse << mat.specular << mat.glossiness << mat.displacementCoef << mat.displacementBias;
        for (S32 slot = 0; slot < TextureType_Specular; slot++)
            out << (S32)imageIndex[mat.textures[slot].getImage()];
        const Array<Vec3i>& tris = mesh->indices(i);
        out << (S32)tris.getSize();
        S64 bytes = tris.getNumBytes();
        const U8* src = (const U8*)tris.getPtr();
        for (S64 ofs = 0; ofs < bytes; ofs += s_chunkBytes)
        {
            S64 n = (bytes - ofs < s_chunkBytes) ? bytes - ofs : s_chunkBytes;
            out.write(src + ofs, (S32)n);
        }
    }
}

} // namespace FW
