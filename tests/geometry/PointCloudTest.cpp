// geometry/PointCloudTest.cpp: the grid and its counts, bad arguments, the uploaded points and the transform uniforms.
#include "geometry/PointCloud.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"
#include "geometry/ObjectTestSupport.hpp"

#include <cmath>
#include <cstring>
#include <memory>

using namespace FW;

namespace
{
// Tests the point grid first as plain data, then as a drawn object. The static grid function needs
// no GL context, so its order, counts and rejected arguments are checked without the fixture. The
// fixture test then uses grid's result as the reference for the uploaded vertex buffer, draws
// once, and reads the pixels and the program's uniforms back.
class PointCloudGL : public GLTest {};
} // namespace

TEST(PointCloud, GridOrderAndCounts)
{
    // Three points per axis, at 0, 0.5 and 1, give 27. With z fastest, a point's index is 9x + 3y
    // + z in steps, so one step in x lands on g[9].
    std::vector<Vec3f> g = PointCloud::grid(Vec3f(0.0f), Vec3f(1.0f), 0.5f);
    ASSERT_EQ(27u, g.size());
    EXPECT_EQ(Vec3f(0, 0, 0), g[0]);
    EXPECT_EQ(Vec3f(0, 0, 0.5f), g[1]) << "z fastest";
    EXPECT_EQ(Vec3f(0.5f, 0, 0), g[9]) << "x slowest";
    EXPECT_EQ(Vec3f(1, 1, 1), g[26]);
    EXPECT_EQ(g, PointCloud::grid(Vec3f(1.0f), Vec3f(0.0f), 0.5f)) << "corners swapped";
    EXPECT_EQ(g, PointCloud::grid(Vec3f(0, 1, 0), Vec3f(1, 0, 1), 0.5f)) << "corners mixed";

    // An extent of 0.05 is less than one spacing of 1, so each axis keeps just its lower corner.
    std::vector<Vec3f> one = PointCloud::grid(Vec3f(0.3f, 0.2f, 0.1f), Vec3f(0.35f, 0.25f, 0.15f), 1.0f);
    ASSERT_EQ(1u, one.size());
    EXPECT_EQ(Vec3f(0.3f, 0.2f, 0.1f), one[0]);

    // The extent times the reciprocal of the spacing: ten spacings (0.099999994) times 1 / 0.01 is just under 10 steps,
    // so 10 points per axis where a division would give 11.
    F32 extent = 10.0f * 0.01f;
    EXPECT_EQ(10u * 10u * 10u, PointCloud::grid(Vec3f(0.0f), Vec3f(extent), 0.01f).size());
}

TEST(PointCloud, BadArgumentsGiveNoPoints)
{
    // The messages are matched as substrings, so the NaN and infinity cases can leave out how the
    // value is printed, which may differ between platforms.
    struct Case { const char* name; Vec3f a, b; F32 s; const char* message; };
    const Case cases[] = {
        { "zero spacing", Vec3f(0.0f), Vec3f(1.0f), 0.0f, "expected a positive finite spacing, got 0" },
        { "negative spacing", Vec3f(0.0f), Vec3f(1.0f), -0.5f, "expected a positive finite spacing, got -0.5" },
        { "NaN spacing", Vec3f(0.0f), Vec3f(1.0f), NAN, "expected a positive finite spacing" },
        { "infinite spacing", Vec3f(0.0f), Vec3f(1.0f), INFINITY, "expected a positive finite spacing" },
        { "too many points", Vec3f(0.0f), Vec3f(1.0f), 1e-3f, "expected at most 16777216 points, got 1000 x 1000 x 1000" },
        { "huge extent", Vec3f(-3e38f), Vec3f(3e38f), 1.0f, "expected at most 16777216 points" },
        { "NaN corner", Vec3f(NAN), Vec3f(1.0f), 0.5f, "expected finite corners" },
    };
    for (const Case& c : cases)
    {
        // Each case raises an error on purpose; the earlier error state is put back afterwards so
        // it does not leak into later tests.
        String saved = clearError();
        EXPECT_TRUE(PointCloud::grid(c.a, c.b, c.s).empty()) << c.name;
        EXPECT_NE(nullptr, std::strstr(getError().getPtr(), c.message)) << c.name << ": expected \"" << c.message << "\", got \"" << getError().getPtr() << "\"";
        restoreError(saved);
    }
}

TEST_F(PointCloudGL, UploadsPointsAndSetsTheTransforms)
{
    std::unique_ptr<GLContext::Program> prog(makeFlatProgram());
    PointCloud cloud(Vec3f(0.0f), Vec3f(1.0f), 0.5f);
    ASSERT_EQ(27, cloud.getPointCount());
    EXPECT_EQ(PointCloud::grid(Vec3f(0.0f), Vec3f(1.0f), 0.5f), readVertexBuffer<Vec3f>(cloud.getVertexArray(), 27));

    // Parent x transform maps the grid [0, 1] onto the middle of clip space: a 3 x 3 pattern of lit pixels.
    cloud.transform = makeScale(Vec3f(1.2f));
    Mat4f parent = makeTranslation(Vec3f(-0.6f, -0.6f, 0.0f));
    clearTarget(20);
    cloud.draw(headlessGLContext(), prog.get(), parent);
    expectCleanState("PointCloud::draw");
    // Grid coordinates 0, 0.5 and 1 map to -0.6, 0 and 0.6, which is 4, 10 and 16 across the 20
    // pixels. Points that differ just in z share a pixel, so the layer at z = 1.2, clipped away,
    // does not change the count.
    EXPECT_EQ(9, countLitPixels(20)) << "27 points seen along z";

    Mat4f toWorld = parent * cloud.transform;
    Mat4f got;
    ::glGetUniformfv(prog->getHandle(), prog->getUniformLoc("toWorldUniform"), got.getPtr());
    EXPECT_EQ(toWorld, got);
    ::glGetUniformfv(prog->getHandle(), prog->getUniformLoc("normalToWorldUniform"), got.getPtr());
    // Normals need the inverse transpose: the scale of 1.2 becomes 1 / 1.2, about 0.833. The
    // tolerance allows for rounding in the inversion.
    Mat4f want = toWorld.inverted().transposed();
    for (S32 i = 0; i < 16; i++)
        EXPECT_NEAR(want.m[i], got.m[i], 1e-6f) << "element " << i;

    String saved = clearError();
    PointCloud bad(Vec3f(0.0f), Vec3f(1.0f), 0.0f);
    EXPECT_TRUE(hasError());
    restoreError(saved);
    clearTarget(20);
    bad.draw(headlessGLContext(), prog.get(), parent);
    EXPECT_EQ(0, countLitPixels(20));
    expectCleanState("empty PointCloud::draw");
}
