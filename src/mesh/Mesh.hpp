// mesh/Mesh.hpp: triangle meshes with run-time vertex layouts, submeshes with materials, and the mesh file dispatch.
#pragma once

#include "base/Array.hpp"
#include "base/Defs.hpp"
#include "base/Math.hpp"
#include "base/String.hpp"
#include "gpu/Buffer.hpp"
#include "gpu/GLContext.hpp"
#include "gpu/Texture.hpp"

namespace FW
{

//------------------------------------------------------------------------
// [SECTION] Vertex attributes

// What an attribute means. Values 4 and above are stored but nothing interprets them.
enum AttribType
{
    AttribType_Position = 0,    // "positionAttrib"
    AttribType_Normal,          // "normalAttrib"
    AttribType_Color,           // "vcolorAttrib"
    AttribType_TexCoord,        // "texCoordAttrib"
};

// Component format of an attribute. Values outside 0..2 occupy no bytes.
enum AttribFormat
{
    AttribFormat_U8 = 0,        // 1 byte, GL_UNSIGNED_BYTE
    AttribFormat_S32,           // 4 bytes, GL_INT
    AttribFormat_F32,           // 4 bytes, GL_FLOAT

    AttribFormat_Max
};

struct VertexAttrib
{
    S32             type;       // AttribType
    S32             format;     // AttribFormat
    S32             length;     // components, 1 to 4 by convention (readers validate, addAttrib does not)
    S32             offset;     // byte offset inside a vertex
    S32             numBytes;   // length for U8, 4 * length for S32/F32, 0 for any other format or a length below 1
};

//------------------------------------------------------------------------
// [SECTION] Vertex records (all F32, packed without gaps)

struct MeshVertex           // 44 bytes: the vertex of text meshes and of BVH triangles
{
    Vec3f           p;          // position
    Vec3f           n;          // normal
    Vec2f           t;          // texture coordinate
    Vec3f           c;          // colour
};

struct ObjVertex            // 32 bytes: the vertex of every mesh read from a Wavefront file
{
    Vec3f           p;
    Vec3f           n;
    Vec2f           t;
};

struct ColoredVertex        // 40 bytes: the vertex of Mesh<ColoredVertex>::addBox
{
    Vec3f           p;
    Vec3f           n;
    Vec4f           c;          // RGBA
};

static_assert(sizeof(MeshVertex) == 44 && sizeof(ObjVertex) == 32 && sizeof(ColoredVertex) == 40, "vertex records must be packed");

//------------------------------------------------------------------------
// [SECTION] Materials and submeshes

enum TextureType
{
    TextureType_Diffuse = 0,    // "map_Kd"
    TextureType_Alpha,          // "map_d", "map_D", "map_opacity"
    TextureType_Displacement,   // "disp"
    TextureType_Normal,         // "bump", "map_bump", "map_Bump"
    TextureType_Environment,    // "refl"
    TextureType_Specular,       // "map_Ks"

    TextureType_Max
};

struct Material
{
    Vec4f           diffuse             = Vec4f(0.75f, 0.75f, 0.75f, 1.0f); // RGB, alpha in w
    Vec3f           specular            = Vec3f(0.5f, 0.5f, 0.5f);
    F32             glossiness          = 32.0f;                            // specular exponent
    F32             displacementCoef    = 1.0f;
    F32             displacementBias    = 0.0f;
    Texture         textures[TextureType_Max];                              // shared handles, indexed by TextureType
};

struct Submesh
{
    Array<Vec3i>*   indices     = nullptr;  // one triple per triangle; owned; null only after freeCpuData
    Material        material;
    S32             ofsInVbo    = 0;        // byte offset of the first index in the vertex buffer (set by getVBO)
    S32             sizeInVbo   = 0;        // 3 * triangles (set by getVBO)
};

//------------------------------------------------------------------------
// [SECTION] MeshBase
// Invariant: while the mesh has CPU data, m_vertices holds exactly m_numVertices * m_stride bytes (freeCpuData
// drops the bytes and keeps the count). Every change to vertices, submeshes or triangle indices empties the vertex
// buffer and clears m_vboValid first. Triangle indices should lie in [0, numVertices); the file readers reject
// others, the editing operations trust their callers.

class MeshBase
{
public:
    // Public methods: life
                    MeshBase            (void);                     // no attributes, vertices or submeshes
                    MeshBase            (const MeshBase& other);    // same attribute list and contents as other
    virtual         ~MeshBase           (void);                     // virtual so that a Mesh<T> may be deleted through MeshBase*
    MeshBase&       operator=           (const MeshBase& other)     { assign(other); return *this; }

