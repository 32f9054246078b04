// geometry/PlaneTestObject.hpp: a quad covering clip space from -1 to 1, for testing full-screen programs.
#pragma once

#include "geometry/Object.hpp"
#include "geometry/ObjectVertexArray.hpp"

namespace FW
{

class PlaneTestObject : public Object
{
public:
    // Uploads the six corners (-1,-1), (1,-1), (1,1), (-1,-1), (1,1), (-1,1) to generic attribute 0 (2 floats).
                        PlaneTestObject (void);
                        PlaneTestObject (PlaneTestObject&&) noexcept = default;    // the moved-from object draws nothing
    PlaneTestObject&    operator=       (PlaneTestObject&&) noexcept = default;

    // Uses the program and draws the two counter-clockwise triangles; neither transform is sent.
    void                draw            (GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld) override;

    const ObjectVertexArray& getVertexArray(void) const { return m_vertices; }

private:
    ObjectVertexArray   m_vertices;
};

} // namespace FW
