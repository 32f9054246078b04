// mesh/MeshOps.cpp: mesh transforms, bounding box, smooth normals, flipping, clean-up, vertex merging and
// splitting, colours from textures, and boxes; every operation works through the attribute list.
#include "mesh/Mesh.hpp"

#include "base/Hash.hpp"

#include <cstring>

namespace FW
{

namespace
{

// Bit pattern of a position: equal keys mean bit-identical floats.
Vec3i positionKey(const Vec4f& p)
{
    // Copying bits instead of converting keeps fractions distinct. It also gives 0.0 and -0.0
    // different keys, and w plays no part.
    Vec3i k;
    memcpy(&k.x, &p.x, 4);
    memcpy(&k.y, &p.y, 4);
    memcpy(&k.z, &p.z, 4);
    return k;
}

// Points every triangle of every submesh at its vertex's new place, remap[old].
void remapIndices(Array<Submesh>& submeshes, const Array<S32>& remap)
{
    for (S32 i = 0; i < submeshes.getSize(); i++)
    {
        Array<Vec3i>& tris = *submeshes[i].indices;
        // Each corner is read and overwritten in place, so a remap may be applied only once. Every
        // index in use must have a valid entry in remap.
        for (S32 j = 0; j < tris.getSize(); j++)
            for (S32 k = 0; k < 3; k++)
                tris[j][k] = remap[tris[j][k]];
    }
}

} // namespace

//------------------------------------------------------------------------
// [SECTION] Transforms and bounds

void MeshBase::xformPositions(const Mat4f& mat)
{
    S32 attrib = findAttrib(AttribType_Position);
    if (attrib == -1)
        return;
    for (S32 i = 0; i < m_numVertices; i++)
    {
        Vec4f p = mat * getVertexAttrib(i, attrib);
        // Projective matrices can leave w other than 1, and dividing by it brings the point back:
        // (2, 4, 6, 2) becomes (1, 2, 3, 1). With w = 0 there is no finite point, so the product
        // is stored undivided.
        if (p.w != 0.0f)
            p = p * (1.0f / p.w);
        setVertexAttrib(i, attrib, p);
    }
}

void MeshBase::xformNormals(const Mat3f& mat, bool normalize)
{
    S32 attrib = findAttrib(AttribType_Normal);
    if (attrib == -1)
        return;
    for (S32 i = 0; i < m_numVertices; i++)
    {
        Vec4f v = getVertexAttrib(i, attrib);
        Vec3f n = mat * v.getXYZ();
        if (normalize)
            n = FW::normalize(n);
        // Only x, y and z are transformed; the fourth component is written back as it was read.
        setVertexAttrib(i, attrib, Vec4f(n, v.w));
    }
}

void MeshBase::xform(const Mat4f& mat)
{
    xformPositions(mat);
    // Normals need the inverse transpose to stay perpendicular under uneven scaling. With a scale
    // of (2, 1, 1), the tangent (1, -1, 0) becomes (2, -1, 0) and the normal (1, 1, 0) becomes
    // (0.5, 1, 0), whose dot product is still 0. The inverse also changes lengths, hence the
    // normalisation. The upper 3x3 part must be invertible.
    xformNormals(mat.getUpperLeft3x3().transposed().inverted(), true);
}

void MeshBase::getBBox(Vec3f& lo, Vec3f& hi) const
{
    // The box starts inside out, so the first vertex replaces both bounds. Without vertices or a
    // position attribute it is returned that way, with lo above hi.
    lo = Vec3f(3.4028235e38f);
    hi = Vec3f(-3.4028235e38f);
    S32 attrib = -1;
    // Each step continues from the attribute found before, so attrib ends as the last position
    // attribute, or -1 if there is none.
    for (S32 i = findAttrib(AttribType_Position); i != -1; i = findAttrib(AttribType_Position, i))
        attrib = i;
    if (attrib == -1)
        return;
    for (S32 i = 0; i < m_numVertices; i++)
    {
        Vec3f p = getVertexAttrib(i, attrib).getXYZ();
        lo = min(lo, p);
        hi = max(hi, p);
    }
}

//------------------------------------------------------------------------
// [SECTION] Normals and winding

void MeshBase::recomputeNormals(void)
{
    S32 posAttrib = findAttrib(AttribType_Position);
    S32 normalAttrib = findAttrib(AttribType_Normal);
    if (posAttrib == -1 || normalAttrib == -1)
        return;

    // Sums are kept per position, not per vertex, so vertices duplicated along a texture seam or
    // between submeshes get the same smooth normal.
    Hash<Vec3i, Vec3f> sums;
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        const Array<Vec3i>& tris = *m_submeshes[i].indices;
        for (S32 j = 0; j < tris.getSize(); j++)
        {
            Vec4f pos[3];
            for (S32 k = 0; k < 3; k++)
                pos[k] = getVertexAttrib(tris[j][k], posAttrib);
            Vec3f a = pos[0].getXYZ();
            // The cross product is left unnormalised because its length is twice the triangle's
            // area, which weights large triangles more. A right triangle with legs 2 and 3 adds a
            // vector of length 6, and one with no area adds nothing.
            Vec3f n = cross(pos[1].getXYZ() - a, pos[2].getXYZ() - a);
            for (S32 k = 0; k < 3; k++)
            {
                Vec3i key = positionKey(pos[k]);
                Vec3f* sum = sums.search(key);
                if (sum)
                    *sum += n;
                else
                    sums.add(key, n);
            }
        }
    }

