/*
 * Checks how a record's curve, made for a 1000-nit display and a 4000-nit source, is adapted to
 * other panels. The panel's peak picks the branch: a straight line under 200 nits and at the
 * source peak, the basis curve at 200, the record's own curve at 1000, and blends in between. The
 * tests feed a record curve through one helper that supplies the statistics and both peaks and
 * marks the output anchors, then compare the result exactly. The last tests vary the order, down
 * to 0 and past what the structure can hold.
 */
#include "tonemill/GuidedOOTF.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hdr10plus/fixtures.h"
#include "tests/support/capture.h"

namespace tonemill {
namespace {

// The arithmetic is bit-exact, so the expected values are exact: hex floats,
// with the worked values (6 decimals) beside them.
constexpr double kUntouched = 7.0;
// Also the divisor for the blended knees: the expected x is y * panel / 4000, so 500 nits gives
// 0.15 * 0.125 = 0.01875.
constexpr float kSourcePeak = 4000.0f;
constexpr unsigned kTargetedPeak = 1000;
// Compared as a whole string, so a change to the message's wording fails the test.
const std::string kUnder200 = "Error GuidedOOTF : target peak under 200 nits not supported at this time";

// The record's curve of the worked examples: knee (0.25, 0.4), order 10.
CurveParameters recordCurve() {
    // Zeroing first matters: slots 9 to 13 stay 0.0, which differs from the marker in the output.
    CurveParameters in{};
    in.knee_point_x = 0.25;
    in.knee_point_y = 0.4;
    in.order = 10;
    const double anchors[9] = {0.5, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95};
    for (int i = 0; i < 9; ++i) in.bezier_curve_anchors[i] = anchors[i];
    return in;
}

// The curve is taken by value, so the caller's copy stays as it was for later comparison.
CurveParameters runGuided(CurveParameters in, unsigned panel) {
    LuminanceParameters lum = test::referenceStatistics();
    CurveParameters out{};
    for (double& a : out.bezier_curve_anchors) a = kUntouched;
    GuidedOOTF(lum, in, kSourcePeak, kTargetedPeak, panel, out);
    return out;
}

// Expected outcome for one panel. The nine anchors match order 10, and the log flag is set only
// for the panel under 200 nits, not for 200 itself.
struct GuidedCase {
    const char* name;
    unsigned panel;
    double kneeX;
    double kneeY;
    double anchors[9];
    bool logsUnder200;
};

// Anchors after the first are linear blends. At 500 nits the record weighs (500 - 200) / (1000 -
// 200) = 0.375, so the second is 0.375 * 0.6 + 0.625 * 0.416030 = 0.485019. At 2000 the straight
// line weighs (2000 - 1000) / (4000 - 1000) = 1/3, giving 2/3 * 0.6 + 1/3 * 0.2 = 0.466667. The
// first anchor is not such a blend: at 500 that would give about 0.586, not 0.92.
TEST(GuidedOOTF, WorkedCurvesForEachBranch) {
    const std::vector<GuidedCase> cases = {
        {"under 200 nits", 150, 0, 0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}, true},
        // knee (0.183333, 0.366667); anchors 0.257895, 0.466667, 0.533333, 0.6,
        // 0.666667, 0.733333, 0.8, 0.866667, 0.933333
        {"between targeted and source", 2000, 0x1.777777p-3, 0x1.777777p-2,
         {0x1.08159p-2, 0x1.dddddc6666666p-2, 0x1.1111104cccccdp-1, 0x1.3333326666666p-1, 0x1.5555548p-1,
          0x1.777776999999ap-1, 0x1.999998b333333p-1, 0x1.bbbbbaccccccdp-1, 0x1.dddddce666666p-1},
         false},
        // knee (0.01875, 0.15); anchors 0.92, 0.485019, 0.655702, 0.736254,
        // 0.788495, 0.839684, 0.887263, 0.935534, 0.970821
        {"between 200 and targeted (500)", 500, 0x1.3333333333334p-6, 0x1.3333333333334p-3,
         {0x1.d70a3ep-1, 0x1.f0a8cca8f6ffep-2, 0x1.4fb8384cccccdp-1, 0x1.78f63fe666666p-1, 0x1.93b58fcp-1,
          0x1.adeb0bd99999ap-1, 0x1.c6475a3333333p-1, 0x1.defe4c4cccccdp-1, 0x1.f10f83e666666p-1},
         false},
        // knee (0.00375, 0.05); anchors 0.953333, 0.439026, 0.657983, 0.750755,
        // 0.803892, 0.855557, 0.902168, 0.949747, 0.979150
        {"between 200 and targeted (300)", 300, 0x1.eb8523d70a4p-9, 0x1.99999cccccccdp-5,
         {0x1.e81b5p-1, 0x1.c190295d30d6ep-2, 0x1.50e3306cccccdp-1, 0x1.8062fda666666p-1, 0x1.9b97c9ap-1,
          0x1.b60ba0599999ap-1, 0x1.cde903d333333p-1, 0x1.e6454c8cccccdp-1, 0x1.f55329c666666p-1},
         false},
        // 0.637, 0.416030, 0.659124, 0.758006, 0.811591, 0.863494, 0.909621, 0.956854, 0.983314
        {"200 nits: the basis curve", 200, 0, 0,
         {0x1.4624dcp-1, 0x1.aa03d6d0e75cp-2, 0x1.5178acp-1, 0x1.84195cp-1, 0x1.9f88e6p-1, 0x1.ba1beap-1,
          0x1.d1b9d8p-1, 0x1.e9e8ccp-1, 0x1.f774fcp-1},
         false},
    };
    for (const auto& c : cases) {
        // A new capture for each case keeps the line logged at 150 nits out of the later counts.
        test::LogCapture log;
        const CurveParameters out = runGuided(recordCurve(), c.panel);
        EXPECT_EQ(out.order, 10u) << c.name;
        EXPECT_EQ(out.knee_point_x, c.kneeX) << c.name;
        EXPECT_EQ(out.knee_point_y, c.kneeY) << c.name;
        for (int i = 0; i < 9; ++i) EXPECT_EQ(out.bezier_curve_anchors[i], c.anchors[i]) << c.name << " " << i;
        for (int i = 9; i < 14; ++i) EXPECT_EQ(out.bezier_curve_anchors[i], kUntouched) << c.name << " " << i;
        if (c.logsUnder200) {
            // Must stop the test on failure, because the next check indexes the first line.
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            EXPECT_EQ(log.lines()[0], (test::LogLine{6, "libtonemill", kUnder200})) << c.name;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(GuidedOOTF, StraightLineBranchesUseExactValues) {
    test::LogCapture log;
    const CurveParameters under200 = runGuided(recordCurve(), 150);
    EXPECT_EQ(under200.knee_point_x, 0.0);
    EXPECT_EQ(under200.knee_point_y, 0.0);
    const CurveParameters atSource = runGuided(recordCurve(), 4000);
    // This is 0.3f widened to double; the double 0.3 would not compare equal.
    EXPECT_EQ(atSource.knee_point_x, 0.30000001192092896);
    EXPECT_EQ(atSource.knee_point_y, 0.30000001192092896);
    EXPECT_EQ(atSource.order, 10u);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(under200.bezier_curve_anchors[i], (i + 1) / 10.0) << i;
        EXPECT_EQ(atSource.bezier_curve_anchors[i], (i + 1) / 10.0) << i;
    }
    // One capture spans both calls, so this also shows that the panel at the source peak logs
    // nothing.
    EXPECT_EQ(log.lines().size(), 1u);  // only the panel under 200 nits
}

TEST(GuidedOOTF, TargetedPanelGetsTheRecordCurveUnchanged) {
    const CurveParameters in = recordCurve();
    const CurveParameters out = runGuided(in, kTargetedPeak);
    // The output's slots 9 to 13 started at 7.0 and the input's are 0.0, so equality needs all 14
    // slots copied, not just the nine that order 10 uses.
    EXPECT_TRUE(test::sameCurve(out, in));
    EXPECT_EQ(out.knee_point_x, 0.25);
}

// The record's knee retargeted to a 500-nit panel: (0.01875, 0.15).
constexpr double kRetargetedKneeX = 0x1.3333333333334p-6;
// The record's y scaled by its weight at 500 nits: 0.375 * 0.4 = 0.15.
constexpr double kRetargetedKneeY = 0x1.3333333333334p-3;

// The basis goes on as (i + 1) / 10 past the ninth anchor. Slot 9 is 0.375 * 0.66 + 0.625 * 1.0 =
// 0.8725, and slot 13 is 0.375 * 0.82 + 0.625 * 1.4 = 1.1825, so results above 1 are expected.
TEST(GuidedOOTF, Order15ContinuesTheBasisCurveBeyondItsNinthAnchor) {
    CurveParameters in = recordCurve();
    in.order = 15;
    for (int i = 0; i < 14; ++i) in.bezier_curve_anchors[i] = 0.3 + 0.04 * i;
    const CurveParameters out = runGuided(in, 500);
    EXPECT_EQ(out.order, 15u);
    EXPECT_EQ(out.knee_point_x, kRetargetedKneeX);
    EXPECT_EQ(out.knee_point_y, kRetargetedKneeY);
    // 0.8725, 0.95, 1.0275, 1.105, 1.1825
    const double beyondNine[5] = {0x1.beb851eb851ebp-1, 0x1.e666666666666p-1, 0x1.070a3d70a3d7p+0,
                                  0x1.1ae147ae147aep+0, 0x1.2eb851eb851ecp+0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.bezier_curve_anchors[9 + i], beyondNine[i]) << i;
}

// Order 1 has no inner anchors, yet the knee does not depend on the order and moves as it does for
// order 15.
TEST(GuidedOOTF, Order1RetargetsTheKneeAndWritesNoAnchor) {
    CurveParameters in = recordCurve();
    in.order = 1;
    const CurveParameters out = runGuided(in, 500);
    EXPECT_EQ(out.order, 1u);
    EXPECT_EQ(out.knee_point_x, kRetargetedKneeX);
    EXPECT_EQ(out.knee_point_y, kRetargetedKneeY);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(out.bezier_curve_anchors[i], kUntouched) << i;
}

// A curve claiming more anchors than the structure holds (or order 0, whose
// anchor count wraps) is handled within the 14 slots; the order-15 reading
// gives the same curve as order 15 itself.
TEST(GuidedOOTF, OrdersBeyondCapacityStayInsideTheStructure) {
    struct Guarded {
        CurveParameters curve;
        // Sits after the curve in memory, so a write running past the curve's end would change
        // these values.
        double guard[4];
    };
    // One panel each for the line under 200 nits, the lower blend, the upper blend and the line at
    // the source peak.
    for (unsigned panel : {150u, 500u, 2000u, 4000u}) {
        for (uint32_t order : {0u, 16u, 4294967295u}) {
            CurveParameters in = recordCurve();
            for (int i = 0; i < 14; ++i) in.bezier_curve_anchors[i] = 0.3 + 0.04 * i;
            in.order = order;
            LuminanceParameters lum = test::referenceStatistics();
            Guarded out{};
            for (double& g : out.guard) g = kUntouched;
            test::LogCapture log;
            GuidedOOTF(lum, in, kSourcePeak, kTargetedPeak, panel, out.curve);
            for (double g : out.guard) EXPECT_EQ(g, kUntouched) << panel << " " << order;
            if (order == 0) {
                EXPECT_EQ(out.curve.order, 0u);
                for (double a : out.curve.bezier_curve_anchors) EXPECT_EQ(a, 0.0) << panel;
            } else {
                CurveParameters as15 = in;
                as15.order = 15;
                // The order is compared too, so it must come out as 15. This output began zeroed
                // and the helper's began at 7.0, so a match also means that all 14 slots were
                // written.
                EXPECT_TRUE(test::sameCurve(out.curve, runGuided(as15, panel))) << panel << " " << order;
            }
        }
    }
}

}  // namespace
}  // namespace tonemill
