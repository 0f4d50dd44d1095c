/*
 * Checks the in-place adaptation of a metadata record to a panel's peak luminance through its
 * three visible effects: the bytes of the record, the trace on stdout and the error log. The
 * worked cases hold literal knee points and anchors and feed both the main test and the one that
 * varies the layer peak. Because the call overwrites its argument, the tests keep an untouched
 * copy to build the expected record and trace from. The remaining tests push the anchor and
 * percentile counts past their capacity and compare with a record whose count is in range.
 */
#include "tonemill/meta2meta.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hdr10plus/RecordAdaptation.h"
#include "tests/hdr10plus/fixtures.h"
#include "tests/support/capture.h"

namespace tonemill {
namespace {

const std::string kUnder200 = "Error GuidedOOTF : target peak under 200 nits not supported at this time";

// The record of the worked examples carrying its own curve for the 1000-nit
// targeted display.
_OrvaneHdrDynamicInfo recordWithCurve() {
    _OrvaneHdrDynamicInfo r = test::referenceRecord();
    // Flag 1 is what makes the adaptation use the curve stored below. Knee coordinates are on a
    // 4095 scale, so 1638 is 0.4, and anchors are on a 1023 scale, so 511 is about one half.
    r.tone_mapping_flag = 1;
    r.knee_point_x = 1024;
    r.knee_point_y = 1638;
    r.num_bezier_curve_anchors = 9;
    const uint16_t anchors[9] = {511, 614, 665, 716, 767, 818, 870, 921, 972};
    for (int i = 0; i < 9; ++i) r.bezier_curve_anchors[i] = anchors[i];
    return r;
}

// The format must consume the function name, the number in parentheses and one value, in that
// order; the name is fixed here.
std::string line(const char* format, int number, unsigned value) {
    char text[160];
    snprintf(text, sizeof text, format, "meta2meta", number, value);
    return text;
}

// The 20 lines of one adaptation, from the record before and after.
std::string expectedTrace(const _OrvaneHdrDynamicInfo& before, const _OrvaneHdrDynamicInfo& after) {
    // Three lines show the incoming values and the rest the result, so the caller has to pass a
    // copy made before the call as the first argument.
    std::string text = line("%s(%d)meta knee_pointx : %hu\n", 387, before.knee_point_x) +
                       line("%s(%d)meta knee_pointy : %hu\n", 388, before.knee_point_y) +
                       line("%s(%d)meta tone_mapping_flag : %d\n", 389, before.tone_mapping_flag) +
                       line("%s(%d)after meta knee_pointx : %hu\n", 420, after.knee_point_x) +
                       line("%s(%d)after meta knee_pointy : %hu\n", 421, after.knee_point_y);
    // The trace prints all 15 slots whatever the anchor count is, which gives 3 + 2 + 15 = 20
    // lines. The number after "order" is the anchor count itself.
    for (int slot = 0; slot < 15; ++slot) {
        char text425[160];
        snprintf(text425, sizeof text425, "%s(%d)order : %d after meta bezier_curve_anchors[%d]: %hu\n",
                 "meta2meta", 425, after.num_bezier_curve_anchors, slot, after.bezier_curve_anchors[slot]);
        text += text425;
    }
    return text;
}

struct AdaptCase {
    const char* name;
    _OrvaneHdrDynamicInfo record;
    unsigned panel;
    uint16_t kneeX;
    uint16_t kneeY;
    // The length of this list is also the anchor count expected in the adapted record.
    std::vector<uint16_t> anchors;
    bool logsUnder200;
};

std::vector<AdaptCase> workedCases() {
    _OrvaneHdrDynamicInfo flag0 = test::referenceRecord();
    _OrvaneHdrDynamicInfo flag2 = test::referenceRecord();
    flag2.tone_mapping_flag = 2;
    _OrvaneHdrDynamicInfo without99 = recordWithCurve();
    without99.num_maxrgb_percentiles = 9;  // the 99 % entry stays in the record, unread
    // Flags 0 and 2 share these anchors, since neither value lets the record's own curve take
    // part.
    const std::vector<uint16_t> basis500 = {196, 361, 482, 584, 663, 742, 818, 895, 961};
    // Knee x is knee y times panel over source peak: with a 900-nit source, 522 x 500 / 900 = 290.
    // Under 200 nits the result is a straight line with its knee at 0, and anchor i is (i + 1) /
    // 10 of 1023 cut to an integer, so 511.5 becomes 511 and 920.7 becomes 920. Dropping the 99 %
    // entry changes the source peak, which is why the last case differs from the second flag 1
    // case at the same panel.
    return {
        {"flag 0, panel 500", flag0, 500, 290, 522, basis500, false},
        {"flag 2 is treated like 0", flag2, 500, 290, 522, basis500, false},
        {"flag 1, panel 500", recordWithCurve(), 500, 391, 703,
         {201, 402, 603, 725, 781, 837, 890, 943, 985}, false},
        {"flag 1, panel 150", recordWithCurve(), 150, 0, 0, {102, 204, 306, 409, 511, 613, 716, 818, 920}, true},
        {"flag 1, panel 500, no 99% entry", without99, 500, 76, 614,
         {941, 498, 671, 754, 808, 860, 908, 958, 993}, false},
    };
}

TEST(Meta2meta, WorkedRecordsWithTheirTraces) {
    for (const auto& c : workedCases()) {
        _OrvaneHdrDynamicInfo record = c.record;
        // A new capture per case keeps one case's error from being counted in the next.
        test::LogCapture log;
        const std::string out = test::captureStdout([&] { meta2meta(c.panel, 4000, record); });

        EXPECT_EQ(record.tone_mapping_flag, 1) << c.name;
        EXPECT_EQ(record.knee_point_x, c.kneeX) << c.name;
        EXPECT_EQ(record.knee_point_y, c.kneeY) << c.name;
        EXPECT_EQ(record.num_bezier_curve_anchors, c.anchors.size()) << c.name;
        for (size_t i = 0; i < c.anchors.size(); ++i) EXPECT_EQ(record.bezier_curve_anchors[i], c.anchors[i]) << c.name << " " << i;

        // Everything but the tone-curve fields comes out as it went in.
        _OrvaneHdrDynamicInfo expected = c.record;
        expected.tone_mapping_flag = 1;
        expected.knee_point_x = c.kneeX;
        expected.knee_point_y = c.kneeY;
        expected.num_bezier_curve_anchors = static_cast<uint16_t>(c.anchors.size());
        // Only the slots below the count are replaced; later slots keep their input values, and
        // the byte comparison would reveal a change there.
        for (size_t i = 0; i < c.anchors.size(); ++i) expected.bezier_curve_anchors[i] = c.anchors[i];
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0) << c.name;

        EXPECT_EQ(out, expectedTrace(c.record, record)) << c.name;
        if (c.logsUnder200) {
            ASSERT_EQ(log.lines().size(), 1u) << c.name;
            // Priority 6 is the error level of the Android log.
            EXPECT_EQ(log.lines()[0], (test::LogLine{6, "libtonemill", kUnder200})) << c.name;
        } else {
            EXPECT_TRUE(log.lines().empty()) << c.name;
        }
    }
}

TEST(Meta2meta, TraceOfTheBasisCaseToTheByte) {
    _OrvaneHdrDynamicInfo record = test::referenceRecord();
    // Recognisable values in the slots past the nine anchors show that the trace prints them and
    // the adaptation leaves them alone. The expected text is written out in full, so it does not
    // depend on the formatting helpers above.
    for (int slot = 9; slot < 15; ++slot) record.bezier_curve_anchors[slot] = static_cast<uint16_t>(60000 + slot);
    const std::string out = test::captureStdout([&] { meta2meta(500, 0, record); });
    const std::string expected =
        "meta2meta(387)meta knee_pointx : 0\n"
        "meta2meta(388)meta knee_pointy : 0\n"
        "meta2meta(389)meta tone_mapping_flag : 0\n"
        "meta2meta(420)after meta knee_pointx : 290\n"
        "meta2meta(421)after meta knee_pointy : 522\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[0]: 196\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[1]: 361\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[2]: 482\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[3]: 584\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[4]: 663\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[5]: 742\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[6]: 818\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[7]: 895\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[8]: 961\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[9]: 60009\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[10]: 60010\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[11]: 60011\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[12]: 60012\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[13]: 60013\n"
        "meta2meta(425)order : 9 after meta bezier_curve_anchors[14]: 60014\n";
    EXPECT_EQ(out, expected);
    for (int slot = 9; slot < 15; ++slot) EXPECT_EQ(record.bezier_curve_anchors[slot], 60000 + slot);
}

TEST(Meta2meta, LayerPeakHasNoEffect) {
    test::LogCapture log;
    for (const auto& c : workedCases()) {
        _OrvaneHdrDynamicInfo reference = c.record;
        const std::string referenceTrace = test::captureStdout([&] { meta2meta(c.panel, 0, reference); });
        // The reference run used 0; these values go from 1 up to the largest 32-bit number, and
        // neither the record nor the trace may change.
        for (unsigned layerPeak : {1u, 1000u, 4000u, 4294967295u}) {
            _OrvaneHdrDynamicInfo record = c.record;
            const std::string trace = test::captureStdout([&] { meta2meta(c.panel, layerPeak, record); });
            EXPECT_EQ(std::memcmp(&record, &reference, sizeof record), 0) << c.name << " " << layerPeak;
            EXPECT_EQ(trace, referenceTrace) << c.name << " " << layerPeak;
        }
    }
}

// The internal form writes the same lines after whatever the caller's buffer
// already holds, and leaves them to the caller's flush.
TEST(AdaptRecord, AppendsToTheCallersTrace) {
    _OrvaneHdrDynamicInfo viaExport = recordWithCurve();
    _OrvaneHdrDynamicInfo viaInternal = recordWithCurve();
    const std::string exported = test::captureStdout([&] { meta2meta(500, 0, viaExport); });
    const std::string internal = test::captureStdout([&] {
        // The buffer lives inside the lambda, so it goes out of scope, with no explicit flush,
        // while stdout is still being captured.
        TraceBuffer trace;
        trace.print<"%s(%d)meta : %p\n">("meta2lut_dtm", 401, static_cast<const void*>(nullptr));
        adaptRecord(500, viaInternal, trace);
    });
    char first[80];
    // How %p shows a null pointer depends on the C library, so the expected line is formatted the
    // same way instead of being written as a literal.
    snprintf(first, sizeof first, "%s(%d)meta : %p\n", "meta2lut_dtm", 401, static_cast<const void*>(nullptr));
    EXPECT_EQ(internal, first + exported);
    EXPECT_EQ(std::memcmp(&viaExport, &viaInternal, sizeof viaExport), 0);
}

// A count above the 14 anchors the adaptation holds is adapted as 14 anchors
// (order 15, never order 0 from 65535 + 1 in 16 bits) and written back as 14;
// slot 14 is left as it was.
TEST(Meta2meta, AnchorCountAboveCapacityIsAdaptedAs14) {
    _OrvaneHdrDynamicInfo base = recordWithCurve();
    // The values run from 300 to 860 in steps of 40, so a misplaced anchor or an overwritten slot
    // 14 would show.
    for (int i = 0; i < 15; ++i) base.bezier_curve_anchors[i] = static_cast<uint16_t>(300 + 40 * i);
    base.num_bezier_curve_anchors = 14;
    test::LogCapture log;
    // The panels cover the straight line under 200 nits, one below the curve's 1000-nit target,
    // the target itself and two above it.
    for (unsigned panel : {150u, 500u, 1000u, 2000u, 4000u}) {
        _OrvaneHdrDynamicInfo as14 = base;
        const std::string trace14 = test::captureStdout([&] { meta2meta(panel, 0, as14); });
        EXPECT_EQ(as14.num_bezier_curve_anchors, 14) << panel;
        for (uint16_t count : {15, 65535}) {
            _OrvaneHdrDynamicInfo record = base;
            record.num_bezier_curve_anchors = count;
            const std::string trace = test::captureStdout([&] { meta2meta(panel, 0, record); });
            EXPECT_EQ(std::memcmp(&record, &as14, sizeof record), 0) << panel << " " << count;
            EXPECT_EQ(record.bezier_curve_anchors[14], base.bezier_curve_anchors[14]) << panel << " " << count;
            // Only the incoming values differ in the trace, and those not at all.
            EXPECT_EQ(trace, trace14) << panel << " " << count;
        }
    }
}

// Anchors that the blend with the continued basis curve pushes above 1 are
// stored above 1023, not clamped.
TEST(Meta2meta, AnchorsAboveOneAreStoredUnclamped) {
    _OrvaneHdrDynamicInfo record = recordWithCurve();
    record.num_bezier_curve_anchors = 14;
    // 1023 stands for 1.0, so a stored value above it can only come from the blend.
    for (int i = 0; i < 14; ++i) record.bezier_curve_anchors[i] = 1023;
    test::captureStdout([&] { meta2meta(500, 0, record); });
    EXPECT_EQ(record.num_bezier_curve_anchors, 14);
    // With the 900-nit source peak the record's curve keeps a weight of about
    // 3/7, so slot 13 blends 1.0 with the basis continuation 1.4: about
    // 1.2286 x 1023.
    EXPECT_GT(record.bezier_curve_anchors[13], 1023);
    // 3/7 x 1.0 + 4/7 x 1.4 is about 1.2286, or 1256.9 on the 1023 scale; the tolerance of 1
    // leaves room for the cut to an integer.
    EXPECT_NEAR(record.bezier_curve_anchors[13], 1256, 1);
}

TEST(Meta2meta, PercentileCountAbove15ReadsAll15Entries) {
    _OrvaneHdrDynamicInfo as15 = recordWithCurve();
    // Slots 10 to 14 get 99 % entries with different values, so the slot taken as last decides the
    // source peak and with it the curve.
    for (int i = 10; i < 15; ++i) {
        as15.maxrgb_percentages[i] = 99;
        as15.maxrgb_percentiles[i] = static_cast<uint32_t>(9000 + 1000 * (i - 9));
    }
    as15.maxrgb_percentages[14] = 99;
    as15.maxrgb_percentiles[14] = 20000;  // a 2000-nit source peak from the last entry
    as15.num_maxrgb_percentiles = 15;
    _OrvaneHdrDynamicInfo as255 = as15;
    as255.num_maxrgb_percentiles = 255;
    test::captureStdout([&] {
        meta2meta(500, 0, as15);
        meta2meta(500, 0, as255);
    });
    // The percentile count is an input that the adaptation leaves as it was, so it has to be made
    // equal before the bytes are compared.
    as255.num_maxrgb_percentiles = 15;
    EXPECT_EQ(std::memcmp(&as15, &as255, sizeof as15), 0);
}

}  // namespace
}  // namespace tonemill
