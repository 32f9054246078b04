// mesh/Mesh.cpp: the mesh data model (attributes, vertex storage with format conversion, submeshes, copying,
// appending, compaction) and the mesh file dispatch by extension.
#include "mesh/Mesh.hpp"

#include "base/Error.hpp"
#include "base/Stream.hpp"
#include "io/File.hpp"
#include "io/ReplaceFile.hpp"
#include "mesh/BinaryMesh.hpp"
#include "mesh/WavefrontMesh.hpp"

#include <cmath>
#include <cstring>

namespace FW
{

namespace
{

// Gives 0 for an unknown format or a length below 1, so such an attribute keeps its place in the
// list but adds nothing to the stride. For example, S32 with length 3 takes 12 bytes.
S32 bytesPerAttrib(S32 format, S32 length)
{
    if (length <= 0)
        return 0;
    switch (format)
    {
    case AttribFormat_U8:   return length;
    case AttribFormat_S32:  return length * 4;
    case AttribFormat_F32:  return length * 4;
    default:                return 0;
    }
}

// Components that an attribute carries into or out of a Vec4f.
S32 numComponents(const VertexAttrib& a)
{
    // An attribute without bytes must not be touched in vertex memory: its offset is where the
    // next attribute starts, or the end of the vertex.
    if (a.numBytes <= 0)
        return 0;
    return (a.length < 4) ? a.length : 4;
}

// Truncation toward zero that stays defined for NaN and out-of-range values: NaN gives 0, the rest saturate.
S64 truncSaturate(F32 v)
{
    // NaN is the only value that differs from itself.
    if (!(v == v))
        return 0;
    // Casting a float outside the S64 range is undefined, so both ends are caught before the cast.
    // The bound is 2^63, which a float holds exactly; INT64_MAX would round up to it.
    if (v >= 0x1p63f)
        return INT64_MAX;
    if (v <= -0x1p63f)
        return INT64_MIN;
    return (S64)v;
}

// Submesh has no destructor that frees its index array, so every path that drops a submesh has to
// come through here first. Overwriting the material also lets go of its texture handles.
void releaseSubmesh(Submesh& sm)
{
    delete sm.indices;
    sm.indices = nullptr;
    sm.material = Material();
}

} // namespace

//------------------------------------------------------------------------
// [SECTION] Life

MeshBase::MeshBase(void)
{
    m_vbo.reset(0, 0, 1);
}

MeshBase::MeshBase(const MeshBase& other)
{
    m_vbo.reset(0, 0, 1);
    // The attributes must come before assign: it keeps the destination's layout, so an empty list
    // would lose all vertex data. With equal lists it takes the direct byte copy.
    addAttribs(other);
    assign(other);
}

MeshBase::~MeshBase(void)
{
    // Frees the index arrays, which the submeshes hold by raw pointer and the member destructors
    // would leak.
    clear();
}

void MeshBase::invalidateVBO(void)
{
    m_vboValid = false;
    // The test keeps repeated calls cheap, which matters because setVertexAttrib comes through
    // here on every single write.
    if (m_vbo.getSize() != 0 || m_vbo.getExists() != 0)
        m_vbo.reset(0);
}

S32 MeshBase::checkedByteCount(S64 numVertices, S32 stride)
{
    // The product is taken in 64 bits, so it cannot wrap before the test. With a stride of 32,
    // 67108863 vertices give 2147483616 bytes and pass; one more gives 2^31 and fails.
    S64 bytes = numVertices * (S64)stride;
    if (numVertices < 0 || bytes > 0x7FFFFFFF)
        fail("Out of memory!");
    return (S32)bytes;
}

//------------------------------------------------------------------------
// [SECTION] Attributes

S32 MeshBase::addAttrib(S32 type, S32 format, S32 length)
{
    VertexAttrib& a = m_attribs.add();
    a.type = type;
    a.format = format;
    a.length = length;
    // Attributes are packed in the order they are added, each starting at the stride so far.
    // Position, normal and texture coordinate as F32 3, 3 and 2 get offsets 0, 12 and 24 and a
    // stride of 32. Vertices already stored are not moved to the new layout.
    a.offset = m_stride;
    a.numBytes = bytesPerAttrib(format, length);
    m_stride += a.numBytes;
    return m_attribs.getSize() - 1;
}

void MeshBase::addAttribs(const MeshBase& other)
{
    // Copy first: other may be this mesh.
    Array<VertexAttrib> list = other.m_attribs;
    for (S32 i = 0; i < list.getSize(); i++)
        addAttrib(list[i].type, list[i].format, list[i].length);
}

S32 MeshBase::findAttrib(S32 type, S32 prevIndex) const
{
    // Passing the last result back in walks through all attributes of one type. Anything below -1
    // starts at index 0.
    for (S32 i = (prevIndex < -1 ? -1 : prevIndex) + 1; i < m_attribs.getSize(); i++)
        if (m_attribs[i].type == type)
            return i;
    return -1;
}

bool MeshBase::hasSameAttribs(const MeshBase& other) const
{
    if (m_attribs.getSize() != other.m_attribs.getSize())
        return false;
    for (S32 i = 0; i < m_attribs.getSize(); i++)
    {
        const VertexAttrib& a = m_attribs[i];
        const VertexAttrib& b = other.m_attribs[i];
        // Offsets and byte counts follow from the formats and lengths in order, so equal lists
        // also mean equal strides and byte positions. assign relies on this to copy vertex bytes
        // unconverted.
        if (a.type != b.type || a.format != b.format || a.length != b.length)
            return false;
    }
    return true;
}

//------------------------------------------------------------------------
// [SECTION] Vertices

void MeshBase::resizeVertices(S32 num)
{
    FW_ASSERT(num >= 0 && "negative vertex count passed to MeshBase::resizeVertices");
    invalidateVBO();
    S32 oldBytes = m_vertices.getSize();
    S32 newBytes = checkedByteCount(num, m_stride);
    m_vertices.resize(newBytes);
    // Only the grown tail is cleared. append counts on these zeros for attributes that its source
    // lacks.
    if (newBytes > oldBytes)
        memset(m_vertices.getPtr(oldBytes), 0, (size_t)(newBytes - oldBytes));
    m_numVertices = num;
}

void MeshBase::resetVertices(S32 num)
{
    FW_ASSERT(num >= 0 && "negative vertex count passed to MeshBase::resetVertices");
    invalidateVBO();
    S32 bytes = checkedByteCount(num, m_stride);
    m_vertices.reset(bytes);
    // Clears the whole array, not just a grown part as resizeVertices does.
    if (bytes > 0)
        memset(m_vertices.getPtr(), 0, (size_t)bytes);
    m_numVertices = num;
}

Vec4f MeshBase::getVertexAttrib(S32 idx, S32 attrib) const
{
    const VertexAttrib& a = m_attribs[attrib];
    const U8* p = m_vertices.getPtr() + (S64)idx * m_stride + a.offset;
    // Components the attribute lacks keep these defaults, so a position of length 3 reads back
    // with w = 1.
    Vec4f v(0.0f, 0.0f, 0.0f, 1.0f);
    S32 n = numComponents(a);
    for (S32 i = 0; i < n; i++)
    {
        switch (a.format)
        {
        case AttribFormat_U8:   v[i] = (F32)p[i]; break;
        // Copied bytewise because an attribute may start at any offset: an F32 after a U8
        // attribute of length 3 sits at offset 3.
        case AttribFormat_S32:  { S32 s; memcpy(&s, p + i * 4, 4); v[i] = (F32)s; } break;
        case AttribFormat_F32:  { F32 f; memcpy(&f, p + i * 4, 4); v[i] = f; } break;
        default:                break;
        }
    }
    return v;
}

void MeshBase::setVertexAttrib(S32 idx, S32 attrib, const Vec4f& value)
{
    invalidateVBO();
    const VertexAttrib& a = m_attribs[attrib];
    U8* p = m_vertices.getPtr() + (S64)idx * m_stride + a.offset;
    S32 n = numComponents(a);
    for (S32 i = 0; i < n; i++)
    {
        switch (a.format)
        {
        case AttribFormat_U8:
            // U8 wraps instead of saturating: 300.0 stores 44 and -1.0 stores 255.
            p[i] = (U8)((U64)truncSaturate(value[i]) & 0xFF);
            break;
        case AttribFormat_S32:
        {
            S64 t = truncSaturate(value[i]);
            // S32 saturates, unlike U8: 3e9 stores 2147483647.
            S32 s = (t > INT32_MAX) ? INT32_MAX : (t < INT32_MIN) ? INT32_MIN : (S32)t;
            memcpy(p + i * 4, &s, 4);
            break;
        }
        case AttribFormat_F32:
        {
            F32 f = value[i];
            memcpy(p + i * 4, &f, 4);
            break;
        }
        default:
            break;
        }
    }
}

U8* MeshBase::getMutableVertexPtr(S32 idx)
{
    // Invalidation happens at this call, not at the writes that follow. Fetch the pointer again
    // after the vertex buffer has been rebuilt, and after anything that resizes the vertices.
    invalidateVBO();
    return m_vertices.getPtr() + (S64)idx * m_stride;
}

void* MeshBase::addVertices(const void* data, S32 num)
{
    FW_ASSERT(num >= 0 && "negative vertex count passed to MeshBase::addVertices");
    invalidateVBO();
    S32 first = m_numVertices;
    // The sum is widened first, since two S32 counts can overflow 32 bits.
    S32 newBytes = checkedByteCount((S64)first + num, m_stride);
    S32 oldBytes = m_vertices.getSize();
    m_vertices.resize(newBytes);
    m_numVertices = first + num;
    U8* dst = m_vertices.getPtr(oldBytes);
    // With null data the new bytes are not cleared here, so the caller has to fill them through
    // the returned pointer.
    if (data && newBytes > oldBytes)
        memmove(dst, data, (size_t)(newBytes - oldBytes));
    return dst;
}

//------------------------------------------------------------------------
// [SECTION] Submeshes

void MeshBase::resizeSubmeshes(S32 num)
{
    FW_ASSERT(num >= 0 && "negative submesh count passed to MeshBase::resizeSubmeshes");
    invalidateVBO();
    S32 old = m_submeshes.getSize();
    // Dropped submeshes are released while they are still inside the array; after the resize their
    // index pointers would be out of reach.
    for (S32 i = num; i < old; i++)
        releaseSubmesh(m_submeshes[i]);
    m_submeshes.resize(num);
    for (S32 i = old; i < num; i++)
    {
        Submesh& sm = m_submeshes[i];
        sm.indices = new Array<Vec3i>;
        sm.material = Material();
        sm.ofsInVbo = 0;
        sm.sizeInVbo = 0;
    }
}

Array<Vec3i>& MeshBase::mutableIndices(S32 submesh)
{
    invalidateVBO();
    return *m_submeshes[submesh].indices;
}

S32 MeshBase::numTriangles(void) const
{
    // Summed in 64 bits and clamped on return. Submeshes whose indices were freed count as zero.
    S64 n = 0;
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
        if (m_submeshes[i].indices)
            n += m_submeshes[i].indices->getSize();
    return (n > 0x7FFFFFFF) ? 0x7FFFFFFF : (S32)n;
}

//------------------------------------------------------------------------
// [SECTION] Whole-mesh operations

void MeshBase::assign(const MeshBase& other)
{
    // Without this, clear would wipe the source before it is copied.
    if (&other == this)
        return;

    clear();
    // clear keeps the attributes, so the comparison is still meaningful here. When layouts differ,
    // appending to the now empty mesh does the conversion.
    if (!hasSameAttribs(other))
    {
        append(other);
        compact();
        return;
    }

    m_stride = other.m_stride;
    m_numVertices = other.m_numVertices;
    m_attribs.set(other.m_attribs);
    m_vertices.set(other.m_vertices);
    resizeSubmeshes(other.numSubmeshes());
    for (S32 i = 0; i < other.numSubmeshes(); i++)
    {
        Submesh& dst = m_submeshes[i];
        const Submesh& src = other.m_submeshes[i];
        // The triples are copied into an array this mesh owns, while the material's textures
        // remain shared handles.
        if (src.indices && dst.indices != src.indices)
            dst.indices->set(*src.indices);
        dst.material = src.material;
    }
}

void MeshBase::append(const MeshBase& other)
{
    if (&other == this)
    {
        // The source would be reallocated under our feet: append a copy.
        MeshBase copy(other);
        append(copy);
        return;
    }
    invalidateVBO();

    // Match attributes by type, first free destination of each type.
    struct Conversion { S32 src, dst; };
    // Marks destinations already matched, so two texture coordinate sets in the source fill the
    // first and second set here, not the same one twice.
    Array<bool> taken;
    taken.reset(m_attribs.getSize());
    for (S32 i = 0; i < taken.getSize(); i++)
        taken[i] = false;
    Array<Vec2i> copyBytes;     // (source byte, destination byte)
    Array<Conversion> conversions;

    for (S32 i = 0; i < other.m_attribs.getSize(); i++)
    {
        const VertexAttrib& src = other.m_attribs[i];
        S32 j = 0;
        while (j < m_attribs.getSize() && (taken[j] || m_attribs[j].type != src.type))
            j++;
        // No free destination of this type: the source attribute is dropped.
        if (j == m_attribs.getSize())
            continue;
        const VertexAttrib& dst = m_attribs[j];
        if (dst.format == src.format && dst.length == src.length)
        {
            // Equal formats are copied bit for bit through a list of byte pairs, 12 of them for an
            // F32 position of length 3.
            for (S32 k = 0; k < src.numBytes; k++)
                copyBytes.add(Vec2i(src.offset + k, dst.offset + k));
        }
        else
            conversions.add(Conversion{ i, j });
        taken[j] = true;
    }

    // Vertices; attributes that other lacks stay zero.
    S32 base = m_numVertices;
    S32 num = other.m_numVertices;
    if (other.m_hasCpuData && num > 0)
    {
        resizeVertices(base + num);
        for (S32 i = 0; i < num; i++)
        {
            const U8* src = other.m_vertices.getPtr() + (S64)i * other.m_stride;
            U8* dst = m_vertices.getPtr() + (S64)(base + i) * m_stride;
            for (S32 k = 0; k < copyBytes.getSize(); k++)
                dst[copyBytes[k].y] = src[copyBytes[k].x];
            // Differing formats go through a Vec4f: an F32 colour of length 3 copied into one of
            // length 4 gets alpha 1. S32 values beyond 2^24 may lose their low bits on the way.
            for (S32 k = 0; k < conversions.getSize(); k++)
                setVertexAttrib(base + i, conversions[k].dst, other.getVertexAttrib(i, conversions[k].src));
        }
    }

    // Submeshes, with indices offset by the old vertex count.
    S32 first = m_submeshes.getSize();
    resizeSubmeshes(first + other.numSubmeshes());
    for (S32 j = 0; j < other.numSubmeshes(); j++)
    {
        Submesh& dst = m_submeshes[first + j];
        const Submesh& src = other.m_submeshes[j];
        if (src.indices)
        {
            dst.indices->set(*src.indices);
            // With 100 vertices already present, the triple (0, 1, 2) becomes (100, 101, 102).
            for (S32 k = 0; k < dst.indices->getSize(); k++)
                dst.indices->get(k) += Vec3i(base);
        }
        dst.material = src.material;
    }
}

void MeshBase::compact(void)
{
    // Contents do not change, so the vertex buffer stays valid.
    m_attribs.compact();
    m_vertices.compact();
    m_submeshes.compact();
    if (m_hasCpuData)
        for (S32 i = 0; i < m_submeshes.getSize(); i++)
            if (m_submeshes[i].indices)
                m_submeshes[i].indices->compact();
}

void MeshBase::freeCpuData(void)
{
    if (!m_hasCpuData)
        return;
    // The vertex count, submeshes and materials remain, and the vertex buffer is deliberately not
    // invalidated, as it then holds the only copy of the geometry. Until clear is called,
    // indices() and mutableIndices() would dereference null.
    m_hasCpuData = false;
    m_vertices.reset(0);
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        delete m_submeshes[i].indices;
        m_submeshes[i].indices = nullptr;
    }
}

