// geometry/PlaneTestObjectTest.cpp: the six corners and a draw that covers the whole target.
#include "geometry/PlaneTestObject.hpp"

#include "geometry/ObjectTestSupport.hpp"

#include <memory>

using namespace FW;

namespace
{
class PlaneTestObjectGL : public GLTest {};
} // namespace

TEST_F(PlaneTestObjectGL, CoversClipSpace)
{
    std::unique_ptr<GLContext::Program> prog(makeFlatProgram());
    PlaneTestObject plane;
    std::vector<Vec2f> want = { Vec2f(-1, -1), Vec2f(1, -1), Vec2f(1, 1), Vec2f(-1, -1), Vec2f(1, 1), Vec2f(-1, 1) };
    EXPECT_EQ(want, readVertexBuffer<Vec2f>(plane.getVertexArray(), 6));
    // Both triangles are counter-clockwise: culling back faces keeps them.
    glEnable(GL_CULL_FACE);
    clearTarget(16);
    plane.draw(headlessGLContext(), prog.get(), Mat4f());
    glDisable(GL_CULL_FACE);
    EXPECT_EQ(16 * 16, countLitPixels(16));
    expectCleanState("PlaneTestObject::draw");

    PlaneTestObject other;
    other = std::move(plane);
    clearTarget(16);
    plane.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(0, countLitPixels(16)) << "moved from";
    other.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(16 * 16, countLitPixels(16));
}
