// tests/base/MathTest.cpp: vectors, matrix products and inverses, the builders and colour packing.
#include "base/Math.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>

using namespace FW;

namespace
{

// Checks the vector and matrix types, the matrix builders and the colour packing against values
// worked out by hand. Comparisons are exact where the arithmetic must land on a particular F32,
// and go through an element-wise tolerance where rounding is expected. The random matrices come
// from a generator with a constant seed, so a failing trial can be repeated.
Mat4f randomMat4(std::mt19937& rng)
{
    std::uniform_real_distribution<F32> d(-1.0f, 1.0f);
    Mat4f m;
    for (int i = 0; i < 16; i++)
        m.m[i] = d(rng);
    // Each diagonal entry ends up between 3 and 5, while the other three entries of its row add up
    // to at most 3 in magnitude.
    for (int i = 0; i < 4; i++)
        m(i, i) += 4.0f; // diagonally dominant, hence well conditioned
    return m;
}

// Works for any square matrix type that exposes Size, its side length, and a flat array m; a
// failure names the flat index, not row and column.
template <class M>
void expectNear(const M& a, const M& b, F32 tol)
{
    for (int i = 0; i < M::Size * M::Size; i++)
        EXPECT_NEAR(a.m[i], b.m[i], tol) << "element " << i;
}

} // namespace

TEST(Vec, ArithmeticIsComponentWise)
{
    Vec3f a(1, 2, 3), b(4, 5, 6);
    EXPECT_EQ(a + b, Vec3f(5, 7, 9));
    EXPECT_EQ(b - a, Vec3f(3, 3, 3));
    EXPECT_EQ(a * b, Vec3f(4, 10, 18));
    EXPECT_EQ(a * 2, Vec3f(2, 4, 6));
    EXPECT_EQ(2.0f * a, Vec3f(2, 4, 6));
    EXPECT_EQ(-a, Vec3f(-1, -2, -3));
    EXPECT_EQ(Vec4f(1, 2, 3, 4) - Vec4f(1, 1, 1, 1), Vec4f(0, 1, 2, 3));
    Vec2i v(7, -3);
    v += Vec2i(1, 1);
    EXPECT_EQ(v, Vec2i(8, -2));
    EXPECT_EQ(Vec3i(), Vec3i(0, 0, 0));
    EXPECT_EQ(min(Vec3i(1, 5, 3), Vec3i(4, 2, 3)), Vec3i(1, 2, 3));
    EXPECT_EQ(max(Vec3i(1, 5, 3), Vec3i(4, 2, 3)), Vec3i(4, 5, 3));
    EXPECT_EQ(maxComponent(Vec4f(1, 9, -2, 3)), 9.0f);
    EXPECT_EQ(minComponent(Vec4f(1, 9, -2, 3)), -2.0f);
}

TEST(Vec, GeometryHelpers)
{
    EXPECT_EQ(dot(Vec3f(1, 2, 3), Vec3f(4, 5, 6)), 32.0f);
    EXPECT_EQ(cross(Vec3f(1, 0, 0), Vec3f(0, 1, 0)), Vec3f(0, 0, 1));
    EXPECT_EQ(length(Vec3f(3, 4, 0)), 5.0f);
    EXPECT_EQ(normalize(Vec3f(0, 0, 0)), Vec3f(0, 0, 0)) << "zero stays zero";
    EXPECT_EQ(normalize(Vec3f(0, 3, 4)), Vec3f(0, 0.6f, 0.8f));
    EXPECT_EQ(normalize(Vec3f(INFINITY, 0, 0)), Vec3f()) << "an infinite length has no direction";
    EXPECT_EQ(lerp(Vec2f(0, 10), Vec2f(10, 20), 0.5f), Vec2f(5, 15));
    // The conversion divides by w: (2, 4, 6) / 2 = (1, 2, 3).
    EXPECT_EQ(Vec4f(2, 4, 6, 2).toCartesian(), Vec3f(1, 2, 3));
}

