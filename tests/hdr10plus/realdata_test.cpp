#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/sample_records.h"
#include "tonemill/meta2meta.h"

namespace tonemill {
namespace {

// Records of every scene of a metadata file of the test data in the
// repository; a missing or unreadable file fails the test.
std::vector<_OrvaneHdrDynamicInfo> recordsFrom(const char* fileName) {
    const std::string path = std::string(TONEMILL_TEST_DATA_DIR) + "/hdr10plus/" + fileName;
    std::vector<_OrvaneHdrDynamicInfo> records = test::recordsFromMetadataJson(path);
    if (records.empty()) ADD_FAILURE() << "test data missing or empty: " << path;
    return records;
}

// Real frames adapted to a range of panels keep every field outside the tone
// curve, get a curve of the expected size, and a knee point that stays on or
// below the diagonal (knee x is knee y scaled by a panel ratio of at most 1).
TEST(Meta2metaRealData, AdaptedCurvesStayWellFormed) {
    std::vector<_OrvaneHdrDynamicInfo> records = recordsFrom("single-frame-metadata.json");
    const std::vector<_OrvaneHdrDynamicInfo> more = recordsFrom("metadata-dhdr10-opt.json");
    records.insert(records.end(), more.begin(), more.end());
    ASSERT_EQ(records.size(), 31u);
    EXPECT_EQ(records[0].tone_mapping_flag, 1);  // the single frame carries a curve for 400 nits

    test::LogCapture log;
    for (size_t n = 0; n < records.size(); ++n) {
        const _OrvaneHdrDynamicInfo& before = records[n];
        for (unsigned panel : {200u, 300u, 400u, 500u, 1000u, 4000u, 10000u}) {
            _OrvaneHdrDynamicInfo after = before;
            const std::string trace = test::captureStdout([&] { meta2meta(panel, 1000, after); });
            const std::string where = "scene " + std::to_string(n) + " panel " + std::to_string(panel);
            EXPECT_EQ(std::memcmp(&after, &before, 272), 0) << where;
            EXPECT_EQ(std::memcmp(after.reserved_310, before.reserved_310, 2), 0) << where;
            EXPECT_EQ(after.tone_mapping_flag, 1) << where;
            const uint16_t count = before.tone_mapping_flag == 1 ? before.num_bezier_curve_anchors : 9;
            EXPECT_EQ(after.num_bezier_curve_anchors, count) << where;
            for (int i = count; i < 15; ++i) EXPECT_EQ(after.bezier_curve_anchors[i], before.bezier_curve_anchors[i]) << where;
            EXPECT_EQ(test::splitLines(trace).size(), 20u) << where;

            const bool recordCurveKept =
                before.tone_mapping_flag == 1 && panel == before.targeted_system_display_maximum_luminance;
            if (recordCurveKept) {
                // In-range knee and anchor values survive the round trip
                // through double exactly.
                EXPECT_EQ(after.knee_point_x, before.knee_point_x) << where;
                EXPECT_EQ(after.knee_point_y, before.knee_point_y) << where;
                for (int i = 0; i < count; ++i) {
                    EXPECT_EQ(after.bezier_curve_anchors[i], before.bezier_curve_anchors[i]) << where << " " << i;
                }
            } else {
                EXPECT_LE(after.knee_point_x, after.knee_point_y) << where;
                EXPECT_LE(after.knee_point_y, 4095) << where;
                for (int i = 0; i < count; ++i) EXPECT_LE(after.bezier_curve_anchors[i], 1023) << where << " " << i;
            }
        }
    }
    EXPECT_TRUE(log.lines().empty());  // no panel under 200 nits was asked for
}

}  // namespace
}  // namespace tonemill
