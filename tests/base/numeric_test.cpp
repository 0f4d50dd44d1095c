#include "base/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tonemill {
namespace {

TEST(ToInt32, TruncatesTowardZeroAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        int32_t out;
    } cases[] = {
        {0.0, 0},           {0.999, 0},           {-0.999, 0},
        {1.5, 1},           {-1.5, -1},           {2147483646.9, 2147483646},
        {2147483647.0, INT32_MAX}, {2147483647.5, INT32_MAX}, {4e9, INT32_MAX},
        {inf, INT32_MAX},   {-2147483648.0, INT32_MIN}, {-2147483648.9, INT32_MIN},
        {-1e12, INT32_MIN}, {-inf, INT32_MIN},    {nan, 0},
        {static_cast<double>(std::nanf("")), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(toInt32(c.in), c.out) << c.in;
}

TEST(ToUint16Bits, KeepsLowSixteenBitsWithoutClamping) {
    EXPECT_EQ(toUint16Bits(290.9), 290);
    EXPECT_EQ(toUint16Bits(1127.5), 1127);  // above the nominal 10-bit range
    EXPECT_EQ(toUint16Bits(65536.0 + 3.0), 3);
    EXPECT_EQ(toUint16Bits(-1.0), 65535);
}

}  // namespace
}  // namespace tonemill
