// ICtCp, ΔE ITP and the BT.2390 EETF against values computed apart from the
// tool: tests/tools/reference/colour_reference.py (50-digit mpmath, the
// formulas written out again from their definitions) printed every number
// below.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tools/common/Bt2390.h"
#include "tools/common/ColourScience.h"
#include "tools/common/Ictcp.h"

namespace tonemill::tool {
namespace {

struct IctcpCase {
    std::array<double, 3> nits;
    Ictcp expected;
};

TEST(Ictcp, MatchesTheReference) {
    const IctcpCase cases[] = {
        {{100, 0, 0}, {0.38176968172862628, -0.11236062732892999, 0.37163809347770999}},
        {{0, 1000, 0}, {0.69888547523721523, -0.45930351930939928, -0.11979674795911221}},
        {{20, 40, 300}, {0.45207572010678371, 0.20001302645186951, -0.14973929684012143}},
        {{203, 203, 203}, {0.58068888104160784, 0.0, 0.0}},
    };
    const FastIctcp fast;
    for (const IctcpCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nits[0] << "," << c.nits[1] << "," << c.nits[2]);
        const Ictcp v = ictcpFromBt2020(c.nits);
        EXPECT_NEAR(v.i, c.expected.i, 1e-12);
        EXPECT_NEAR(v.ct, c.expected.ct, 1e-12);
        EXPECT_NEAR(v.cp, c.expected.cp, 1e-12);
        // The fast table is good to a ten-thousandth of a JND.
        EXPECT_LT(deltaEItp(fast.fromBt2020(c.nits), v), 1e-4);
    }
}

TEST(Ictcp, OutOfRangeLightIsLimited) {
    EXPECT_EQ(ictcpFromBt2020({-5, NAN, 0}).i, 0.0);
    EXPECT_DOUBLE_EQ(ictcpFromBt2020({20000, 20000, 20000}).i, 1.0);
    const FastIctcp fast;
    EXPECT_EQ(fast.pq(NAN), 0.0);
    EXPECT_EQ(fast.pq(-1.0), 0.0);
    EXPECT_DOUBLE_EQ(fast.pq(1e6), fast.pq(10000.0));
    EXPECT_NEAR(fast.pq(10000.0), 1.0, 1e-12);
}

TEST(DeltaEItp, MatchesTheReference) {
    EXPECT_NEAR(deltaEItp(std::array<double, 3>{100, 0, 0}, {100, 5, 0}), 36.484114001308166, 1e-9);
    EXPECT_NEAR(deltaEItp(std::array<double, 3>{20, 40, 300}, {22, 40, 290}), 5.1132106398383218, 1e-9);
    EXPECT_EQ(deltaEItp(std::array<double, 3>{20, 40, 300}, {20, 40, 300}), 0.0);
}

// For greys only I differs, and I is the PQ signal: ΔE ITP = 720 · |ΔPQ|,
// over the whole range, and so also in the fast table.
TEST(DeltaEItp, OfGreysIs720TimesThePqDifference) {
    const FastIctcp fast;
    const double pairs[][2] = {{0, 0.005}, {0.1, 0.11}, {100, 101}, {203, 200}, {999, 1000}, {4000, 10000}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(testing::Message() << p[0] << " vs " << p[1]);
        const double expected = 720.0 * std::fabs(pqInverseEotf(p[0]) - pqInverseEotf(p[1]));
        EXPECT_NEAR(deltaEItpOfGreys(p[0], p[1]), expected, 1e-12);
        EXPECT_NEAR(deltaEItp(std::array<double, 3>{p[0], p[0], p[0]}, {p[1], p[1], p[1]}), expected, 1e-9);
        EXPECT_NEAR(deltaEItp(fast.fromBt2020({p[0], p[0], p[0]}), fast.fromBt2020({p[1], p[1], p[1]})), expected,
                    1e-4);
    }
}

// The fast table against the formula over 22 decades, densely: a table
// step or an index off by one shows as an error of whole JNDs.
TEST(FastIctcp, StaysWithinATenThousandthOfAJndOfTheFormula) {
    const FastIctcp fast;
    double worst = 0.0, at = 0.0;
    for (double e = -18.0; e <= 4.0; e += 1.0 / 1024) {
        const double nits = std::pow(10.0, e);
        const double d = 720.0 * std::fabs(fast.pq(nits) - pqInverseEotf(nits));
        if (d > worst) worst = d, at = nits;
    }
    EXPECT_LT(worst, 1e-4) << "at " << at << " cd/m²";
}

struct EetfCase {
    double nits, expected;
};

// A 1000 cd/m² source on a 400 / 0.05 cd/m² display: the knee starts near
// 251 cd/m², 500 gives 376.8, the source white 400.05 (the panel peak plus
// what the black lift leaves there), and above the white nothing changes.
TEST(Bt2390, MatchesTheReferenceOnA400NitDisplay) {
    const Bt2390Eetf eetf = makeBt2390Eetf({1000, 0, 400, 0.05});
    EXPECT_NEAR(bt2390KneeStartNits(eetf), 250.93822671581791, 1e-9);
    const EetfCase cases[] = {{0, 0.05},
                              {0.1, 0.28348904657088996},
                              {10, 10.790406943065234},
                              {100, 100.50881319957953},
                              {251, 251.1685723551612},
                              {300, 293.69535273430588},
                              {500, 376.84980878883658},
                              {800, 399.24834151866496},
                              {1000, 400.0522274707557},
                              {4000, 400.0522274707557}};
    for (const EetfCase& c : cases) EXPECT_NEAR(applyBt2390(eetf, c.nits), c.expected, 1e-9 * c.expected) << c.nits;
}

// Without a black lift the EETF passes everything below the knee unchanged.
TEST(Bt2390, MatchesTheReferenceWithoutBlackLift) {
    const Bt2390Eetf eetf = makeBt2390Eetf({4000, 0, 1000, 0});
    EXPECT_NEAR(bt2390KneeStartNits(eetf), 499.39618574027125, 1e-9);
    const EetfCase cases[] = {
        {100, 100.0}, {600, 590.70963160570963}, {1000, 814.61251568396962}, {2000, 974.93717387322064}, {4000, 1000.0}};
    for (const EetfCase& c : cases) EXPECT_NEAR(applyBt2390(eetf, c.nits), c.expected, 1e-9 * c.expected) << c.nits;
}

// The spline joins the straight part without a step and rises to the peak.
TEST(Bt2390, IsContinuousAndRising) {
    for (const Bt2390Range& range : {Bt2390Range{1000, 0, 400, 0.05}, Bt2390Range{10000, 0, 100, 0},
                                     Bt2390Range{4000, 0, 1000, 0.5}}) {
        const Bt2390Eetf eetf = makeBt2390Eetf(range);
        double previous = -1.0;
        for (int i = 0; i <= 4096; ++i) {
            const double out = applyBt2390(eetf, pqEotf(i / 4096.0 * eetf.whitePq));
            ASSERT_GE(out, previous) << range.sourceWhite << " on " << range.displayPeak << " at step " << i;
            previous = out;
        }
        // At the white: the peak, and what the black lift adds there.
        EXPECT_GE(previous, range.displayPeak);
        EXPECT_LE(previous, range.displayPeak * 1.002);
        const double knee = bt2390KneeStartNits(eetf);
        EXPECT_NEAR(applyBt2390(eetf, knee * (1 + 1e-9)), applyBt2390(eetf, knee * (1 - 1e-9)), 1e-6 * knee);
    }
}

// A display as bright as the source, or brighter, changes nothing; a source
// without range gives its white.
TEST(Bt2390, BrighterDisplayOrNoRangeLeavesTheSignal) {
    for (double peak : {1000.0, 4000.0}) {
        const Bt2390Eetf eetf = makeBt2390Eetf({1000, 0, peak, 0});
        for (double nits : {0.0, 1.0, 500.0, 1000.0})
            EXPECT_NEAR(applyBt2390(eetf, nits), nits, 1e-9 * nits) << nits << " on " << peak;
        EXPECT_NEAR(applyBt2390(eetf, 3000.0), 1000.0, 1e-9);
    }
    const Bt2390Eetf empty = makeBt2390Eetf({0, 0, 400, 0});
    EXPECT_EQ(applyBt2390(empty, 123.0), 0.0);
}

}  // namespace
}  // namespace tonemill::tool
