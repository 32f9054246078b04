// tests/base/PrintTest.cpp: formatting into strings.
#include "base/Print.hpp"
#include "base/String.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace FW;

// Checks formatToString on mixed conversions, on an empty result of length 0, and on a
// 3001-character result from a long argument.
TEST(Print, FormatToStringFormatsPrintfStyle)
{
    EXPECT_STREQ("a--7-b", formatToString("%s-%d-%c", "a", -7, 'b').getPtr());
    EXPECT_EQ(0, formatToString("%s", "").getLength());
    std::string big(3000, 'z');
    EXPECT_EQ(3001, formatToString("%s.", big.c_str()).getLength());
}
