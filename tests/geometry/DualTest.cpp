// geometry/DualTest.cpp: dual-number derivatives and the two ready-made curves.
#include "geometry/Dual.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using namespace FW;

TEST(Dual, DerivativesMatchTheAnalyticOnes)
{
    // The value and derivative in plain floats are written by hand and share no code with Dual.
    // The lambdas capture nothing, which lets them convert to function pointers.
    struct Case { const char* name; Dual (*f)(const Dual&); F32 (*value)(F32); F32 (*deriv)(F32); };
    const Case cases[] = {
        { "x*x+3x", [](const Dual& x) { return x * x + x * 3.0f; }, [](F32 x) { return x * x + 3 * x; }, [](F32 x) { return 2 * x + 3; } },
        { "1/x", [](const Dual& x) { return Dual(1.0f) / x; }, [](F32 x) { return 1 / x; }, [](F32 x) { return -1 / (x * x); } },
        { "x/(x+1)", [](const Dual& x) { return x / (x + 1.0f); }, [](F32 x) { return x / (x + 1); }, [](F32 x) { return 1 / ((x + 1) * (x + 1)); } },
        { "sin", [](const Dual& x) { return sin(x); }, [](F32 x) { return std::sin(x); }, [](F32 x) { return std::cos(x); } },
        { "cos", [](const Dual& x) { return cos(x); }, [](F32 x) { return std::cos(x); }, [](F32 x) { return -std::sin(x); } },
        { "sqrt", [](const Dual& x) { return sqrt(x); }, [](F32 x) { return std::sqrt(x); }, [](F32 x) { return 0.5f / std::sqrt(x); } },
        { "exp(sin)", [](const Dual& x) { return exp(sin(x)); }, [](F32 x) { return std::exp(std::sin(x)); }, [](F32 x) { return std::exp(std::sin(x)) * std::cos(x); } },
        { "x-5", [](const Dual& x) { return x - 5.0f; }, [](F32 x) { return x - 5; }, [](F32) { return 1.0f; } },
    };
    // The inputs are all positive, which keeps 1/x and sqrt defined.
    for (const Case& c : cases)
        for (F32 x : { 0.3f, 1.0f, 2.5f, 7.0f })
        {
            // Seeding the derivative with 1 makes x the variable, so r.deriv is df/dx. For x*x+3x
            // at 2.5 the result is value 13.75 and derivative 8.
            Dual r = c.f(Dual(x, 1.0f));
            // The tolerance is absolute for results below 1 and relative above: at x = 7 the first
            // case gives 70 and may be off by 7e-4.
            EXPECT_NEAR(r.value, c.value(x), 1e-5f * std::max(1.0f, std::fabs(c.value(x)))) << c.name << " at " << x;
            EXPECT_NEAR(r.deriv, c.deriv(x), 1e-4f * std::max(1.0f, std::fabs(c.deriv(x)))) << c.name << " at " << x;
        }
    Dual k(4.0f);
    EXPECT_EQ(k.deriv, 0.0f) << "a constant has no derivative";
}

TEST(Dual, DivisionAndSqrtAtZeroGiveIEEEResults)
{
    // The usual route, a * b * (1 / b^2), would compute 0 * inf here and give NaN, so a zero
    // divisor needs its own path.
    Dual q = Dual(1.0f, 1.0f) / Dual(0.0f, 1.0f);
    EXPECT_TRUE(std::isinf(q.value) && q.value > 0) << "1 / 0 is +inf, got " << q.value;
    EXPECT_TRUE(std::isinf(q.deriv));
    Dual z = Dual(0.0f, 0.0f) / Dual(0.0f, 0.0f);
    EXPECT_TRUE(std::isnan(z.value));
    EXPECT_TRUE(std::isnan(z.deriv));
    // -0 compares equal to 0 and takes the same path, yet its sign has to survive into the result.
    Dual big = Dual(1.0f, 1.0f) / Dual(-0.0f, 0.0f);
    EXPECT_TRUE(std::isinf(big.value) && big.value < 0) << "1 / -0 is -inf, got " << big.value;
    // Away from 0 the value goes through 1 / b^2, and leaves the float range with it.
    EXPECT_EQ((Dual(1.0f) / Dual(1e20f)).value, 0.0f);
    // 1e-20 squared is about 1e-40, whose reciprocal exceeds the largest float, so the value is
    // infinite although 1e20 itself would fit. In the line above, 1e20 squared overflows, the
    // reciprocal is 0 and so is the value.
    EXPECT_TRUE(std::isinf((Dual(1.0f) / Dual(1e-20f)).value));

    Dual s = sqrt(Dual(0.0f, 1.0f));
    EXPECT_EQ(s.value, 0.0f);
    // The derivative is a' / (2 sqrt(a)): 1 / 0 is infinite, while a constant zero gives 0 / 0,
    // which is NaN.
    EXPECT_TRUE(std::isinf(s.deriv));
    EXPECT_TRUE(std::isnan(sqrt(Dual(0.0f, 0.0f)).deriv));
    Dual n = sqrt(Dual(-1.0f, 1.0f));
    EXPECT_TRUE(std::isnan(n.value) && std::isnan(n.deriv));
}