TEST(Mat, LayoutIsColumnMajor)
{
    Mat4f t = makeTranslation(Vec3f(1, 2, 3));
    EXPECT_EQ(t.m[12], 1.0f);
    EXPECT_EQ(t.m[13], 2.0f);
    EXPECT_EQ(t.m[14], 3.0f);
    // Element (row, column) lives at m[column * 4 + row], so (0, 3) is m[12].
    EXPECT_EQ(t(0, 3), 1.0f);
    EXPECT_EQ(t.transformPoint(Vec3f(1, 1, 1)), Vec3f(2, 3, 4));
    // A direction has no position, so the translation column must not affect it.
    EXPECT_EQ(t.transformVector(Vec3f(1, 1, 1)), Vec3f(1, 1, 1));
    EXPECT_EQ(Mat3f(), Mat3f::fromPtr(std::array<F32, 9>{ 1, 0, 0, 0, 1, 0, 0, 0, 1 }.data()));

    // Each element holds its own flat index, so a wrong row or column shows up directly in the
    // result.
    Mat4f a = Mat4f::filled(0);
    for (int i = 0; i < 16; i++)
        a.m[i] = (F32)i;
    // Row r of the product with a vector sums m[c * 4 + r] * v[c].
    EXPECT_EQ(a * Vec4f(1, 0, 0, 0), Vec4f(0, 1, 2, 3));
    EXPECT_EQ(a * Vec4f(0, 0, 0, 1), Vec4f(12, 13, 14, 15));
    Mat4f p = a * makeScale(Vec3f(2, 3, 4));
    EXPECT_EQ(p.getCol(0), a.getCol(0) * 2.0f) << "right factor scales the left's columns";
    EXPECT_EQ(p.getCol(3), a.getCol(3));
    EXPECT_EQ(a.getUpperLeft3x3().getCol(2), Vec3f(8, 9, 10));
    EXPECT_EQ(a.transposed()(1, 2), a(2, 1));
}

TEST(Mat, InverseTimesMatrixIsIdentity)
{
    std::mt19937 rng(1);
    for (int trial = 0; trial < 50; trial++)
    {
        Mat4f m = randomMat4(rng);
        expectNear(m.inverted() * m, Mat4f(), 1e-5f);
        Mat3f m3 = m.getUpperLeft3x3();
        expectNear(m3.inverted() * m3, Mat3f(), 1e-5f);
    }
    EXPECT_EQ(Mat4f().inverted(), Mat4f());
    EXPECT_EQ(Mat3f().inverted(), Mat3f());
}

TEST(Mat, SingularOrNaNInverseIsZero)
{
    // Starts as the identity, so rows 1 and 2 both become (0, 1, 0, 0) and the determinant is
    // zero.
    Mat4f s4;
    s4.setRow(2, s4.getRow(1)); // two equal rows
    EXPECT_EQ(s4.inverted(), Mat4f::filled(0));
    EXPECT_EQ(Mat3f::filled(0).inverted(), Mat3f::filled(0));
    Mat3f s3;
    s3.setCol(0, Vec3f(1, 2, 3));
    // Twice column 0, so the columns are linearly dependent although no two are equal.
    s3.setCol(1, Vec3f(2, 4, 6));
    EXPECT_EQ(s3.inverted(), Mat3f::filled(0));
    Mat3f n;
    // A NaN determinant compares unequal to zero, so an equality test against zero alone would not
    // catch this case.
    n(1, 1) = NAN;
    EXPECT_EQ(n.inverted(), Mat3f::filled(0));
}

