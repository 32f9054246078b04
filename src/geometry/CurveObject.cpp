// geometry/CurveObject.cpp: the line list of a curve and its wide-line draw.
#include "geometry/CurveObject.hpp"

#include "base/Error.hpp"

namespace FW
{

// Expands the curve into separate segment endpoints once, at construction, so draw only binds the
// buffer and issues one call. A rejected curve returns before any upload and leaves the vertex
// count at 0.
CurveObject::CurveObject(const Curve& curve)
{
    if (curve.size() < 2 || (S64)curve.size() > MaxPoints)
    {
        setError("CurveObject: expected 2 to %lld curve points, got %zu", (long long)MaxPoints, curve.size());
        return;
    }
    std::vector<Vec3f> lines = lineList(curve);
    // The cast fits because of the MaxPoints check: 2^28 points give 536870910 vertices, below
    // 2^31.
    m_vertexCount = (S32)lines.size();
    m_vertices.create(lines.data(), (S64)lines.size() * (S64)sizeof(Vec3f), (S32)sizeof(Vec3f), { { 0, 3, 0 } });
}

void CurveObject::draw(GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld)
{
    (void)gl;
    (void)parentToWorld;
    FW_ASSERT(program && "null program passed to CurveObject::draw");
    if (!m_vertices.bind())
        return;
    program->use();
    // Line width is context state, so the old value is put back after the draw.
    GLfloat oldWidth = 1.0f;
    glGetFloatv(GL_LINE_WIDTH, &oldWidth);
    glLineWidth(5.0f);
    glDrawArrays(GL_LINES, 0, m_vertexCount);
    glLineWidth(oldWidth);
    m_vertices.unbind();
}

std::vector<Vec3f> CurveObject::lineList(const Curve& curve)
{
    std::vector<Vec3f> lines;
    if (curve.size() < 2)
        return lines;
    // The early return above keeps size() - 1 from wrapping on an empty curve.
    lines.reserve((curve.size() - 1) * 2);
    for (size_t i = 0; i + 1 < curve.size(); i++)
    {
        lines.push_back(curve[i].V);
        lines.push_back(curve[i + 1].V);
    }
    return lines;
}

} // namespace FW