void MeshBase::clear(void)
{
    // Lets a mesh be filled again after freeCpuData.
    m_hasCpuData = true;
    resizeVertices(0);
    resizeSubmeshes(0);
}

//------------------------------------------------------------------------
// [SECTION] Typed meshes

template <> void addVertexAttribs<MeshVertex>(MeshBase& mesh)
{
    // Order, formats and lengths must mirror the fields of MeshVertex, because Mesh<T>::vertex
    // casts the raw bytes to the record. Here the offsets are 0, 12, 24 and 32, with a stride of
    // 44.
    mesh.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    mesh.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    mesh.addAttrib(AttribType_TexCoord, AttribFormat_F32, 2);
    mesh.addAttrib(AttribType_Color, AttribFormat_F32, 3);
}

template <> void addVertexAttribs<ObjVertex>(MeshBase& mesh)
{
    mesh.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    mesh.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    mesh.addAttrib(AttribType_TexCoord, AttribFormat_F32, 2);
}

template <> void addVertexAttribs<ColoredVertex>(MeshBase& mesh)
{
    mesh.addAttrib(AttribType_Position, AttribFormat_F32, 3);
    mesh.addAttrib(AttribType_Normal, AttribFormat_F32, 3);
    // Length 4 for RGBA, where MeshVertex has 3; the colour follows the normal at offset 24.
    mesh.addAttrib(AttribType_Color, AttribFormat_F32, 4);
}