TEST(Dual, DivisionRoundsThroughOneReciprocal)
{
    // Both parts share r = 1 / b^2: value a * b * r, deriv (b a' - a b') * r, bit for bit. The plain quotient
    // differs from it in about 4 of 10 random cases, so this pins the order of operations.
    std::mt19937 rng(17);
    std::uniform_real_distribution<F32> u(-100.0f, 100.0f);
    int differsFromQuotient = 0;
    for (int i = 0; i < 2000; i++)
    {
        Dual a(u(rng), u(rng)), b(u(rng), u(rng));
        Dual q = a / b;
        F32 r = 1.0f / (b.value * b.value);
        // The grouping matters: a * (b * r) is equal on paper but can round differently. Both this
        // and the operator must round after the same operations for the bits to agree.
        F32 value = a.value * b.value * r, deriv = (b.value * a.deriv - a.value * b.deriv) * r;
        // Comparing bytes is stricter than ==, since it also tells -0 from +0.
        ASSERT_EQ(std::memcmp(&q.value, &value, 4), 0) << a.value << " / " << b.value << ": expected " << value << ", got " << q.value;
        ASSERT_EQ(std::memcmp(&q.deriv, &deriv, 4), 0) << a.value << " / " << b.value << ": expected " << deriv << ", got " << q.deriv;
        differsFromQuotient += (q.value != a.value / b.value);
    }
    // Makes sure that the inputs can tell the two formulas apart. About 800 of 2000 should differ,
    // so 100 leaves ample room for a different random sequence.
    EXPECT_GT(differsFromQuotient, 100);
}

TEST(Dual, HeartCurve)
{
    DualParamCoord p = heartCurve(0.0f);
    EXPECT_EQ(p.x.value, 0.0f);
    EXPECT_EQ(p.y.value, 5.0f);
    EXPECT_EQ(p.z.value, 0.0f);
    DualParamCoord q = heartCurve(1.5707964f);
    EXPECT_NEAR(q.x.value, 16.0f, 1e-5f);
    // x is stationary at a quarter turn, so its derivative is 0 up to the rounding of the angle.
    EXPECT_NEAR(q.x.deriv, 0.0f, 1e-4f);
    EXPECT_EQ(q.z.value, 0.0f);
    EXPECT_EQ(q.z.deriv, 0.0f);
    // The derivative agrees with a central difference.
    F32 t = 0.7f, h = 1e-3f;
    DualParamCoord a = heartCurve(t - h), b = heartCurve(t + h), m = heartCurve(t);
    // With h this small, float rounding in the difference is magnified by 1 / (2h) = 500, which is
    // why the tolerance is as wide as 1e-2.
    EXPECT_NEAR(m.y.deriv, (b.y.value - a.y.value) / (2 * h), 1e-2f);
    DualParamCoord again = heartCurve(t);
    EXPECT_EQ(std::memcmp(&again, &m, sizeof(m)), 0) << "bit-identical on repeat";
}

TEST(Dual, VivianiCurveLiesOnSphereAndCylinder)
{
    const F32 R = 1.5f;
    ParametricCurve f = vivianiCurve(R);
    DualParamCoord p0 = f(0.0f);
    // The start (2R, 0, 0) lies on both surfaces: it is 2R from the origin and R from the
    // cylinder's axis at x = R.
    EXPECT_EQ(p0.x.value, 2 * R);
    EXPECT_EQ(p0.y.value, 0.0f);
    EXPECT_EQ(p0.z.value, 0.0f);
    // Runs to just under 4 pi, the full period of Viviani's curve, whose z follows the half angle.
    // Stopping at 2 pi would leave half of it untested.
    for (F32 t = 0.0f; t < 12.5f; t += 0.37f)
    {
        DualParamCoord p = f(t);
        F32 x = p.x.value, y = p.y.value, z = p.z.value;
        EXPECT_NEAR(x * x + y * y + z * z, 4 * R * R, 1e-4f) << "sphere of radius 2R at t = " << t;
        EXPECT_NEAR((x - R) * (x - R) + y * y, R * R, 1e-4f) << "cylinder of radius R at t = " << t;
    }
    // A zero radius shrinks the curve to the origin and must give zeros, not NaN.
    ParametricCurve zero = vivianiCurve(0.0f);
    for (F32 t : { 0.0f, 1.0f, 3.0f })
    {
        DualParamCoord p = zero(t);
        EXPECT_EQ(p.x.value, 0.0f);
        EXPECT_EQ(p.y.value, 0.0f);
        EXPECT_EQ(p.z.value, 0.0f);
        EXPECT_EQ(p.x.deriv, 0.0f);
        EXPECT_EQ(p.z.deriv, 0.0f);
    }
}