    // Attributes
    S32             addAttrib           (S32 type, S32 format, S32 length);    // returns the new index; add before any vertex exists
    void            addAttribs          (const MeshBase& other);                // addAttrib for each of other's attributes
    S32             findAttrib          (S32 type, S32 prevIndex = -1) const;   // first index after prevIndex of that type, or -1
    bool            hasSameAttribs      (const MeshBase& other) const;          // same count, and type/format/length pairwise
    S32             vertexStride        (void) const                { return m_stride; }
    S32             numAttribs          (void) const                { return m_attribs.getSize(); }
    const VertexAttrib& attrib          (S32 idx) const             { return m_attribs[idx]; }

    // Vertices
    S32             numVertices         (void) const                { return m_numVertices; }
    void            resizeVertices      (S32 num);                  // keeps contents, new vertices are zero; "Out of memory!" past 2 GB
    void            resetVertices       (S32 num);                  // exact capacity; old contents unspecified, the rest zero
    Vec4f           getVertexAttrib     (S32 idx, S32 attrib) const;                    // components into (0,0,0,1); U8 and S32 as integers
    void            setVertexAttrib     (S32 idx, S32 attrib, const Vec4f& value);      // U8 keeps the low 8 bits of the truncated value
    const U8*       getVertexPtr        (S32 idx = 0) const         { return m_vertices.getPtr() + (S64)idx * m_stride; }
    U8*             getMutableVertexPtr (S32 idx = 0);              // invalidates the vertex buffer first
    void*           addVertices         (const void* data, S32 num); // appends num vertices (copied from data unless null); returns the first

    // Submeshes
    S32             numSubmeshes        (void) const                { return m_submeshes.getSize(); }
    void            resizeSubmeshes     (S32 num);                  // new submeshes: empty index array, default material
    S32             addSubmesh          (void)                      { S32 n = numSubmeshes(); resizeSubmeshes(n + 1); return n; }
    const Array<Vec3i>& indices         (S32 submesh) const         { return *m_submeshes[submesh].indices; }
    Array<Vec3i>&   mutableIndices      (S32 submesh);              // invalidates the vertex buffer first
    const Material& material            (S32 submesh) const         { return m_submeshes[submesh].material; }
    Material&       material            (S32 submesh)               { return m_submeshes[submesh].material; }
    const Submesh&  submesh             (S32 submesh) const         { return m_submeshes[submesh]; }
    S32             numTriangles        (void) const;               // sum over the submeshes

    // Whole-mesh operations
    void            assign              (const MeshBase& other);    // other's contents in this mesh's layout (converted when they differ)
    void            append              (const MeshBase& other);    // adds other's vertices (matched by attribute type) and submeshes
    void            compact             (void);                     // capacities down to sizes
    void            freeCpuData         (void);                     // drops vertex bytes and index arrays; the vertex buffer stays
    void            clear               (void);                     // no vertices or submeshes; attributes stay
    bool            hasCpuData          (void) const                { return m_hasCpuData; }
    bool            isVBOValid          (void) const                { return m_vboValid; }

    // Vertex buffer and built-in drawing (MeshVbo.cpp)
    // Vertex bytes, then U32 index triples per submesh; rebuilt after a change. A buffer that would reach 2^31 bytes
    // ends the process with "Out of memory!", whatever memory is free.
    Buffer&         getVBO              (void);
    void            setGLAttrib         (GLContext* gl, S32 attrib, S32 loc); // binds one attribute to a program location (loc < 0 ignored)
    // Draws every submesh with "MeshBase::draw_generic" (or "MeshBase::draw_gouraud"), or with program when given
    // (the cache keeps only the programs built here). Nothing happens without a position attribute.
    void            draw                (GLContext* gl, const Mat4f& posToCamera, const Mat4f& projection, GLContext::Program* program = nullptr, bool gouraud = false);
    void            drawWithProgram     (GLContext* gl, const Mat4f& posToCamera, const Mat4f& projection, GLContext::Program* program);

