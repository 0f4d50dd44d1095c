/*
 * Checks two curves against fixed expected values: the tone curve, which yields output over input
 * as a fixed-point ratio, and the PQ curve, which yields luminance relative to a peak. One table
 * of tone cases drives three tests: the plain curve is held to the listed ratios, the prepared
 * copy to the ratios and to the plain curve, and batches to lone evaluations of the prepared copy.
 * A change to the tone curve's arithmetic therefore has to be made alike in the plain, prepared
 * and batch forms.
 */
#include "curve/curveData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "curve/BezierToneCurve.h"
#include "tests/curve/records.h"
#include "tests/support/sample_records.h"

namespace tonemill::test {
namespace {

constexpr int32_t kFull = 134217728;  // 2^27, the tone curve's input range
// With the knee at (0, 0) this input is t = 0.5, so the expected ratio is twice the curve's output
// there.
constexpr int32_t kHalf = kFull / 2;

// One evaluation of a tone curve. Knee coordinates are in units of 1/4095 and anchors in units of
// 1/1023. For knee (1000, 2000) without anchors and x at 0.75 of the range, t = (0.75 - 0.2442) /
// 0.7558 = 0.6692 and the output is 0.4884 + 0.5116 * 0.6692 = 0.8308; divided by 0.75 that is
// 1.1077, the listed 1161507.
struct ToneCase {
    const char* what;
    uint16_t kneeX, kneeY;
    std::vector<uint16_t> anchors;
    int anchorCount;  // -1: the number of anchors listed
    int32_t x;
    // Output over input with the fraction cut off: order 2 with anchor 0 comes to 524287.5 and is
    // listed as 524287. Values above 1048575 are normal wherever the curve lifts its input, and a
    // nonzero output at input 0 gives INT32_MAX.
    int32_t ratio;
};

// Nine anchors make order 10, one more than their number. As they are equal, their weights can be
// summed: at t = 0.5 the two end weights are 1/1024 each, so the output is 512/1023 * 1022/1024 +
// 1/1024 = 0.500488, and twice that is the listed 1049598.
const std::vector<uint16_t> kNine512 = {512, 512, 512, 512, 512, 512, 512, 512, 512};
// Close to t = 0 only the first anchor counts, with weight 15t. It is 1023, or 1.0, so input 1 has
// ratio 15, listed as 15 * 1048575 = 15728625.
const std::vector<uint16_t> kFourteen = {1023, 0,   1023, 0,   512, 700, 100,
                                                   50,   900, 1000, 20,  300, 600, 800};
// The same fourteen and a fifteenth slot that the curve must not reach.
const std::vector<uint16_t> kFifteen = {1023, 0,   1023, 0,   512, 700, 100, 50,
                                                  900,  1000, 20,  300, 600, 800, 1000};

// Ratios in units of 1/1048575. The order-2 and order-3 rows follow the
// Bezier weights 2 and 3, 3: at t = 0.5 B = 0.5 a/1023 + 0.25 (order 2) and
// B = 0.375 (a + b)/1023 + 0.125 (order 3), as ratio B / 0.5.
const ToneCase kToneCases[] = {
    {"below the knee, input 0", 400, 800, {}, -1, 0, 0},
    {"below the knee", 400, 800, {}, -1, 1, 2097150},
    {"below the knee", 400, 800, {}, -1, 2, 2097150},
    {"below the knee", 400, 800, {}, -1, 1000, 2097150},
    {"below the knee", 400, 800, {}, -1, 13000000, 2097150},
    {"order 1 is the line", 0, 0, {}, -1, kHalf, 1048575},
    {"order 1 above a knee", 1000, 2000, {}, -1, 100663296, 1161507},
    {"order 2, anchor 0", 0, 0, {0}, -1, kHalf, 524287},
    {"order 2, anchor 1", 0, 0, {1}, -1, kHalf, 525312},
    {"order 2, anchor 512", 0, 0, {512}, -1, kHalf, 1049087},
    {"order 2, anchor 1023", 0, 0, {1023}, -1, kHalf, 1572862},
    {"order 3, anchors 0 0", 0, 0, {0, 0}, -1, kHalf, 262143},
    {"order 3, anchors 1023 1023", 0, 0, {1023, 1023}, -1, kHalf, 1835006},
    {"order 3, anchors 300 600", 0, 0, {300, 600}, -1, kHalf, 954018},
    {"order 3, anchors 512 512", 0, 0, {512, 512}, -1, kHalf, 1049343},
    {"order 4", 0, 0, {300, 600, 900}, -1, kHalf, 1207321},
    {"order 4, zero anchors", 0, 0, {0, 0, 0}, -1, kHalf, 131071},
    {"order 10", 0, 0, kNine512, -1, 33554432, 1980988},
    {"order 10", 0, 0, kNine512, -1, kHalf, 1049598},
    {"order 10", 0, 0, kNine512, -1, 100663296, 739060},
    {"knee above 0 at input 0 saturates", 0, 10, {100}, -1, 0, INT32_MAX},
    {"full scale", 0, 0, {}, -1, kFull, 1048575},
    {"full scale", 0, 0, {1023}, -1, kFull, 1048575},
    {"full scale", 0, 0, kNine512, -1, kFull, 1048575},
    {"full scale", 400, 800, {}, -1, kFull, 1048575},
    {"full scale", 400, 800, {100, 900, 5}, -1, kFull, 1048575},
    {"full scale", 1000, 2000, {1023}, -1, kFull, 1048575},
    {"full scale", 1000, 2000, kNine512, -1, kFull, 1048575},
    {"full scale", 4000, 100, {100, 900, 5}, -1, kFull, 1048575},
    {"full scale", 4000, 100, kNine512, -1, kFull, 1048575},
    // With the knee at full scale the end point is the knee itself, not 0 / 0.
    {"knee at full scale", 4095, 2000, {100, 200}, -1, 1, 512124},
    {"knee at full scale", 4095, 2000, {100, 200}, -1, kHalf, 512124},
    {"knee at full scale", 4095, 2000, {100, 200}, -1, kFull - 1, 512124},
    {"knee at full scale, end point", 4095, 2000, {100, 200}, -1, kFull, 512124},
    {"knee at full scale, order 1", 4095, 2000, {}, -1, kFull, 512124},
    // Counts above 14 are evaluated with the first 14 anchors (order 15).
    {"order 15", 0, 0, kFourteen, -1, 1, 15728625},
    {"order 15", 0, 0, kFourteen, -1, 33554432, 1868953},
    {"order 15", 0, 0, kFourteen, -1, kHalf, 890519},
    {"order 15", 0, 0, kFourteen, -1, 100663296, 664837},
    {"order 15 with a knee", 1000, 1500, kFourteen, -1, 1, 1572862},
    {"order 15 with a knee", 1000, 1500, kFourteen, -1, 33554432, 1811535},
    {"order 15 with a knee", 1000, 1500, kFourteen, -1, kHalf, 1320216},
    {"order 15 with a knee", 1000, 1500, kFourteen, -1, 100663296, 945595},
    {"15 anchors", 0, 0, kFifteen, 15, 1, 15728625},
    {"15 anchors", 0, 0, kFifteen, 15, 33554432, 1868953},
    {"15 anchors", 0, 0, kFifteen, 15, kHalf, 890519},
    {"15 anchors", 0, 0, kFifteen, 15, 100663296, 664837},
    {"15 anchors", 0, 0, kFifteen, 15, kFull, 1048575},
    {"15 anchors with a knee", 1000, 1500, kFifteen, 15, kHalf, 1320216},
    {"65535 anchors", 0, 0, kFifteen, 65535, 1, 15728625},
    {"65535 anchors", 0, 0, kFifteen, 65535, kHalf, 890519},
    {"65535 anchors", 0, 0, kFifteen, 65535, kFull, 1048575},
    {"65535 anchors with a knee", 1000, 1500, kFifteen, 65535, 100663296, 945595},
};

TEST(ToneCurveSource, RatiosOfTheKneeAndBezierCurve) {
    for (const ToneCase& c : kToneCases) {
        OETFCurveData curve =
            toneCurve(toneCurveRecord(c.kneeX, c.kneeY, c.anchors, c.anchorCount));
        // The message takes the anchor count from the curve's own record, since the row may hold
        // -1 instead of a count.
        EXPECT_EQ(curve.getY(c.x), c.ratio)
            << c.what << ": knee (" << c.kneeX << ", " << c.kneeY << "), "
            << curve.mMeta.num_bezier_curve_anchors << " anchors, x = " << c.x;
    }
}

// The reduction evaluates a prepared copy of the curve, whose knee point and
// anchors are derived once; it must agree with the plain source everywhere.
TEST(ToneCurveSource, PreparedCurveEvaluatesLikeThePlainSource) {
    for (const ToneCase& c : kToneCases) {
        const _OrvaneHdrDynamicInfo record = toneCurveRecord(c.kneeX, c.kneeY, c.anchors, c.anchorCount);
        OETFCurveData plain = toneCurve(record);
        // The range comes from the plain curve, so that both forms map an input to the same t.
        PreparedOETFCurveData prepared(record, plain.mRange);
        EXPECT_EQ(prepared.getY(c.x), c.ratio) << c.what << ", x = " << c.x;
        // The step is 2^20 - 3, so the inputs drift away from multiples of 2^20 instead of falling
        // on round fractions of the range. Over 2^27 the last one is 128 * 1048573 = 134217344,
        // 384 short of the end, which is why the end point gets its own check after the loop.
        for (int32_t x = 0; x <= plain.mRange; x += 1048573) {
            ASSERT_EQ(prepared.getY(x), plain.getY(x)) << c.what << ", x = " << x;
        }
        ASSERT_EQ(prepared.getY(plain.mRange), plain.getY(plain.mRange)) << c.what;
    }
}

// Evaluations in a batch (vector lanes) give each input's lone value: batches
// of every size up to a few chunks, lanes on both sides of the knee, at the knee and at the ends.
TEST(ToneCurveSource, BatchesEvaluateLikeLoneInputs) {
    std::vector<_OrvaneHdrDynamicInfo> records;
    for (const ToneCase& c : kToneCases) records.push_back(toneCurveRecord(c.kneeX, c.kneeY, c.anchors, c.anchorCount));
    // These three add knees the table lacks: the top corner, the left edge well above 0, and a
    // knee input about 16 times full scale.
    records.push_back(toneCurveRecord(4095, 4095, {300, 600}));
    records.push_back(toneCurveRecord(0, 3000, {}));
    records.push_back(toneCurveRecord(65535, 100, {1, 2, 3}));
    for (const _OrvaneHdrDynamicInfo& record : syntheticRecords(60, 3)) records.push_back(record);

    uint32_t state = 12345;  // a fixed linear congruential sequence
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence, and with it any
    // failure, repeats from run to run.
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (const _OrvaneHdrDynamicInfo& record : records) {
        PreparedOETFCurveData prepared(record, kFull);
        // The input nearest the knee point (knee inputs past the range stay at its end).
        const double kneeX = std::min(1.0, static_cast<double>(static_cast<float>(record.knee_point_x / 4095.0)));
        // The quotient goes through float before scaling, and the product is cut to an integer, so
        // the true knee lies at this input or less than one step above it. Testing one input to
        // either side puts lanes on both branches of the curve.
        const int32_t knee = static_cast<int32_t>(kneeX * kFull);
        // With the knee at 0 or at full scale, knee - 1 is -1 or knee + 1 is 2^27 + 1, just
        // outside the range. That is harmless here, as the batch is compared with the lone
        // evaluation and not with a listed value.
        std::vector<int32_t> inputs = {0, 1, 2, 3, kHalf, kFull - 1, kFull, knee - 1, knee, knee + 1};
        // The modulus is kFull + 1 so that full scale itself can be drawn; the remainder fits in
        // int32_t.
        for (int i = 0; i < 40; ++i) inputs.push_back(static_cast<int32_t>(next() % (kFull + 1u)));
        // There are 50 inputs, and changing the batch size moves an input to other lanes. A batch
        // that would run past the end is left out: size 7 covers the first 49 inputs, and size 40
        // runs once, from the start.
        for (int count = 1; count <= 40; ++count) {
            for (size_t start = 0; start + count <= inputs.size(); start += count) {
                // Room for the largest batch size in the loop above; raising that limit means
                // raising this too.
                int32_t values[40];
                prepared.getYs(&inputs[start], values, count);
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(values[i], prepared.getY(inputs[start + i]))
                        << "knee " << record.knee_point_x << ", x = " << inputs[start + i] << ", lane " << i
                        << " of " << count;
                }
            }
        }
    }
}

TEST(ToneCurveSource, EvaluationsDoNotDependOnEarlierOnes) {
    // Interleaving curves of different orders must give the results of each
    // curve evaluated alone.
    OETFCurveData high = toneCurve(toneCurveRecord(0, 0, kFourteen));
    // Order 2 against the order 15 of the other curve: state left behind by the longer evaluation
    // would show here, and state left by the shorter one in the repeated check.
    OETFCurveData low = toneCurve(toneCurveRecord(0, 0, {512}));
    EXPECT_EQ(high.getY(kHalf), 890519);
    EXPECT_EQ(low.getY(kHalf), 1049087);
    EXPECT_EQ(high.getY(kHalf), 890519);
}

// One PQ evaluation: the code x and the luminance expected for it, as a share of the peak scaled
// to 65535 with the fraction cut off. With a luminance of 0 the peak is the largest maxscl entry,
// so 40000 stands for 4000 nits.
struct PqCase {
    const char* what;
    uint32_t luminance;
    uint32_t maxscl[3];  // 0.1 nit
    int32_t x;
    int32_t relative;
};

// Code 512 is 92.69847 nits: over 1000 nits it gives 6074, over 4000 nits 1518. A bound of 20000
// acts as 10000, giving 607 rather than 303. Codes brighter than the peak stay at 65535, as does
// index 1024, which lies above 10000 nits.
const PqCase kPqCases[] = {
    {"1000-nit bound", 1000, {0, 0, 0}, 0, 0},
    {"1000-nit bound", 1000, {0, 0, 0}, 1, 0},
    {"1000-nit bound", 1000, {0, 0, 0}, 512, 6074},
    {"1000-nit bound", 1000, {0, 0, 0}, 767, 64301},
    {"1000-nit bound", 1000, {0, 0, 0}, 1022, 65535},
    {"1000-nit bound", 1000, {0, 0, 0}, 1023, 65535},
    {"1000-nit bound", 1000, {0, 0, 0}, 1024, 65535},
    {"4000-nit source", 0, {40000, 20000, 10000}, 0, 0},
    {"4000-nit source", 0, {40000, 20000, 10000}, 1, 0},
    {"4000-nit source", 0, {40000, 20000, 10000}, 512, 1518},
    {"4000-nit source", 0, {40000, 20000, 10000}, 767, 16075},
    {"4000-nit source", 0, {40000, 20000, 10000}, 1022, 65535},
    {"4000-nit source", 0, {40000, 20000, 10000}, 1023, 65535},
    {"4000-nit source", 0, {40000, 20000, 10000}, 1024, 65535},
    {"bound above 10000", 20000, {0, 0, 0}, 512, 607},
    {"bound above 10000", 20000, {0, 0, 0}, 767, 6430},
    {"bound above 10000", 20000, {0, 0, 0}, 1022, 64925},
    {"bound above 10000", 20000, {0, 0, 0}, 1024, 65535},
};

TEST(PqCurveSource, LuminanceRelativeToThePeak) {
    for (const PqCase& c : kPqCases) {
        EOTFCurveData curve =
            pqCurve(maxsclRecord(c.maxscl[0], c.maxscl[1], c.maxscl[2]), c.luminance);
        EXPECT_EQ(curve.getY(c.x), c.relative) << c.what << ", x = " << c.x;
    }
}

TEST(PqCurveSource, ZeroPeakGivesZeroExceptTheLastCode) {
    EOTFCurveData curve = pqCurve(maxsclRecord(0, 0, 0), 0);
    // Index 1024 must give 0 too: the exception belongs to code 1023, not to the top of the table.
    for (int32_t x = 0; x <= 1024; ++x) EXPECT_EQ(curve.getY(x), x == 1023 ? 65535 : 0) << x;
}

}  // namespace
}  // namespace tonemill::test
