// geometry/SurfaceObject.hpp: a Surface (or an indexed vertex list) uploaded as triangles and drawn with one texture.
#pragma once

#include "geometry/Object.hpp"
#include "geometry/ObjectVertexArray.hpp"
#include "geometry/Surface.hpp"
#include "mesh/Mesh.hpp"

#include <vector>

namespace FW
{

// The buffer's vertex: attribute locations 0 position, 1 normal, 3 texCoord, 4 tag (location 2 unused); GLSL reads
// them with layout(location = ...).
struct SurfaceObjectVertex
{
    Vec3f   position;
    Vec3f   normal;
    Vec2f   texCoord;
    F32     tag;            // [1, 4.5), one random value per face; 0 from the index-list constructor
};
static_assert(sizeof(SurfaceObjectVertex) == 36, "the vertex layout of SurfaceObject is 36 bytes");

class SurfaceObject : public Object
{
public:
    // Most vertices an object draws (three per triangle).
    static const S64 MaxVertices = 0x7FFFFFFF;

    // The first count indices, each addressing one of the vertices, tag 0. A count below 0 or past the indices, or an
    // index outside the vertices, sets the error and gives an object that draws nothing.
                    SurfaceObject   (const std::vector<ObjVertex>& vertices, const std::vector<S32>& indices, S32 count, GLuint texture);
    // Three vertices per face with a random tag per face (seeded from the clock, so it differs between runs). Missing
    // normals or texCoords (surfRev has none) are zeros; a face index outside the positions sets the error and gives
    // an object that draws nothing.
                    SurfaceObject   (const Surface& surface, GLuint texture);
                    SurfaceObject   (const Surface& surface, GLuint texture, const Mat4f& transform);
                    SurfaceObject   (SurfaceObject&&) noexcept = default;  // the moved-from object draws nothing
    SurfaceObject&  operator=       (SurfaceObject&&) noexcept = default;

    // Uses the program, sets "toWorldUniform" = parentToWorld x transform and "normalToWorldUniform" = its inverse
    // transpose (each when the program has it), binds the texture on unit 0 and draws the triangles. The texture is
    // unbound afterwards; the context argument is not used.
    void            draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) override;

    S64             getVertexCount  (void) const    { return m_vertexCount; }
    GLuint          getTexture      (void) const    { return m_texture; }
    const ObjectVertexArray& getVertexArray(void) const { return m_vertices; }

    // The vertices the Surface constructors upload (empty, with the error set, when a face index is out of range).
    static std::vector<SurfaceObjectVertex> buildVertices(const Surface& surface, U32 seed);

private:
    void            upload          (const std::vector<SurfaceObjectVertex>& vertices);

private:
    ObjectVertexArray   m_vertices;
    GLuint              m_texture       = 0;    // the caller's; bound, never deleted
    S64                 m_vertexCount   = 0;
};

} // namespace FW
