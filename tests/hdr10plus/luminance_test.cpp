/*
 * Checks how a metadata record becomes luminance parameters in nits, and how a source peak, the 50
 * and 99 percent values and a ramp weight come out of such numbers. The conversion tests start
 * from the shared reference record; the later ones build parameters directly, so a failure points
 * at one step. Floats are mostly compared exactly, which makes the order of divisions and
 * roundings part of the contract. Counts far beyond the 15 array slots are fed in too, and the
 * functions do not treat them alike.
 */
#include "tonemill/LuminanceParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hdr10plus/RecordConversion.h"
#include "tests/hdr10plus/fixtures.h"

namespace tonemill {
namespace {

using test::statistics;

TEST(LuminanceParametersFrom, ConvertsTenthsOfNitsInDoubleAndKeepsEntriesBeyondTheCountZero) {
    _OrvaneHdrDynamicInfo record = test::referenceRecord();
    // 16777217 / 10 rounded once from double is 1677721.75; dividing in
    // single precision would give 1677721.625.
    record.maxscl[0] = 16777217;
    record.maxscl[1] = 3;
    record.maxscl[2] = 0;
    // Only slots 0 to 2 count from here on; the closing loop expects slots 3 to 14 to be zero, not
    // copied.
    record.num_maxrgb_percentiles = 3;
    record.maxrgb_percentiles[1] = 7;
    const LuminanceParameters lum = luminanceParametersFrom(record);

    // 16777217 is 2^24 + 1, which a float cannot hold, so converting before the division would
    // already lose the last unit.
    EXPECT_EQ(lum.maxscl[0], 1677721.75f);
    EXPECT_EQ(lum.maxscl[1], static_cast<float>(0.3));
    EXPECT_EQ(lum.maxscl[2], 0.0f);
    EXPECT_EQ(lum.num_maxrgb_percentiles, 3u);
    EXPECT_EQ(lum.maxrgb_percentages[0], 1u);
    EXPECT_EQ(lum.maxrgb_percentages[2], 10u);
    EXPECT_EQ(lum.maxrgb_percentiles[0], 0.5);
    EXPECT_EQ(lum.maxrgb_percentiles[1], 0.7);  // double division, not 0.7f
    EXPECT_EQ(lum.maxrgb_percentiles[2], 5.0);
    for (int i = 3; i < 15; ++i) {
        EXPECT_EQ(lum.maxrgb_percentages[i], 0u) << i;
        EXPECT_EQ(lum.maxrgb_percentiles[i], 0.0) << i;
    }
}

TEST(LuminanceParametersFrom, ReadsACountAbove15AsAll15Entries) {
    _OrvaneHdrDynamicInfo record = test::referenceRecord();
    for (int i = 0; i < 15; ++i) {
        record.maxrgb_percentages[i] = static_cast<uint8_t>(i + 1);
        record.maxrgb_percentiles[i] = static_cast<uint32_t>(10 * (i + 1));
    }
    // 16 is the first count past the arrays and 255 the largest an 8-bit field holds; both must
    // come back as 15, with slot 14 read from 150 tenths.
    for (int count : {16, 255}) {
        record.num_maxrgb_percentiles = static_cast<uint8_t>(count);
        const LuminanceParameters lum = luminanceParametersFrom(record);
        EXPECT_EQ(lum.num_maxrgb_percentiles, 15u) << count;
        EXPECT_EQ(lum.maxrgb_percentages[14], 15u) << count;
        EXPECT_EQ(lum.maxrgb_percentiles[14], 15.0) << count;
    }
}

struct SourcePeakCase {
    const char* name;
    LuminanceParameters lum;
    float expected;
};

TEST(GetSourceMaxLuminance, TakesTheLargestComponentLoweredOnlyByALast99PercentEntry) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // An entry lowers the peak only if it is the last counted one and its percentage is exactly
    // 99: 650 at 99 % brings 900 down to 650, while 1200 leaves 900. A 100 % entry after it takes
    // that effect away. Components that are all negative, or NaN followed by negatives, give 0.
    const std::vector<SourcePeakCase> cases = {
        {"no percentiles", statistics({}, {}, 400, 900, 700), 900.0f},
        {"99% entry below the peak", statistics({50, 99}, {100, 650}, 400, 900, 700), 650.0f},
        {"99% entry above the peak", statistics({50, 99}, {100, 1200}, 400, 900, 700), 900.0f},
        {"99% entry equal to the peak", statistics({99}, {900}, 400, 900, 700), 900.0f},
        {"last entry is 98%", statistics({50, 98}, {100, 650}, 400, 900, 700), 900.0f},
        {"99% entry not last", statistics({99, 100}, {650, 800}, 400, 900, 700), 900.0f},
        {"99% entry rounded to float", statistics({99}, {0.1}, 400, 900, 700), static_cast<float>(0.1)},
        {"negative first component", statistics({}, {}, -5, -7, -9), 0.0f},
        {"NaN first component", statistics({}, {}, nan, -7, -9), 0.0f},
        {"last component largest", statistics({}, {}, 1, 2, 3), 3.0f},
    };
    for (const auto& c : cases) {
        LuminanceParameters lum = c.lum;
        EXPECT_EQ(getSourceMaxLuminance(lum), c.expected) << c.name;
    }
}

TEST(GetSourceMaxLuminance, ReadsAnOversizedCountAsTheLastArraySlot) {
    LuminanceParameters lum = statistics({}, {}, 400, 900, 700);
    lum.maxrgb_percentages[14] = 99;
    lum.maxrgb_percentiles[14] = 300;
    // This count would be negative as a signed 32-bit number, yet here it selects slot 14, whose
    // 300 at 99 % undercuts 900. The percentile lookup below treats such a count as empty.
    lum.num_maxrgb_percentiles = 4000000000u;
    EXPECT_EQ(getSourceMaxLuminance(lum), 300.0f);
}

struct PercentileCase {
    const char* name;
    LuminanceParameters lum;
    float p50;
    float p99;
    float tolerance;
};

TEST(GetPercentile5099, ExactEntriesWinAndMissingValuesStayMinusOne) {
    // 20 + (99.95 - 70) x 10 / 30 in single precision, target 99.949997.
    const float interpolated99 = 20.0f + (99.95f - 70.0f) * (30.0f - 20.0f) / (100.0f - 70.0f);
    // Without an exact 50 or 99 entry, a value is interpolated between neighbouring entries that
    // enclose the target, with (0, 0) before the first: 60 % at 10 gives 50 x 10 / 60 = 8.333333.
    // The upper target is 99.95, not 99, so a 100 % entry at 10 gives 9.995.
    const std::vector<PercentileCase> cases = {
        {"reference distribution", test::referenceStatistics(), 60.0f, 900.0f, 0.0f},
        {"brackets 0..60 and 70..100", statistics({60, 70, 100}, {10, 20, 30}), 8.333333f, 29.983334f,
         5e-6f},
        {"only low percentages", statistics({10, 20}, {1, 2}), -1.0f, -1.0f, 0.0f},
        {"no entries", statistics({}, {}), -1.0f, -1.0f, 0.0f},
        {"exact entry after a bracket", statistics({40, 60, 50, 99}, {4, 6, 5, 9}), 5.0f, 9.0f, 0.0f},
        {"exact entry before a bracket", statistics({50, 20, 80}, {5, 2, 8}), 5.0f, -1.0f, 0.0f},
        // Unsorted input: the later qualifying bracket (30 -> 70) replaces 0 -> 60.
        {"last bracket wins", statistics({60, 30, 70}, {60, 30, 70}), 50.0f, -1.0f, 0.0f},
        // Both brackets start at (0, 0); the repeated 100 % entry captures nothing.
        {"first entry at 100%", statistics({100, 100}, {10, 20}), 5.0f, 9.995f, 5e-6f},
        {"values rounded to float", statistics({50, 99}, {0.1, 0.2}), static_cast<float>(0.1),
         static_cast<float>(0.2), 0.0f},
    };
    for (const auto& c : cases) {
        LuminanceParameters lum = c.lum;
        // Starting from 0 makes an expected -1 prove that the function wrote the output.
        float p50 = 0.0f;
        float p99 = 0.0f;
        getPercentile_50_99(lum, p50, p99);
        if (c.tolerance == 0.0f) {
            EXPECT_EQ(p50, c.p50) << c.name;
            EXPECT_EQ(p99, c.p99) << c.name;
        } else {
            EXPECT_NEAR(p50, c.p50, c.tolerance) << c.name;
            EXPECT_NEAR(p99, c.p99, c.tolerance) << c.name;
        }
    }
    // The table allows this input a distance of 5e-6; here it must equal the single-precision
    // formula exactly.
    LuminanceParameters lum = statistics({60, 70, 100}, {10, 20, 30});
    float p50 = 0.0f;
    float p99 = 0.0f;
    getPercentile_50_99(lum, p50, p99);
    EXPECT_EQ(p99, interpolated99);
}

TEST(GetPercentile5099, ACountThatIsNegativeAsSigned32BitReadsNothing) {
    LuminanceParameters lum = test::referenceStatistics();
    // The top bit alone is the most negative signed 32-bit value, so the valid entries of the
    // record must go unread.
    lum.num_maxrgb_percentiles = 0x80000000u;
    float p50 = 0.0f;
    float p99 = 0.0f;
    getPercentile_50_99(lum, p50, p99);
    EXPECT_EQ(p50, -1.0f);
    EXPECT_EQ(p99, -1.0f);
}

TEST(GetPercentile5099, AnOversizedCountWalksOnlyThe15Slots) {
    LuminanceParameters lum{};
    for (int i = 0; i < 14; ++i) {
        lum.maxrgb_percentages[i] = static_cast<uint32_t>(i + 1);
        lum.maxrgb_percentiles[i] = i + 1;
    }
    // The 50 % entry sits in slot 14, so 77 appears only if the walk reaches the last slot.
    // Nothing encloses 99.95, which leaves p99 at -1.
    lum.maxrgb_percentages[14] = 50;
    lum.maxrgb_percentiles[14] = 77;
    lum.num_maxrgb_percentiles = 1000;
    float p50 = 0.0f;
    float p99 = 0.0f;
    getPercentile_50_99(lum, p50, p99);
    EXPECT_EQ(p50, 77.0f);
    EXPECT_EQ(p99, -1.0f);
}

struct RampCase {
    float y0, y1, x0, x1, x;
    float expected;
};

TEST(RampWeight, ClampsAtBothEndsAndInterpolatesSlopeFirst) {
    // At or beyond x1 the result is y1, and that end wins when x0 equals x1: at 0.2 the degenerate
    // ramp gives 0, not 1. Between the ends, the ramp from 2 to 4 over 0 to 1 gives 2 x 0.5 + 2 =
    // 3 at 0.5.
    const std::vector<RampCase> cases = {
        {1, 0, 0.2f, 0.2f, 0.1f, 1.0f},  // degenerate ramp, below
        {1, 0, 0.2f, 0.2f, 0.2f, 0.0f},  // degenerate ramp, at the end
        {1, 0, 0.2f, 0.2f, 0.3f, 0.0f},
        {0, 0.3f, 0.22f, 1.0f, 0.22f, 0.0f},
        {0, 0.3f, 0.22f, 1.0f, 0.1f, 0.0f},
        {0, 0.3f, 0.22f, 1.0f, 1.0f, 0.3f},
        {0, 0.3f, 0.22f, 1.0f, 5.0f, 0.3f},
        {2, 4, 0, 1, 0.5f, 3.0f},
        // Slope, product, sum, each rounded to single.
        {0, 0.3f, 0.22f, 1.0f, 0.6f, (0.3f - 0.0f) / (1.0f - 0.22f) * (0.6f - 0.22f) + 0.0f},
        {1, 0.05f, 0.05f, 0.5f, 0.0666667f, (0.05f - 1.0f) / (0.5f - 0.05f) * (0.0666667f - 0.05f) + 1.0f},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rampWeight(c.y0, c.y1, c.x0, c.x1, c.x), c.expected)
            << c.y0 << " " << c.y1 << " " << c.x0 << " " << c.x1 << " " << c.x;
    }
    // NaN compares false with both ends, so it must pass the clamps and come out as NaN instead of
    // turning into an end value.
    EXPECT_TRUE(std::isnan(rampWeight(1, 0, 0.1f, 0.75f, std::numeric_limits<float>::quiet_NaN())));
}

}  // namespace
}  // namespace tonemill
