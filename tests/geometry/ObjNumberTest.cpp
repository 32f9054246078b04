// geometry/ObjNumberTest.cpp: OBJ numbers are the text printf "%g" gives, for any float.
#include "geometry/ObjNumber.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

using namespace FW;

// Checks the text that appendObjFloat and appendObjInt add to a string, comparing floats with
// snprintf over chosen edge values and 20000 seeded random ones.
TEST(ObjNumber, FloatsMatchPrintfG)
{
    std::vector<F32> values = {0.0f, -0.0f, 1.0f, -1.5f, 0.1f, 1e-7f, 123456.0f, 1234567.0f, 999999.5f, 1e-5f, 1e-4f,
                               std::numeric_limits<F32>::min(), std::numeric_limits<F32>::denorm_min(),
                               std::numeric_limits<F32>::max(), INFINITY, -INFINITY};
    std::mt19937 rng(3);
    for (S32 i = 0; i < 20000; i++)
    {
        // Raw bits, unlike a uniform range, spread the values over tiny and huge exponents and
        // both signs.
        U32 bits = rng();
        F32 f;
        std::memcpy(&f, &bits, 4);
        if (!std::isnan(f))
            values.push_back(f);
    }
    for (F32 v : values)
    {
        // Six significant digits at most: 1234567 becomes 1.23457e+06, and 999999.5 rounds up to
        // 1e+06.
        char want[64];
        std::snprintf(want, sizeof(want), "%g", (double)v);
        std::string got;
        appendObjFloat(got, v);
        ASSERT_EQ(std::string(want), got) << "for " << want;
    }
    std::string ints;
    appendObjInt(ints, -1);
    ints += ' ';
    appendObjInt(ints, 960000);
    EXPECT_EQ("-1 960000", ints);
}
