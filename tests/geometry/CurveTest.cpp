// geometry/CurveTest.cpp: sample counts, frames, closing, the spline bases and the analytic curves.
#include "geometry/Curve.hpp"

#include "base/Error.hpp"
#include "base/String.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace FW;

namespace
{

// One cubic segment whose four points do not lie in a plane, so the frames carried along it have
// to twist and not just turn.
const std::vector<Vec3f> kSegment = { Vec3f(0, 0, 0), Vec3f(1, 2, 0), Vec3f(3, 2, 1), Vec3f(4, 0, 1) };

void expectNear(const Vec3f& a, const Vec3f& b, F32 tol, const char* what = "")
{
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Looks at one sample at a time, so it says nothing about how a frame follows from the one before
// it. An empty curve would pass, which is why callers assert the sample count first.
void expectOrthonormalFrames(const Curve& c)
{
    for (size_t i = 0; i < c.size(); i++)
    {
        EXPECT_NEAR(length(c[i].T), 1.0f, 1e-4f) << "sample " << i;
        EXPECT_NEAR(length(c[i].N), 1.0f, 1e-4f) << "sample " << i;
        EXPECT_NEAR(length(c[i].B), 1.0f, 1e-4f) << "sample " << i;
        EXPECT_NEAR(dot(c[i].T, c[i].N), 0.0f, 1e-4f) << "sample " << i;
        EXPECT_NEAR(dot(c[i].N, c[i].B), 0.0f, 1e-4f) << "sample " << i;
    }
}

} // namespace

TEST(Curve, BezierSampleCounts)
{
    struct Case { size_t points; size_t samples; };
    // A valid chain has 3k + 1 points, since neighbouring segments share an end point, and gives k
    // segments of steps + 1 samples. With 100 steps, 7 points make 2 * 101 = 202 samples and 10
    // points make 303; the other counts must give an empty curve, not a partial one.
    const Case cases[] = { { 0, 0 }, { 3, 0 }, { 4, 101 }, { 5, 0 }, { 6, 0 }, { 7, 202 }, { 10, 303 } };
    for (const Case& c : cases)
    {
        std::vector<Vec3f> pts;
        for (size_t i = 0; i < c.points; i++)
            pts.push_back(Vec3f((F32)i, (F32)(i % 2), (F32)(i % 3)));
        Curve curve = evalBezier(pts, 100, false, 0.0f);
        EXPECT_EQ(curve.size(), c.samples) << c.points << " control points";
        if (c.samples == 202)
        {
            // Indices 0 to 100 belong to the first segment, so 100 is its end and 101 is the start
            // of the second.
            expectNear(curve[100].V, curve[101].V, 1e-5f, "the joint appears twice (t accumulates in float)");
            EXPECT_EQ(curve[0].t, 0.0f);
            EXPECT_NEAR(curve[100].t, 1.0f, 1e-5f);
            EXPECT_EQ(curve[101].t, 0.0f) << "t is local to its segment";
        }
    }
    EXPECT_TRUE(evalBezier(kSegment, -3, false, 0.0f).empty()) << "negative steps give nothing";
}

TEST(Curve, BezierPassesThroughEndsWithPropagatedFrames)
{
    Curve c = evalBezier(kSegment, 50, false, 0.0f);
    ASSERT_EQ(c.size(), 51u);
    expectNear(c.front().V, kSegment[0], 1e-6f);
    expectNear(c.back().V, kSegment[3], 1e-5f);
    // The derivative of a cubic Bezier at t = 0 is 3 (P1 - P0), so the first tangent points along
    // (1, 2, 0).
    expectNear(c.front().T, normalize(kSegment[1] - kSegment[0]), 1e-5f);
    expectOrthonormalFrames(c);
    // Starts at 1 because the first sample has no predecessor. This is the link between samples
    // that expectOrthonormalFrames cannot see.
    for (size_t i = 1; i < c.size(); i++)
        EXPECT_NEAR(dot(c[i].N, c[i - 1].B), 0.0f, 0.1f) << "each N is perpendicular to the previous B";
}

TEST(Curve, ClosedLoopEndsWithItsFirstNormal)
{
    // The legs on both sides of the inner joint are also equal, (-2, 0, 1), so the tangent has no
    // jump halfway round.
    std::vector<Vec3f> loop = { Vec3f(0, 0, 0), Vec3f(2, 0, 1), Vec3f(2, 2, -1), Vec3f(0, 2, 0),
                                Vec3f(-2, 2, 1), Vec3f(-2, 0, -1), Vec3f(0, 0, 0) }; // same tangent at both ends
    Curve c = evalBezier(loop, 60, false, 0.0f);
    ASSERT_EQ(c.size(), 122u);
    // A frame carried round a loop generally comes back turned about the tangent, even when
    // position and tangent match. Equal normals at both ends show that this leftover turn has been
    // taken out.
    expectNear(c.back().N, c.front().N, 1e-3f, "last normal");
    expectNear(c.back().B, c.front().B, 1e-3f, "last binormal");
    expectOrthonormalFrames(c);
}

TEST(Curve, AdaptiveSampling)
{
    // A straight diagonal segment is flat at once: the two ends and the middle.
    std::vector<Vec3f> line = { Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(2, 2, 2), Vec3f(3, 3, 3) };
    // The step count is 0 here because the tolerance decides where samples go in adaptive mode.
    Curve flat = evalBezier(line, 0, true, 0.01f);
    ASSERT_EQ(flat.size(), 3u);
    expectNear(flat[1].V, Vec3f(1.5f, 1.5f, 1.5f), 1e-6f);
    // Exact comparison is fine: halving the range 0 to 1 gives 0.5 without rounding.
    EXPECT_EQ(flat[1].t, 0.5f);
    EXPECT_EQ(flat[2].t, 1.0f);

    Curve coarse = evalBezier(kSegment, 0, true, 0.1f), fine = evalBezier(kSegment, 0, true, 0.001f);
    EXPECT_GT(fine.size(), coarse.size());
    // Strictly rising t means that no sample is emitted twice where two subdivided halves meet.
    for (size_t i = 1; i < fine.size(); i++)
        EXPECT_GT(fine[i].t, fine[i - 1].t);

    // Tolerances that can never be met stop at the depth limit instead of recursing for ever.
    for (F32 tol : { 0.0f, NAN })
    {
        Curve c = evalBezier(kSegment, 0, true, tol);
        // 65536 samples plus the two ends, the same pattern as the flat line's 1 + 2. NaN belongs
        // here because a comparison with it is false, so a flatness test against it cannot
        // succeed.
        EXPECT_EQ(c.size(), (size_t)(1 << 16) + 2) << "tolerance " << tol;
    }
}

TEST(Curve, SplineBasesReproduceLinesAndInterpolate)
{
    // Catmull-Rom passes through every given point; a B-spline of collinear points stays on their line.
    std::vector<Vec3f> pts = { Vec3f(0, 0, 0), Vec3f(1, 2, 0), Vec3f(3, 3, 1), Vec3f(4, 1, 2), Vec3f(6, 0, 2) };
    Curve cr = evalCatmullRomspline(pts, 10, false, 0.0f);
    // Five points give four spans, so the first and last spans are covered too, although each
    // lacks an outer neighbour. A span has 10 + 1 samples.
    ASSERT_EQ(cr.size(), 4u * 11u);
    for (size_t span = 0; span < 4; span++)
    {
        // Joints are stored twice, so span 2 runs from index 22 to index 32 and index 33 repeats
        // its end.
        expectNear(cr[span * 11].V, pts[span], 1e-4f, "span start");
        expectNear(cr[span * 11 + 10].V, pts[span + 1], 1e-4f, "span end");
    }
    std::vector<Vec3f> collinear = { Vec3f(0, 0, 0), Vec3f(1, 1, 0), Vec3f(3, 3, 0), Vec3f(4, 4, 0), Vec3f(7, 7, 0) };
    Curve bs = evalBspline(collinear, 8, false, 0.0f);
    // Unlike the Catmull-Rom curve, the B-spline gets no end spans: 5 points give 5 - 3 = 2 spans
    // of 8 + 1 samples.
    ASSERT_EQ(bs.size(), 2u * 9u);
    for (const CurvePoint& p : bs)
    {
        // The weights sum to 1, so a blend of points with x = y keeps x = y however unevenly the
        // points are spaced.
        EXPECT_NEAR(p.V.x, p.V.y, 1e-4f);
        EXPECT_NEAR(p.V.z, 0.0f, 1e-5f);
    }
    // Uniform B-spline starts at (P0 + 4 P1 + P2) / 6.
    expectNear(bs[0].V, (collinear[0] + collinear[1] * 4.0f + collinear[2]) / 6.0f, 1e-5f);
}

TEST(Curve, SplinesWithTooFewPointsAreEmpty)
{
    std::vector<Vec3f> three = { Vec3f(0, 0, 0), Vec3f(1, 0, 0), Vec3f(2, 0, 0) };
    testing::internal::CaptureStderr();
    // Drops any error left from before, so that the next clearError() returns the B-spline's
    // message alone. Since reading also clears, the Catmull-Rom check below cannot see the first
    // message either.
    clearError();
    EXPECT_TRUE(evalBspline(three, 10, false, 0.0f).empty());
    EXPECT_EQ(std::string(clearError().getPtr()), "evalBspline(): expected 4 or more control points, got 3");
    EXPECT_TRUE(evalCatmullRomspline(three, 10, false, 0.0f).empty());
    EXPECT_EQ(std::string(clearError().getPtr()), "evalCatmullRomspline(): expected 4 or more control points, got 3");
    // Each failure is reported twice, as the error message and as a line on stderr with different
    // wording.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "evalBspline must be called with 4 or more control points.\n"
              "evalCatmullRomspline must be called with 4 or more control points.\n");
}