    // Transforms, normals and clean-up (MeshOps.cpp, MeshSimplify.cpp); missing attributes make them do nothing
    void            xformPositions      (const Mat4f& mat);         // first position attribute, divided by w when w != 0
    void            xformNormals        (const Mat3f& mat, bool normalize = true); // first normal attribute
    void            xform               (const Mat4f& mat);         // positions, and normals by the inverse transpose
    void            getBBox             (Vec3f& lo, Vec3f& hi) const; // of the last position attribute; +-3.4028235e38 when there is nothing to widen them
    void            recomputeNormals    (void);                     // area-weighted smooth normals shared by equal positions
    void            flipTriangles       (void);                     // swaps the first two indices of every triangle
    void            clean               (void);                     // drops triangles that repeat an index, empty submeshes, unused vertices
    void            collapseVertices    (void);                     // merges byte-identical vertices
    void            splitSharedVertices (void);                     // every submesh gets vertices of its own
    void            setDiffuseFromTextures (void);                  // diffuse rgb = average colour of the diffuse texture
    void            simplify            (F32 maxError);             // edge collapse while the cost stays <= maxError

protected:
    void            invalidateVBO       (void);
    static S32      checkedByteCount    (S64 numVertices, S32 stride);  // fails "Out of memory!" past S32

private:
    S32             m_stride        = 0;
    S32             m_numVertices   = 0;
    bool            m_hasCpuData    = true;
    bool            m_vboValid      = false;
    Array<VertexAttrib> m_attribs;
    Array<U8>       m_vertices;
    Array<Submesh>  m_submeshes;
    Buffer          m_vbo;
};

//------------------------------------------------------------------------
// [SECTION] Mesh<T>: a MeshBase whose constructor adds the attributes of the record T in a fixed order.

template <class T> void addVertexAttribs(MeshBase& mesh);  // specialised for MeshVertex, ObjVertex, ColoredVertex

template <class T> class Mesh : public MeshBase
{
public:
                    Mesh                (void)                      { addVertexAttribs<T>(*this); }
                    Mesh                (const MeshBase& other)     { addVertexAttribs<T>(*this); assign(other); }
                    Mesh                (const Mesh& other) : MeshBase() { addVertexAttribs<T>(*this); assign(other); }
    virtual         ~Mesh               (void) {}
    Mesh&           operator=           (const MeshBase& other)     { assign(other); return *this; }
    Mesh&           operator=           (const Mesh& other)         { assign(other); return *this; }

    const T&        vertex              (S32 idx) const             { return *(const T*)getVertexPtr(idx); }
    T&              mutableVertex       (S32 idx)                   { return *(T*)getMutableVertexPtr(idx); }
    S32             addVertex           (const T& v)                { S32 i = numVertices(); addVertices(&v, 1); return i; }

    // Mesh<ColoredVertex> only: 24 vertices (4 per face) and 12 counter-clockwise triangles into the submesh.
    void            addBox              (S32 submesh, const Vec3f& lo, const Vec3f& hi, const Vec4f& color, bool overrideNormal = false, const Vec3f& normal = Vec3f(0.0f));
};

template <> void addVertexAttribs<MeshVertex>   (MeshBase& mesh);
template <> void addVertexAttribs<ObjVertex>    (MeshBase& mesh);
template <> void addVertexAttribs<ColoredVertex>(MeshBase& mesh);
template <> void Mesh<ColoredVertex>::addBox(S32 submesh, const Vec3f& lo, const Vec3f& hi, const Vec4f& color, bool overrideNormal, const Vec3f& normal);

//------------------------------------------------------------------------
// [SECTION] Files, chosen by the lower-cased extension ".bin" or ".obj"

// Returns a new mesh the caller deletes, or null with the error pending ("importMesh(): Unsupported file extension '%s'!",
// or the reader's own). A Wavefront file that cannot be opened gives an empty mesh with the file error pending.
MeshBase*           importMesh          (const String& fileName);
// Writes the mesh; errors through setError ("exportMesh(): Unsupported file extension '%s'!" or the file's own).
void                exportMesh          (const String& fileName, const MeshBase* mesh);
String              getMeshImportFilter (void);     // "obj:Wavefront Mesh,bin:Binary Mesh"
String              getMeshExportFilter (void);     // "obj:Wavefront Mesh,bin:Binary Mesh"

} // namespace FW
