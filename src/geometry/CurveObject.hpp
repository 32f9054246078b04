// geometry/CurveObject.hpp: a sampled curve drawn as line segments 5 pixels wide.
#pragma once

#include "geometry/Curve.hpp"
#include "geometry/Object.hpp"
#include "geometry/ObjectVertexArray.hpp"

#include <vector>

namespace FW
{

class CurveObject : public Object
{
public:
    // Most curve points an object takes.
    static const S64 MaxPoints = S64(1) << 28;

    // Uploads the line list of the curve to generic attribute 0. A curve under 2 points (or over MaxPoints) sets the
    // error and gives an object that draws nothing.
    explicit        CurveObject     (const Curve& curve);
                    CurveObject     (CurveObject&&) noexcept = default;    // the moved-from object draws nothing
    CurveObject&    operator=       (CurveObject&&) noexcept = default;

    // Uses the program and draws the segments as GL_LINES from attribute 0; neither transform is sent.
    void            draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) override;

    S32             getVertexCount  (void) const    { return m_vertexCount; }     // 2 (points - 1); 0 when empty
    const ObjectVertexArray& getVertexArray(void) const { return m_vertices; }

    // V0, V1, V1, V2, ..., V(n-1): every inner point twice. Empty for fewer than 2 points.
    static std::vector<Vec3f> lineList(const Curve& curve);

private:
    S32                 m_vertexCount = 0;
    ObjectVertexArray   m_vertices;
};

} // namespace FW
