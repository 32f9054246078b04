// geometry/PointCloud.hpp: a regular 3-D grid of points drawn as GL_POINTS.
#pragma once

#include "geometry/Object.hpp"
#include "geometry/ObjectVertexArray.hpp"

#include <vector>

namespace FW
{

class PointCloud : public Object
{
public:
    // Most points a cloud holds.
    static const S64 MaxPoints = S64(1) << 24;

    // Uploads grid(a, b, spacing) to generic attribute 0. Bad arguments (see grid) set the error and give an object
    // that draws nothing.
                    PointCloud      (const Vec3f& a, const Vec3f& b, F32 spacing);
                    PointCloud      (PointCloud&&) noexcept = default;      // the moved-from object draws nothing
    PointCloud&     operator=       (PointCloud&&) noexcept = default;

    // Uses the program, sets "toWorldUniform" = parentToWorld x transform and "normalToWorldUniform" = its inverse
    // transpose (each when the program has it), and draws every point from attribute 0.
    void            draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) override;

    S32             getPointCount   (void) const    { return m_pointCount; }
    const ObjectVertexArray& getVertexArray(void) const { return m_vertices; }

    // The points lo + spacing (i, j, k) between the componentwise minimum lo and maximum of a and b, with
    // floor((hi - lo) x (1 / spacing)) + 1 per axis, x slowest and z fastest. A spacing that is not a positive finite
    // number, corners that are not finite, or more than MaxPoints points set the error and give none.
    static std::vector<Vec3f> grid  (const Vec3f& a, const Vec3f& b, F32 spacing);

private:
    S32                 m_pointCount = 0;
    ObjectVertexArray   m_vertices;
};

} // namespace FW
