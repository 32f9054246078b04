// geometry/SurfaceObject.cpp: per-face vertex lists with random tags, their upload and the textured draw.
#include "geometry/SurfaceObject.hpp"

#include "base/Error.hpp"
#include "base/Random.hpp"
#include "base/Timer.hpp"

#include <cmath>
#include <cstddef>

namespace FW
{

namespace
{

// Flattens an index list or a Surface into one array of triangle corners, uploads it once at
// construction, and draws it with a texture the caller keeps. Every index is checked before
// upload, so bad input ends construction with a vertex count of 0. The Surface path also gives
// each face a tag shared by its three corners. Drawing changes none of this state and combines the
// stored transform with the parent's.
const F32 TagBelow = std::nextafter(4.5f, 0.0f);     // u x 2^-32 rounds up to 1 for the largest u in float

F32 faceTag(Random& random)
{
    // For example, u = 0x80000000 scales to 0.5 and gives the tag 1 + 3.5 x 0.5 = 2.75.
    F32 tag = 1.0f + 3.5f * ((F32)random.getU32() * 2.3283064e-10f);
    return (tag < 4.5f) ? tag : TagBelow;
}

} // namespace

SurfaceObject::SurfaceObject(const std::vector<ObjVertex>& vertices, const std::vector<S32>& indices, S32 count, GLuint texture)
:   m_texture(texture)
{
    if (count < 0 || (size_t)count > indices.size())
    {
        setError("SurfaceObject: expected 0 to %zu indices, got %d", indices.size(), count);
        return;
    }
    std::vector<SurfaceObjectVertex> out((size_t)count);
    for (S32 i = 0; i < count; i++)
    {
        S32 v = indices[(size_t)i];
        if (v < 0 || (size_t)v >= vertices.size())
        {
            setError("SurfaceObject: expected vertex indices below %zu, got %d at index %d", vertices.size(), v, i);
            return;
        }
        const ObjVertex& src = vertices[(size_t)v];
        out[(size_t)i] = SurfaceObjectVertex{ src.p, src.n, src.t, 0.0f };
    }
    upload(out);
}

SurfaceObject::SurfaceObject(const Surface& surface, GLuint texture)
:   m_texture(texture)
{
    std::vector<SurfaceObjectVertex> out = buildVertices(surface, (U32)Timer::queryTicks());
    if (!out.empty())
        upload(out);
}

SurfaceObject::SurfaceObject(const Surface& surface, GLuint texture, const Mat4f& transform)
:   SurfaceObject(surface, texture)
{
    // The vertices are already uploaded untransformed by the delegated constructor; the matrix
    // takes effect only in draw. The parameter hides the member, hence this->.
    this->transform = transform;
}

std::vector<SurfaceObjectVertex> SurfaceObject::buildVertices(const Surface& surface, U32 seed)
{
    std::vector<SurfaceObjectVertex> out;
    // MaxVertices / 3 is 715827882, so three corners per face give at most 2147483646 vertices,
    // which still fits the GLsizei cast in draw.
    if ((S64)surface.faces.size() > MaxVertices / 3)
    {
        setError("SurfaceObject: expected at most %lld faces, got %zu", (long long)(MaxVertices / 3), surface.faces.size());
        return out;
    }
    Random random(seed);
    out.reserve(surface.faces.size() * 3);
    for (size_t f = 0; f < surface.faces.size(); f++)
    {
        // Drawn once per face, outside the corner loop, so interpolation across the triangle
        // leaves the tag constant.
        F32 tag = faceTag(random);
        for (S32 c = 0; c < 3; c++)
        {
            S32 i = surface.faces[f][c];
            if (i < 0 || (size_t)i >= surface.positions.size())
            {
                setError("SurfaceObject: expected face indices below %zu, got %d in face %zu", surface.positions.size(), i, f);
                // Returns a fresh empty vector instead of out, so that corners gathered from
                // earlier faces are never uploaded as a partial mesh.
                return std::vector<SurfaceObjectVertex>();
            }
            SurfaceObjectVertex v;
            v.position = surface.positions[(size_t)i];
            v.normal = ((size_t)i < surface.normals.size()) ? surface.normals[(size_t)i] : Vec3f(0.0f);
            v.texCoord = ((size_t)i < surface.texCoords.size()) ? surface.texCoords[(size_t)i] : Vec2f(0.0f);
            v.tag = tag;
            out.push_back(v);
        }
    }
    return out;
}

void SurfaceObject::upload(const std::vector<SurfaceObjectVertex>& vertices)
{
    m_vertexCount = (S64)vertices.size();
    // The stride is the whole struct; the attributes start at bytes 0, 12, 24 and 32.
    m_vertices.create(vertices.data(), (S64)vertices.size() * (S64)sizeof(SurfaceObjectVertex), (S32)sizeof(SurfaceObjectVertex), {
        { 0, 3, (S32)offsetof(SurfaceObjectVertex, position) },
        { 1, 3, (S32)offsetof(SurfaceObjectVertex, normal) },
        { 3, 2, (S32)offsetof(SurfaceObjectVertex, texCoord) },
        { 4, 1, (S32)offsetof(SurfaceObjectVertex, tag) },
    });
}

void SurfaceObject::draw(GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld)
{
    (void)gl;
    FW_ASSERT(program && "null program passed to SurfaceObject::draw");
    if (!m_vertices.bind())
        return;
    program->use();
    setWorldUniforms(program, parentToWorld * transform);
    glActiveTexture(GL_TEXTURE0);
    // Binds to the active unit, so unit 0 has to be selected first.
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glDrawArrays(GL_TRIANGLES, 0, (GLsizei)m_vertexCount);
    glBindTexture(GL_TEXTURE_2D, 0);
    m_vertices.unbind();
}

} // namespace FW