TEST(Mat, Rotation)
{
    Mat3f r = makeRotation(Vec3f(0, 0, 1), 1.5707964f);
    Vec3f v = r * Vec3f(1, 0, 0);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    Mat3d rd = makeRotation(Vec3d(0, 1, 0), 0.25);
    expectNear(rd.toFloat(), makeRotation(Vec3f(0, 1, 0), 0.25f), 1e-6f);
    // A rotation's transpose is its inverse, so the product must be the identity.
    expectNear(r * r.transposed(), Mat3f(), 1e-6f);
}

TEST(Mat, Perspective)
{
    // With near 1 and far 3, m[10] = (1 + 3) / (1 - 3) = -2 and m[14] = 2 * 1 * 3 / (1 - 3) = -3;
    // a 90 degree field of view gives the scale 1 / tan(45) = 1.
    Mat4f p = makePerspective(90.0f, 1.0f, 3.0f);
    EXPECT_NEAR(p.m[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p.m[5], 1.0f, 1e-6f);
    EXPECT_EQ(p.m[10], -2.0f);
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[14], -3.0f);
    EXPECT_EQ(p.m[15], 0.0f);

    // Equal near and far planes make the depth divisor zero; the depth terms must come out as 0,
    // not infinity.
    Mat4f same = makePerspective(60.0f, 2.0f, 2.0f);
    EXPECT_EQ(same.m[10], 0.0f);
    EXPECT_EQ(same.m[14], 0.0f);
    EXPECT_EQ(same.m[11], -1.0f);
    Mat4f zero = makePerspective(0.0f, 1.0f, 10.0f);
    EXPECT_EQ(zero.m[0], 0.0f);
    EXPECT_EQ(zero.m[5], 0.0f);
}

TEST(Mat, FitMatrixCentresWithBars)
{
    // The scale is the smaller of 800 / 200 = 4 and 800 / 100 = 8, so the image covers 800 x 400
    // and y spans only -0.5 to 0.5.
    Mat4f f = makeFitMatrix(Vec2f(0, 0), Vec2f(200, 100), Vec2f(800, 800));
    EXPECT_EQ(f.transformPoint(Vec3f(0, 0, 0)), Vec3f(-1, -0.5f, 0));
    EXPECT_EQ(f.transformPoint(Vec3f(200, 100, 0)), Vec3f(1, 0.5f, 0));
}

TEST(Color, PackRoundsHalvesUpAndClamps)
{
    // x is the lowest byte and w the highest: 0.5 * 255 = 127.5 rounds up to 0x80, and the 2 in w
    // clamps to 0xFF.
    EXPECT_EQ(packColor(Vec4f(0.5f, 0, 1, 2)), 0xFFFF0080u);
    EXPECT_EQ(packColor(Vec4f(-1, 0.001f, 0.998f, 0.999f)), 0xFFFE0000u);
    EXPECT_EQ(packColor(Vec4f(NAN, 1e-30f, 0, 0)), 0x000000FFu) << "NaN becomes 1, tiny becomes 0";
    // Every byte survives a round trip, and the bytes straddling each half land on the right side.
    for (U32 b = 0; b < 256; b++)
    {
        Vec4f c = unpackColor(b | (b << 8) | (b << 16) | (b << 24));
        EXPECT_EQ(packColor(c), b | (b << 8) | (b << 16) | (b << 24)) << "byte " << b;
        F32 half = ((F32)b + 0.5f) / 255.0f; // nearest F32 to the exact half, either side
        U32 p = packColor(Vec4f(half, 0, 0, 0)) & 0xFF;
        // The rounded F32 may lie just below or just above the exact half, so both neighbouring
        // bytes are accepted.
        EXPECT_TRUE(p == b || p == b + 1);
    }
}

TEST(Color, Unpack)
{
    EXPECT_EQ(unpackColor(0xFF000000u), Vec4f(0, 0, 0, 255 * bitsToFloat(0x3B808081u)));
    EXPECT_EQ(unpackColor(0xFF000000u).w, 1.0f);
    EXPECT_EQ(unpackColor(0x00000080u).x, 128.0f * bitsToFloat(0x3B808081u));
}