    // A second pass is needed because a sum is complete only after all triangles are visited. A
    // vertex whose position no triangle corner has keeps its old normal.
    for (S32 i = 0; i < m_numVertices; i++)
    {
        const Vec3f* sum = sums.search(positionKey(getVertexAttrib(i, posAttrib)));
        if (sum)
            setVertexAttrib(i, normalAttrib, Vec4f(normalize(*sum), getVertexAttrib(i, normalAttrib).w));
    }
}

void MeshBase::flipTriangles(void)
{
    // The buffer holds the indices as well, so a change of corner order alone makes it stale.
    invalidateVBO();
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        Array<Vec3i>& tris = *m_submeshes[i].indices;
        for (S32 j = 0; j < tris.getSize(); j++)
        {
            // Swapping two corners reverses the winding: (0, 1, 2) becomes (1, 0, 2). The stored
            // normals are left alone.
            S32 t = tris[j].x;
            tris[j].x = tris[j].y;
            tris[j].y = t;
        }
    }
}

//------------------------------------------------------------------------
// [SECTION] Clean-up

void MeshBase::clean(void)
{
    invalidateVBO();

    // Degenerate triangles and the submeshes they leave empty.
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        Array<Vec3i>& tris = *m_submeshes[i].indices;
        S32 n = 0;
        for (S32 j = 0; j < tris.getSize(); j++)
        {
            const Vec3i& t = tris[j];
            // Only indices are compared, so a triangle of three different vertices at one position
            // stays. Since n is at most j, writing does not overwrite triangles still to be read.
            if (t.x != t.y && t.y != t.z && t.z != t.x)
                tris[n++] = t;
        }
        tris.resize(n);
    }
    S32 numKept = 0;
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        if (m_submeshes[i].indices->getSize() == 0)
        {
            // The submesh's index array is freed by hand here, and the pointer cleared so that
            // nothing refers to it when the slot is reused or cut off.
            delete m_submeshes[i].indices;
            m_submeshes[i].indices = nullptr;
            m_submeshes[i].material = Material();
            continue;
        }
        if (numKept != i)
        {
            // Submeshes close up in order: with 5, 0 and 7 triangles, the third moves to slot 1
            // and numKept ends at 2. Clearing the source pointer leaves the kept slot as the
            // array's one holder.
            m_submeshes[numKept] = std::move(m_submeshes[i]);
            m_submeshes[i].indices = nullptr;
            m_submeshes[i].material = Material();
        }
        numKept++;
    }
    m_submeshes.resize(numKept);

    // Vertices that a triangle uses, in their old order.
    Array<S32> remap;
    remap.reset(m_numVertices);
    for (S32 i = 0; i < m_numVertices; i++)
        remap[i] = -1;
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        const Array<Vec3i>& tris = *m_submeshes[i].indices;
        // Here 0 only marks a vertex as used; the next pass replaces it with the new index.
        for (S32 j = 0; j < tris.getSize(); j++)
            for (S32 k = 0; k < 3; k++)
                remap[tris[j][k]] = 0;
    }
    S32 numVerts = 0;
    for (S32 i = 0; i < m_numVertices; i++)
    {
        if (remap[i] == -1)
            continue;
        // The target lies below i, so only vertices already dealt with are overwritten. If vertex
        // 1 of four is unused, remap becomes 0, -1, 1, 2.
        if (numVerts != i)
            memmove(m_vertices.getPtr((S64)numVerts * m_stride), m_vertices.getPtr((S64)i * m_stride), (size_t)m_stride);
        remap[i] = numVerts++;
    }
    resizeVertices(numVerts);

    // Entries of -1 are not looked up here, because every vertex that a remaining triangle uses
    // was marked and numbered.
    remapIndices(m_submeshes, remap);
}

