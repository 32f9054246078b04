// geometry/PlaneTestObject.cpp: the clip-space quad and its draw.
#include "geometry/PlaneTestObject.hpp"

namespace FW
{

// Uploads a fixed quad once at construction, then binds it, draws it as two triangles and unbinds
// it on each draw call.
PlaneTestObject::PlaneTestObject(void)
{
    static const Vec2f corners[6] = { Vec2f(-1, -1), Vec2f(1, -1), Vec2f(1, 1), Vec2f(-1, -1), Vec2f(1, 1), Vec2f(-1, 1) };
    m_vertices.create(corners, sizeof(corners), (S32)sizeof(Vec2f), { { 0, 2, 0 } });
}

void PlaneTestObject::draw(GLContext* gl, GLContext::Program* program, const Mat4f& parentToWorld)
{
    (void)gl;
    (void)parentToWorld;
    FW_ASSERT(program && "null program passed to PlaneTestObject::draw");
    // A moved-from quad stops here, before the current program is changed.
    if (!m_vertices.bind())
        return;
    program->use();
    glDrawArrays(GL_TRIANGLES, 0, 6);
    m_vertices.unbind();
}

} // namespace FW
