// How far the 33-point tone-mapping table strays from the curve it stands
// for, over many records: synthetic grades and the scenes of the real samples,
// each adapted to a range of panels. The reference is the adapted record's
// curve evaluated in double precision; the table is read as the tool's curve
// analysis reads it: the output/input ratio interpolated linearly between
// knee points and multiplied by the input. The deviation is in normalised output units
// (0..1 of the panel's range), sampled densely within every segment.
//
// The bounds are what the code reaches today, rounded up a little, one per
// kind of adapted curve: a change of the evaluation, the adaptation or the
// knee-point choice that makes the table worse shows here.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/units.h"
#include "hdr10plus/RecordAdaptation.h"
#include "tests/support/capture.h"
#include "tests/support/sample_records.h"
#include "tonemill/meta2lut.h"
#include "tools/common/ToneCurve.h"

namespace tonemill {
namespace {

const unsigned kPanels[] = {200, 300, 500, 1000, 2000, 4000};

struct Worst {
    double deviation = 0.0;
    std::string where;
};

// What kind of curve an adapted record holds. The table's knee points are
// chosen for curves that rise smoothly; two kinds of adapted curve do not:
// - a curve whose first anchor (P1, which the adaptation sets from its own
//   tuning) lies above a later anchor: low orders re-targeted to a much
//   smaller panel bulge early and flatten;
// - a record announcing 15 anchors is adapted with its basis curve continued
//   beyond the ninth anchor with values above 1 (stored above 1023), a curve
//   that overshoots full scale.
enum class CurveKind { kRising, kBulging, kOvershooting };

CurveKind kindOf(const _OrvaneHdrDynamicInfo& adapted) {
    const unsigned count = std::min<unsigned>(adapted.num_bezier_curve_anchors, kMaxAnchors);
    bool rising = true;
    for (unsigned i = 0; i < count; ++i) {
        if (adapted.bezier_curve_anchors[i] > 1023) return CurveKind::kOvershooting;
        if (i > 0 && adapted.bezier_curve_anchors[i] < adapted.bezier_curve_anchors[i - 1]) rising = false;
    }
    return rising ? CurveKind::kRising : CurveKind::kBulging;
}

struct Sweep {
    Worst rising;
    Worst bulging;
    Worst overshooting;
    Worst& of(CurveKind kind) {
        return kind == CurveKind::kRising ? rising : kind == CurveKind::kBulging ? bulging : overshooting;
    }
};

// The largest deviations over every record on every panel.
Sweep largestDeviation(const std::vector<_OrvaneHdrDynamicInfo>& records) {
    Sweep sweep;
    test::QuietStdout quiet;  // meta2lut_dtm prints its trace lines
    for (size_t n = 0; n < records.size(); ++n) {
        for (unsigned panel : kPanels) {
            _OrvaneHdrDynamicInfo record = records[n];
            uint32_t x[kTonePoints];
            uint32_t y[kTonePoints];
            meta2lut_dtm(panel, 1000, &record, x, y, kTonePoints);

            // The curve the table was made from: the record as meta2lut_dtm
            // adapts it.
            _OrvaneHdrDynamicInfo adapted = records[n];
            adaptToneCurve(panel, adapted);
            const tool::Deviation d =
                tool::tableDeviation(tool::toneCurveOf(adapted), tool::decodeToneTable(x, y, kTonePoints));
            Worst& worst = sweep.of(kindOf(adapted));
            if (d.largest > worst.deviation) {
                worst.deviation = d.largest;
                worst.where = "record " + std::to_string(n) + ", panel " + std::to_string(panel) +
                              ", input " + std::to_string(d.atInput);
            }
        }
    }
    return sweep;
}

std::vector<_OrvaneHdrDynamicInfo> realRecords() {
    std::vector<_OrvaneHdrDynamicInfo> records;
    for (const char* name : {"single-frame-metadata.json", "metadata-dhdr10-opt.json"}) {
        const std::string path = std::string(TONEMILL_TEST_DATA_DIR) + "/hdr10plus/" + name;
        const std::vector<_OrvaneHdrDynamicInfo> file = test::recordsFromMetadataJson(path);
        EXPECT_FALSE(file.empty()) << "test data missing or empty: " << path;
        records.insert(records.end(), file.begin(), file.end());
    }
    return records;
}

// Largest deviations measured (normalised output), and the bounds, a little
// above them:
//   synthetic, rising curves        0.0691349  (steep knee, curve flat at the top)
//   synthetic, bulging curves       0.1207662
//   synthetic, overshooting curves  0.2014697
//   real scenes (all rising)        0.0054485
struct KindBound {
    CurveKind kind;
    const char* name;
    double bound;
};
const KindBound kSyntheticBounds[] = {
    {CurveKind::kRising, "rising", 0.0695},
    {CurveKind::kBulging, "bulging", 0.121},
    {CurveKind::kOvershooting, "overshooting", 0.202},
};
constexpr double kRealScenesBound = 0.00546;

TEST(ToneTableDeviation, SyntheticGradesStayWithinTheBounds) {
    test::LogCapture log;
    Sweep sweep = largestDeviation(test::syntheticRecords(2000, 20261217));
    for (const KindBound& k : kSyntheticBounds) {
        const Worst& worst = sweep.of(k.kind);
        EXPECT_GT(worst.deviation, 0.0) << "the sweep holds " << k.name << " curves";
        EXPECT_LE(worst.deviation, k.bound) << k.name << ": " << worst.where;
    }
}

TEST(ToneTableDeviation, RealScenesStayWithinTheBound) {
    test::LogCapture log;
    const std::vector<_OrvaneHdrDynamicInfo> records = realRecords();
    ASSERT_EQ(records.size(), 31u);
    Sweep sweep = largestDeviation(records);
    EXPECT_LE(sweep.rising.deviation, kRealScenesBound) << sweep.rising.where;
    EXPECT_EQ(sweep.bulging.deviation, 0.0) << sweep.bulging.where;
    EXPECT_EQ(sweep.overshooting.deviation, 0.0) << sweep.overshooting.where;
}

}  // namespace
}  // namespace tonemill