void MeshBase::collapseVertices(void)
{
    invalidateVBO();

    // Open addressing over retained vertices, keyed by their bytes.
    S32 capacity = 16;
    // A power of two lets a mask replace the modulo. Below the limit the table is at most half
    // full, so a probe reaches a match or an empty slot; 100 vertices give 256 slots. The 64-bit
    // product avoids overflow.
    while (capacity < (S64)m_numVertices * 2 && capacity < (1 << 30))
        capacity <<= 1;
    Array<S32> table;
    table.reset(capacity);
    for (S32 i = 0; i < capacity; i++)
        table[i] = -1;

    Array<S32> remap;
    remap.reset(m_numVertices);
    S32 numKept = 0;
    for (S32 i = 0; i < m_numVertices; i++)
    {
        const U8* bytes = m_vertices.getPtr((S64)i * m_stride);
        U32 slot = hashBytes(bytes, m_stride) & (U32)(capacity - 1);
        for (;;)
        {
            S32 kept = table[slot];
            // The first vertex with these bytes is kept. It moves down to index numKept, which is
            // what the table stores, so later comparisons read it at its final place. As numKept
            // is at most i, vertices not yet visited stay intact.
            if (kept == -1)
            {
                if (numKept != i)
                    memmove(m_vertices.getPtr((S64)numKept * m_stride), bytes, (size_t)m_stride);
                table[slot] = numKept;
                remap[i] = numKept++;
                break;
            }
            // All bytes of the vertex must match, so a difference in any attribute keeps two
            // vertices apart, and a mere hash collision goes on to the next slot.
            if (memcmp(m_vertices.getPtr((S64)kept * m_stride), bytes, (size_t)m_stride) == 0)
            {
                remap[i] = kept;
                break;
            }
            slot = (slot + 1) & (U32)(capacity - 1);
        }
    }
    resizeVertices(numKept);

    // For vertices A, B, A, C the remap is 0, 1, 0, 2 and three vertices remain.
    remapIndices(m_submeshes, remap);
}

// The first submesh to use a vertex keeps the original, and each later one gets a single copy that
// all its triangles share.
void MeshBase::splitSharedVertices(void)
{
    invalidateVBO();

    // Submeshes are visited one after another, so one entry per vertex is enough: the last submesh
    // that met it, and the index it has there.
    Array<S32> lastSubmesh;
    Array<S32> mapped;
    lastSubmesh.reset(m_numVertices);
    mapped.reset(m_numVertices);
    for (S32 i = 0; i < m_numVertices; i++)
    {
        lastSubmesh[i] = -1;
        mapped[i] = -1;
    }

    Array<S32> sources; // vertex copied into each appended vertex
    for (S32 s = 0; s < m_submeshes.getSize(); s++)
    {
        Array<Vec3i>& tris = *m_submeshes[s].indices;
        for (S32 j = 0; j < tris.getSize(); j++)
            for (S32 k = 0; k < 3; k++)
            {
                S32 v = tris[j][k];
                if (lastSubmesh[v] == -1)
                {
                    lastSubmesh[v] = s;
                    mapped[v] = v;
                }
                else if (lastSubmesh[v] != s)
                {
                    lastSubmesh[v] = s;
                    // The copy does not exist yet; this is the place it will get at the end. With
                    // 10 vertices, if only vertex 4 is shared, by submeshes 0, 1 and 2, it is
                    // index 4, 10 and 11 in them.
                    mapped[v] = m_numVertices + sources.getSize();
                    sources.add(v);
                }
                tris[j][k] = mapped[v];
            }
    }

    S32 first = m_numVertices;
    // All copies are appended in one resize, and the pointers are fetched after it because growing
    // may move the storage.
    resizeVertices(first + sources.getSize());
    for (S32 i = 0; i < sources.getSize(); i++)
        memcpy(m_vertices.getPtr((S64)(first + i) * m_stride), m_vertices.getPtr((S64)sources[i] * m_stride), (size_t)m_stride);
}

