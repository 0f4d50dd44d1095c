/*
 * Pins, bit for bit, the curve built from frame statistics and two peak luminances. One helper
 * fixes the tuning numbers of the first-anchor calculation, so its cases vary only the knee, the
 * panel and the source. Another runs the whole curve on an output whose anchors are filled with a
 * marker beforehand. The first anchors 0.52 and 0.637 found at the lower level return in the whole
 * curves with a zero knee, which ties the two levels together.
 */
#include "tonemill/BasisOOTF.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/hdr10plus/fixtures.h"

namespace tonemill {
namespace {

// The arithmetic is bit-exact, so the expected values are exact: hex floats,
// with the worked values (6 decimals) beside them.

float callCalcP1(float kneeX, float kneeY, float panel, float source, float* lowKnee) {
    // Among these shared tuning numbers, 0.92 and 0.98 are the two ceilings and 0.65 the damping
    // that the cases below work with.
    return calcP1(kneeX, kneeY, panel, source, 0.01f, 0.1f, 0.92f, 0.98f, 0.005f, 0.04f, 0.12f, 0.4f, 0.1f,
                  0.75f, 0.65f, lowKnee);
}

struct CalcP1Case {
    const char* name;
    float kneeX, kneeY, panel, source;
    float p1;
    // With a zero knee the expected weight follows panel / source: 500 / 4000 = 0.125 gives (0.4 -
    // 0.125) / (0.4 - 0.12) = 0.982143, and 200 / 4000 = 0.05, below 0.12, gives the full 1.0.
    float lowKnee;
};

// On the 200-nit panel 0.1 / 0.05 = 2 exceeds the ceiling, so the anchor is 0.98 * 0.65 = 0.637.
TEST(CalcP1, FirstAnchorAndLowKneeWeight) {
    const std::vector<CalcP1Case> cases = {
        // Ceiling 0.98 against (1 / 10) / 0.125 = 0.8, damped by 0.65.
        {"panel an eighth of the source", 0, 0, 500, 4000, 0x1.0a3d7p-1f /* 0.52 */,
         0x1.f6db6ep-1f /* 0.982143 */},
        {"200-nit panel", 0, 0, 200, 4000, 0x1.4624dcp-1f /* 0.637 */, 1.0f},
        {"panel 1000, knee on the diagonal", 0.296481f, 0.296481f, 1000, 1000, 0.1f, 0.0f},
        // Ceiling 0.92 from a knee y of 0.1 and more.
        {"high knee", 0.05f, 0.5f, 100, 4000, 0.92f, 0.0f},
    };
    for (const auto& c : cases) {
        // No case expects -5, so a call that fails to store the weight is caught.
        float lowKnee = -5.0f;
        const float p1 = callCalcP1(c.kneeX, c.kneeY, c.panel, c.source, &lowKnee);
        EXPECT_EQ(p1, c.p1) << c.name;
        EXPECT_EQ(lowKnee, c.lowKnee) << c.name;
        // Without a pointer the same value comes back and nothing is stored.
        EXPECT_EQ(callCalcP1(c.kneeX, c.kneeY, c.panel, c.source, nullptr), p1) << c.name;
    }
}

// The lower bounds are IEEE maxima, which keep a NaN; a maximum that drops
// NaN operands would return the 0.1 floor here.
TEST(CalcP1, NaNKneePropagates) {
    // NaN compares unequal even to itself, so an equality check could not be used here.
    EXPECT_TRUE(std::isnan(callCalcP1(0.5f, std::numeric_limits<float>::quiet_NaN(), 500, 4000, nullptr)));
}

struct BasisCase {
    const char* name;
    bool withStatistics;
    float panel;
    float source;
    // Doubles, because expected values such as 0x1.aa03d6d0e75cp-2 carry more digits than a float
    // holds.
    double kneeX;
    double kneeY;
    double anchors[9];
};

// Marks anchor slots before a call; no expected anchor equals it, so a slot still holding 7.0 was
// not given a curve value.
constexpr double kUntouched = 7.0;

CurveParameters runBasis(bool withStatistics, float panel, float source) {
    // Without statistics the input is all zero, including the percentile count.
    LuminanceParameters lum = withStatistics ? test::referenceStatistics() : LuminanceParameters{};
    CurveParameters out{};
    for (double& a : out.bezier_curve_anchors) a = kUntouched;
    BasisOOTF(lum, panel, source, out);
    return out;
}

TEST(BasisOOTF, WorkedCurves) {
    // 0.416030, 0.659124, 0.758006, 0.811591, 0.863494, 0.909621, 0.956854, 0.983314
    const double tail[8] = {0x1.aa03d6d0e75cp-2, 0x1.5178acp-1, 0x1.84195cp-1, 0x1.9f88e6p-1,
                            0x1.ba1beap-1,       0x1.d1b9d8p-1, 0x1.e9e8ccp-1, 0x1.f774fcp-1};
    const double p1At500 = 0x1.0a3d7p-1;   // 0.52
    const double p1At200 = 0x1.4624dcp-1;  // 0.637
    const std::vector<BasisCase> cases = {
        // knee (0.086718, 0.144530); anchors 0.177930, 0.335774, 0.452356,
        // 0.551881, 0.632190, 0.711785, 0.788930, 0.866544, 0.935346
        {"panel 600, source 1000", true, 600, 1000, 0x1.633260eccc4p-4, 0x1.27ff5p-3,
         {0x1.6c667cp-3, 0x1.57d50ap-2, 0x1.cf364ap-2, 0x1.1a903p-1, 0x1.43ae71p-1, 0x1.6c6f23p-1,
          0x1.93eea6p-1, 0x1.bbabafp-1, 0x1.dee59bp-1}},
        {"panel 500, source 4000", true, 500, 4000, 0, 0,
         {p1At500, tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]}},
        {"panel 200, source 4000", true, 200, 4000, 0, 0,
         {p1At200, tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]}},
        {"panel 100, source 4000", true, 100, 4000, 0, 0,
         {p1At200, tail[0], tail[1], tail[2], tail[3], tail[4], tail[5], tail[6], tail[7]}},
        // 0.52, 0.415883, 0.659065, 0.757939, 0.811505, 0.863401, 0.909592, 0.956803, 0.983291
        {"no statistics, panel 500, source 4000", false, 500, 4000, 0, 0,
         {p1At500, 0x1.a9dd3d37441cp-2, 0x1.5170f8p-1, 0x1.841084p-1, 0x1.9f7d94p-1, 0x1.ba0fbcp-1,
          0x1.d1b61ap-1, 0x1.e9e22p-1, 0x1.f771fp-1}},
    };
    for (const auto& c : cases) {
        const CurveParameters out = runBasis(c.withStatistics, c.panel, c.source);
        EXPECT_EQ(out.order, 10u) << c.name;
        EXPECT_EQ(out.knee_point_x, c.kneeX) << c.name;
        EXPECT_EQ(out.knee_point_y, c.kneeY) << c.name;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.bezier_curve_anchors[i], c.anchors[i]) << c.name << " " << i;
        // Order 10 has nine inner anchors; the remaining five slots must keep the marker.
        for (int i = 9; i < 14; ++i) EXPECT_EQ(out.bezier_curve_anchors[i], kUntouched) << c.name << " " << i;
    }
}

// With the panel at (or above) the larger peak the anchors are the straight
// line exactly, apart from P1, and the knee sits on the diagonal.
TEST(BasisOOTF, FullRatioGivesTheStraightLine) {
    for (float panel : {1000.0f, 4000.0f}) {
        const CurveParameters out = runBasis(true, panel, 1000);
        EXPECT_EQ(out.knee_point_y, 0x1.2f98d8p-2) << panel;  // 0.296481
        EXPECT_EQ(out.knee_point_x, out.knee_point_y) << panel;
        // P1 is computed in float, and 0.1f widened to double differs from the double 0.1, hence
        // the cast.
        EXPECT_EQ(out.bezier_curve_anchors[0], static_cast<double>(0.1f)) << panel;
        for (int k = 1; k <= 8; ++k) EXPECT_EQ(out.bezier_curve_anchors[k], (k + 1) / 10.0) << panel << " " << k;
    }
    const CurveParameters at1000 = runBasis(true, 1000, 1000);
    const CurveParameters at4000 = runBasis(true, 4000, 1000);
    // Also compares the order and the five marked slots, which the loop above does not look at.
    EXPECT_TRUE(test::sameCurve(at1000, at4000));
}

}  // namespace
}  // namespace tonemill
