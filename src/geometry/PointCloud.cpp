// geometry/PointCloud.cpp: the point grid with its checked counts, and its draw.
#include "geometry/PointCloud.hpp"

#include "base/Error.hpp"

#include <cmath>

namespace FW
{

// Builds a grid of points on the CPU, uploads it once and draws it from the buffer. The grid
// function checks its arguments and reports failure as an empty vector, which the constructor
// turns into an object without a vertex array; drawing then stops at the failed bind.
PointCloud::PointCloud(const Vec3f& a, const Vec3f& b, F32 spacing)
{
    std::vector<Vec3f> points = grid(a, b, spacing);
    if (points.empty())
        return;
    m_pointCount = (S32)points.size();
    m_vertices.create(points.data(), (S64)points.size() * (S64)sizeof(Vec3f), (S32)sizeof(Vec3f), { { 0, 3, 0 } });
}

void PointCloud::draw(GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld)
{
    (void)gl;
    FW_ASSERT(program && "null program passed to PointCloud::draw");
    if (!m_vertices.bind())
        return;
    program->use();
    // Follows use() because glUniform calls write to the current program.
    setWorldUniforms(program, parentToWorld * transform);
    glDrawArrays(GL_POINTS, 0, m_pointCount);
    m_vertices.unbind();
}

std::vector<Vec3f> PointCloud::grid(const Vec3f& a, const Vec3f& b, F32 spacing)
{
    std::vector<Vec3f> points;
    // The negated comparison also rejects NaN, which a plain spacing <= 0 would let through.
    if (!(spacing > 0.0f) || !std::isfinite(spacing))
    {
        setError("PointCloud: expected a positive finite spacing, got %g", (double)spacing);
        return points;
    }
    for (S32 axis = 0; axis < 3; axis++)
        if (!std::isfinite(a[axis]) || !std::isfinite(b[axis]))
        {
            setError("PointCloud: expected finite corners, got (%g, %g, %g) and (%g, %g, %g)",
                (double)a.x, (double)a.y, (double)a.z, (double)b.x, (double)b.y, (double)b.z);
            return points;
        }
    Vec3f lo = min(a, b), hi = max(a, b);
    F32 inv = 1.0f / spacing;
    S64 count[3];
    for (S32 axis = 0; axis < 3; axis++)
    {
        // The difference times the reciprocal, as the grid is defined: 0.1 x (1 / 0.01) is just under 10 in float,
        // so that extent holds 10 points where a division would give 11.
        F32 steps = std::floor((hi[axis] - lo[axis]) * inv);
        // Checked before the cast to S64, and phrased so that NaN fails too: a zero extent times
        // an infinite reciprocal, from a tiny spacing, gives NaN.
        if (!(steps >= 0.0f && steps < (F32)MaxPoints))
        {
            setError("PointCloud: expected at most %lld points, got an extent of %g at spacing %g", (long long)MaxPoints,
                (double)(hi[axis] - lo[axis]), (double)spacing);
            return points;
        }
        // Both ends count: an extent of 1 at spacing 0.5 has 2 steps and so 3 points.
        count[axis] = (S64)steps + 1;
    }
    if (count[0] * count[1] * count[2] > MaxPoints)
    {
        setError("PointCloud: expected at most %lld points, got %lld x %lld x %lld", (long long)MaxPoints,
            (long long)count[0], (long long)count[1], (long long)count[2]);
        return points;
    }
    points.reserve((size_t)(count[0] * count[1] * count[2]));
    // Each point is computed from its indices, not by repeated addition, so rounding errors do not
    // build up along an axis.
    for (S64 i = 0; i < count[0]; i++)
        for (S64 j = 0; j < count[1]; j++)
            for (S64 k = 0; k < count[2]; k++)
                points.push_back(lo + spacing * Vec3f((F32)i, (F32)j, (F32)k));
    return points;
}

} // namespace FW