//------------------------------------------------------------------------
// [SECTION] Colours from textures

void MeshBase::setDiffuseFromTextures(void)
{
    for (S32 i = 0; i < m_submeshes.getSize(); i++)
    {
        Material& mat = m_submeshes[i].material;
        const Texture& tex = mat.textures[TextureType_Diffuse];
        Vec2i size = tex.getSize();
        // Without a usable diffuse texture the material keeps the colour it has.
        if (!tex.getImage() || size.x < 1 || size.y < 1)
            continue;
        // Sides that fit an S32 halve to 1 in at most 30 steps, so 64 asks for a level beyond the
        // end of the chain.
        Texture mip = tex.getMipLevel(64);
        if (!mip.getImage())
            continue;
        Vec4f c = mip.getImage()->getVec4f(Vec2i(0, 0));
        // Only the colour comes from the texture; the material's own alpha stays.
        mat.diffuse = Vec4f(c.getXYZ(), mat.diffuse.w);
    }
}

//------------------------------------------------------------------------
// [SECTION] Boxes

template <> void Mesh<ColoredVertex>::addBox(S32 submesh, const Vec3f& lo, const Vec3f& hi, const Vec4f& color, bool overrideNormal, const Vec3f& normal)
{
    // Corners as lo (0) or hi (1) per axis, 4 per face; triangles wind counter-clockwise seen from outside.
    static const S32 s_corners[24][3] =
    {
        { 0, 0, 1 }, { 0, 1, 0 }, { 0, 1, 1 }, { 0, 0, 0 },
        { 1, 0, 1 }, { 1, 1, 0 }, { 1, 1, 1 }, { 1, 0, 0 },
        { 0, 0, 1 }, { 1, 0, 0 }, { 1, 0, 1 }, { 0, 0, 0 },
        { 0, 1, 1 }, { 1, 1, 0 }, { 1, 1, 1 }, { 0, 1, 0 },
        { 0, 1, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 0, 0, 0 },
        { 0, 1, 1 }, { 1, 0, 1 }, { 1, 1, 1 }, { 0, 0, 1 },
    };
    // One normal per group of four corners, in the same face order: corner 13 belongs to face 13 /
    // 4 = 3, which points to +y. Faces share no corners, because each needs its own normal.
    static const Vec3f s_normals[6] =
    {
        Vec3f(-1, 0, 0), Vec3f(1, 0, 0), Vec3f(0, -1, 0), Vec3f(0, 1, 0), Vec3f(0, 0, -1), Vec3f(0, 0, 1),
    };
    // Two triangles per face, as indices into the 24 corners. The winding assumes lo is below hi
    // on each axis; swapping the two on one axis turns the box inside out.
    static const S32 s_tris[12][3] =
    {
        { 0, 1, 3 }, { 2, 1, 0 },
        { 6, 4, 5 }, { 5, 4, 7 },
        { 8, 11, 9 }, { 10, 8, 9 },
        { 15, 12, 13 }, { 12, 14, 13 },
        { 16, 17, 19 }, { 18, 17, 16 },
        { 23, 21, 20 }, { 20, 21, 22 },
    };

    // Read before the vertices are added, so it is the index of the box's first corner. In a mesh
    // of 100 vertices, the box's triangles use 100 to 123.
    S32 base = numVertices();
    ColoredVertex verts[24];
    for (S32 i = 0; i < 24; i++)
    {
        for (S32 k = 0; k < 3; k++)
            verts[i].p[k] = s_corners[i][k] ? hi[k] : lo[k];
        // An override gives all 24 corners the same normal, whichever face they are on.
        verts[i].n = overrideNormal ? normal : s_normals[i / 4];
        verts[i].c = color;
    }
    addVertices(verts, 24);

    Array<Vec3i>& tris = mutableIndices(submesh);
    for (S32 i = 0; i < 12; i++)
        tris.add(Vec3i(s_tris[i][0], s_tris[i][1], s_tris[i][2]) + Vec3i(base));
}

} // namespace FW