//------------------------------------------------------------------------
// [SECTION] Files

MeshBase* importMesh(const String& fileName)
{
    // The lowered copy serves only the extension test. The file is opened under the name as given,
    // since file systems may be case-sensitive.
    String lower = fileName.toLower();
    if (lower.endsWith(".bin"))
    {
        File file(fileName, File::ModeRead);
        // Declared after the file it reads from, so it is destroyed first.
        BufferedInputStream in(file, 65536);
        return importBinaryMesh(in);
    }
    if (lower.endsWith(".obj"))
    {
        File file(fileName, File::ModeRead);
        BufferedInputStream in(file, 65536);
        return importWavefrontMesh(in, fileName);
    }
    setError("importMesh(): Unsupported file extension '%s'!", fileName.getPtr());
    return nullptr;
}

void exportMesh(const String& fileName, const MeshBase* mesh)
{
    FW_ASSERT(mesh && "null mesh passed to exportMesh");
    String lower = fileName.toLower();
    if (lower.endsWith(".bin"))
    {
        ReplaceFile::writeStream(fileName, [&](OutputStream& out) { exportBinaryMesh(out, mesh); });
        return;
    }
    if (lower.endsWith(".obj"))
    {
        // One unit: the OBJ, its material library and its textures are replaced together or not at all.
        ReplaceFileGroup::writeStream(fileName, [&](BufferedOutputStream& out, ReplaceFileGroup& files)
        {
            exportWavefrontMesh(out, mesh, fileName, files);
        });
        return;
    }
    setError("exportMesh(): Unsupported file extension '%s'!", fileName.getPtr());
}

String getMeshImportFilter(void)
{
    // Keep this in step with the extensions that importMesh tests.
    return "obj:Wavefront Mesh,bin:Binary Mesh";
}

String getMeshExportFilter(void)
{
    return "obj:Wavefront Mesh,bin:Binary Mesh";
}

} // namespace FW