TEST(Curve, CircleAndLength)
{
    Curve c = evalCircle(2.0f, 4);
    // Four steps give five samples, because the start point is repeated to close the circle.
    ASSERT_EQ(c.size(), 5u);
    const Vec3f expected[] = { Vec3f(2, 0, 0), Vec3f(0, 2, 0), Vec3f(-2, 0, 0), Vec3f(0, -2, 0), Vec3f(2, 0, 0) };
    for (int i = 0; i < 5; i++)
    {
        expectNear(c[(size_t)i].V, expected[i], 1e-5f);
        // A circle's curvature is 1 / radius, so 0.5 for radius 2.
        EXPECT_NEAR(length(c[(size_t)i].K), 0.5f, 1e-6f);
    }
    F32 prev = 0.0f;
    for (U32 n : { 8u, 64u, 1024u })
    {
        F32 len = curveLength(evalCircle(1.0f, n));
        // A polygon inscribed in a unit circle has length 2 n sin(pi / n), about 6.123 for 8
        // sides. It grows with n towards 2 pi, so a finer circle must never measure shorter.
        EXPECT_GT(len, prev);
        prev = len;
    }
    EXPECT_NEAR(prev, 6.2831853f, 1e-3f);
    EXPECT_EQ(curveLength(Curve()), 0.0f);
    EXPECT_EQ(curveLength(evalTwoPointCurve(3.0f)), 0.0f);
    EXPECT_TRUE(evalCircle(1.0f, 0).empty());
}

