// geometry/CurveObjectTest.cpp: the line list, the uploaded buffer, the wide-line draw, and which objects may be copied.
#include "geometry/CurveObject.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "geometry/ObjectTestSupport.hpp"
#include "geometry/PlaneTestObject.hpp"
#include "geometry/PointCloud.hpp"
#include "geometry/SurfaceObject.hpp"

#include <memory>
#include <type_traits>

using namespace FW;

namespace
{

// Checks how a curve becomes separate line segments, how these reach a vertex buffer and the
// screen, and who owns the GL names afterwards. The list conversion is tested without a GL
// context; the drawing tests use a fixture, count lit pixels in a small target and check that the
// GL state is left as expected. The closing assertions are settled at compile time.
Curve pointsAt(const std::vector<Vec3f>& ps)
{
    Curve c(ps.size());
    for (size_t i = 0; i < ps.size(); i++)
        c[i].V = ps[i];
    return c;
}

// A fixture name of its own, since gtest does not allow TEST and TEST_F tests in the same suite.
class CurveObjectGL : public GLTest {};

} // namespace

// n points give n - 1 segments of two ends each, so 5 points give 8 entries, with each inner point
// ending one segment and starting the next. A single point gives an empty list.
TEST(CurveObject, LineListRepeatsInnerPoints)
{
    EXPECT_EQ((std::vector<Vec3f>{ Vec3f(0.0f), Vec3f(1.0f) }), CurveObject::lineList(pointsAt({ Vec3f(0.0f), Vec3f(1.0f) })));
    Curve five = pointsAt({ Vec3f(0.0f), Vec3f(1.0f), Vec3f(2.0f), Vec3f(3.0f), Vec3f(4.0f) });
    std::vector<Vec3f> l = CurveObject::lineList(five);
    ASSERT_EQ(8u, l.size());
    for (size_t s = 0; s < 4; s++)
    {
        EXPECT_EQ(Vec3f((F32)s), l[s * 2]);
        EXPECT_EQ(Vec3f((F32)s + 1.0f), l[s * 2 + 1]);
    }
    EXPECT_TRUE(CurveObject::lineList(pointsAt({ Vec3f(1.0f) })).empty());
}

TEST_F(CurveObjectGL, UploadsAndDrawsWideLines)
{
    std::unique_ptr<GLContext::Program> prog(makeFlatProgram());
    // Three points give two segments and so the 4 vertices expected below.
    Curve line = pointsAt({ Vec3f(-1.0f, 0.0f, 0.0f), Vec3f(0.0f, 0.0f, 0.0f), Vec3f(1.0f, 0.0f, 0.0f) });
    CurveObject obj(line);
    ASSERT_EQ(4, obj.getVertexCount());
    EXPECT_EQ(CurveObject::lineList(line), readVertexBuffer<Vec3f>(obj.getVertexArray(), 4));

    clearTarget(32);
    obj.draw(headlessGLContext(), prog.get(), Mat4f());
    expectCleanState("CurveObject::draw");
    // The line crosses all 32 columns at 5 pixels wide, about 160 pixels. The bounds of 128 and
    // 192 leave room for one pixel more or less per column.
    S32 lit = countLitPixels(32);
    EXPECT_GE(lit, 32 * 4) << "a line 5 pixels wide across the target";
    EXPECT_LE(lit, 32 * 6);
    EXPECT_EQ(Vec4i(255, 128, 0, 255), readPixel(16, 16));
    EXPECT_EQ(Vec4i(0, 0, 0, 0), readPixel(16, 2));

    // A second draw finds the attribute enabled again: the vertex array keeps no disabled state from the first.
    clearTarget(32);
    obj.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(lit, countLitPixels(32));

    // Moving hands over the names; the moved-from object draws nothing.
    CurveObject moved(std::move(obj));
    clearTarget(32);
    obj.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(0, countLitPixels(32));
    moved.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(lit, countLitPixels(32));
    // An assignment that released its own names before taking over the source's would leave the
    // object empty here.
    moved = std::move(moved);
    EXPECT_FALSE(moved.getVertexArray().isEmpty()) << "self-move keeps the names";
    // The name is kept aside because the object that owns it is about to be destroyed. It passes
    // to gone, whose scope ends at once.
    GLuint vao = moved.getVertexArray().getVertexArray();
    {
        CurveObject gone(std::move(moved));
    }
    EXPECT_FALSE(::glIsVertexArray(vao)) << "the destructor deletes the vertex array";
    expectCleanState("after the moves");
}

TEST_F(CurveObjectGL, TooFewPointsDrawNothing)
{
    std::unique_ptr<GLContext::Program> prog(makeFlatProgram());
    // The constructor reports the bad count through the global error, so the previous error is
    // saved first and put back once the message has been read.
    String saved = clearError();
    CurveObject obj(pointsAt({ Vec3f(0.0f) }));
    EXPECT_TRUE(hasError());
    EXPECT_STREQ("CurveObject: expected 2 to 268435456 curve points, got 1", getError().getPtr());
    restoreError(saved);
    EXPECT_EQ(0, obj.getVertexCount());
    EXPECT_TRUE(obj.getVertexArray().isEmpty());
    clearTarget(8);
    // An object whose construction failed can still be drawn: it has no vertices, lights no pixel
    // and leaves the GL state alone.
    obj.draw(headlessGLContext(), prog.get(), Mat4f());
    EXPECT_EQ(0, countLitPixels(8));
    expectCleanState("empty CurveObject::draw");
}

// Objects that own GL names move and never copy (a copy would delete the names twice).
static_assert(!std::is_copy_constructible_v<CurveObject> && !std::is_copy_assignable_v<CurveObject> && std::is_nothrow_move_constructible_v<CurveObject>);
// For this type and those below, only copying is ruled out; the assertion for CurveObject also
// asks for a move that cannot throw, which lets std::vector move elements when it grows.
static_assert(!std::is_copy_constructible_v<PlaneTestObject> && !std::is_copy_assignable_v<PlaneTestObject>);
static_assert(!std::is_copy_constructible_v<PointCloud> && !std::is_copy_assignable_v<PointCloud>);
static_assert(!std::is_copy_constructible_v<SurfaceObject> && !std::is_copy_assignable_v<SurfaceObject>);
static_assert(!std::is_copy_constructible_v<ObjectVertexArray> && !std::is_copy_assignable_v<ObjectVertexArray>);