TEST(Curve, AnalyticCurvesHaveClosedConsistentFrames)
{
    Curve knot = evalTrefoilKnot(200);
    ASSERT_EQ(knot.size(), 201u);
    expectNear(knot.back().V, knot.front().V, 1e-4f);
    expectNear(knot.back().N, knot.front().N, 1e-3f, "trefoil closes its frames");
    // T is normalised first, so the tolerance measures the angle to N whatever the length of T.
    for (const CurvePoint& p : knot)
        EXPECT_NEAR(dot(normalize(p.T), p.N), 0.0f, 1e-4f);

    Curve dual = evalDualNumberCurve(100);
    ASSERT_EQ(dual.size(), 101u);
    expectOrthonormalFrames(dual);
    EXPECT_EQ(dual[0].K, Vec3f(1.0f));

    Curve heart = evalParametricCurve(heartCurve, 100, 0.0f, 6.2831855f);
    ASSERT_EQ(heart.size(), 101u);
    expectNear(heart[0].V, Vec3f(0, 5, 0), 1e-6f);
    // Sample 50 of 100 is the middle of the range, and half of 6.2831855f is exactly this float.
    EXPECT_EQ(heart[50].t, 3.14159274f);
    EXPECT_TRUE(evalParametricCurve(ParametricCurve(), 10, 0.0f, 1.0f).empty()) << "an empty function gives nothing";

    Curve two = evalTwoPointCurve(2.0f);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].V, Vec3f(2.0f));
    EXPECT_EQ(two[1].t, 1.0f);
    EXPECT_EQ(two[0].T, Vec3f());
}

TEST(Curve, BuildingBlocks)
{
    // The values fit a cross product of the direction with the x axis: z cross x is y. For a
    // direction along x that product would be zero, hence the other axis in the next check: x
    // cross y is z.
    EXPECT_EQ(initialBinormal(Vec3f(0, 0, 0), Vec3f(0, 0, 1)), Vec3f(0, 1, 0));
    EXPECT_EQ(initialBinormal(Vec3f(0, 0, 0), Vec3f(2, 0, 0)), Vec3f(0, 0, 1)) << "falls back to the y axis";
    EXPECT_EQ(distanceToLine(Vec3f(0, 0, 0), Vec3f(2, 0, 0), Vec3f(1, 3, 0)), 3.0f);
    for (int i = 0; i < 100; i++)
    {
        F32 s = 0.37f * (F32)i;
        // The point is on the line, so rounding alone decides the result. A root taken of a
        // slightly negative squared distance would be NaN, which fails d >= 0. The bound grows
        // with s because rounding does.
        F32 d = distanceToLine(Vec3f(0, 0, 0), Vec3f(1, 1, 1), Vec3f(s, s, s));
        EXPECT_TRUE(d >= 0.0f && d < 1e-3f * (1.0f + s)) << "never NaN on the line, got " << d;
    }
    // curvatureVector is the second derivative over the speed: a parabola's is constant.
    Vec3f k = curvatureVector(Vec3f(0, 0, 0), Vec3f(1, 2, 0), Vec3f(2, 2, 0), Vec3f(3, 0, 0), 0.3f, 4.0f);
    // Both second differences of the points are (0, -2, 0), so the second derivative is 6 * -2 =
    // -12 at any t. The last argument, 4, is the squared speed, hence the division by 2.
    expectNear(k, Vec3f(0, -12.0f, 0) / 2.0f, 1e-5f);
    // The vector holds the powers 1, t, t^2, t^3, so t = 0 is (1, 0, 0, 0) and t = 1 is all ones.
    EXPECT_EQ(bezierBasis() * Vec4f(1, 0, 0, 0), Vec4f(1, 0, 0, 0)) << "t = 0 weights only P0";
    EXPECT_EQ(bezierBasis() * Vec4f(1, 1, 1, 1), Vec4f(0, 0, 0, 1)) << "t = 1 weights only P3";
}
