/*
 * Builds HDR10+ metadata records in two ways: one copies the scenes of a JSON document, the other
 * fills records from a seeded integer generator. That generator's single state runs through all
 * draws of a call, so adding, removing or reordering a draw changes everything generated after it.
 * Both start from zeroed records, so one without a curve keeps its flag, knee point and anchors at
 * zero.
 */
#include "tests/support/sample_records.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace tonemill::test {

// Keys a scene lacks read as jsoncpp's null value, which converts to 0, and a document without
// SceneInfo gives no records. Malformed JSON makes the stream extraction throw rather than return
// an empty list.
std::vector<_OrvaneHdrDynamicInfo> recordsFromMetadataJson(const std::string& path) {
    std::vector<_OrvaneHdrDynamicInfo> records;
    std::ifstream in(path);
    if (!in) return records;
    Json::Value document;
    in >> document;
    for (const Json::Value& scene : document["SceneInfo"]) {
        _OrvaneHdrDynamicInfo r;
        std::memset(&r, 0, sizeof r);
        // Runs from 255 down to 76, so a shifted or dropped byte shows.
        for (int i = 0; i < 180; ++i) r.reserved_0[i] = static_cast<uint8_t>(255 - i);
        r.reserved_310[0] = 0x11;
        r.reserved_310[1] = 0x22;
        r.targeted_system_display_maximum_luminance = scene["TargetedSystemDisplayMaximumLuminance"].asUInt();
        const Json::Value& lum = scene["LuminanceParameters"];
        for (int c = 0; c < 3; ++c) r.maxscl[c] = lum["MaxScl"][c].asUInt();
        const Json::Value& index = lum["LuminanceDistributions"]["DistributionIndex"];
        const Json::Value& values = lum["LuminanceDistributions"]["DistributionValues"];
        // The count is the list's own size, while the copy below stops at 15 entries: a list of 20
        // announces 20 and fills 15. Where the values list is shorter than the index list, the
        // missing values become 0.
        r.num_maxrgb_percentiles = static_cast<uint8_t>(index.size());
        for (Json::ArrayIndex i = 0; i < index.size() && i < 15; ++i) {
            r.maxrgb_percentages[i] = static_cast<uint8_t>(index[i].asUInt());
            r.maxrgb_percentiles[i] = values[i].asUInt();
        }
        if (scene.isMember("BezierCurveData")) {
            const Json::Value& curve = scene["BezierCurveData"];
            r.tone_mapping_flag = 1;
            r.knee_point_x = static_cast<uint16_t>(curve["KneePointX"].asUInt());
            r.knee_point_y = static_cast<uint16_t>(curve["KneePointY"].asUInt());
            r.num_bezier_curve_anchors = static_cast<uint16_t>(curve["Anchors"].size());
            for (Json::ArrayIndex i = 0; i < curve["Anchors"].size() && i < 15; ++i) {
                r.bezier_curve_anchors[i] = static_cast<uint16_t>(curve["Anchors"][i].asUInt());
            }
        }
        records.push_back(r);
    }
    return records;
}

namespace {

// xorshift32: the same numbers everywhere, unlike the standard distributions.
class Numbers {
public:
    // Zero is replaced because xorshift never leaves a zero state; from any other start it never
    // reaches one.
    explicit Numbers(uint32_t seed) : mState(seed != 0 ? seed : 0x9e3779b9u) {}
    uint32_t next() {
        mState ^= mState << 13;
        mState ^= mState >> 17;
        mState ^= mState << 5;
        return mState;
    }
    // Uniform in lo..hi (inclusive), up to a negligible bias.
    uint32_t in(uint32_t lo, uint32_t hi) { return lo + next() % (hi - lo + 1); }

private:
    uint32_t mState;
};

}  // namespace

std::vector<_OrvaneHdrDynamicInfo> syntheticRecords(size_t count, uint32_t seed) {
    static const uint8_t kPercentages[10] = {1, 5, 10, 25, 50, 75, 90, 95, 98, 99};
    static const uint32_t kTargets[6] = {400, 500, 600, 1000, 1500, 4000};
    Numbers numbers(seed);
    std::vector<_OrvaneHdrDynamicInfo> records;
    records.reserve(count);
    for (size_t n = 0; n < count; ++n) {
        _OrvaneHdrDynamicInfo r;
        std::memset(&r, 0, sizeof r);
        // Statistics in 0.1 nit: a peak, the channel maxima below it, and
        // percentiles rising from near black to near the peak.
        const uint32_t peak = numbers.in(4000, 100000);
        r.maxscl[0] = peak;
        // Whole hundredths of the peak times at most 100 cannot exceed the peak: 4050 gives at
        // most 4000.
        r.maxscl[1] = peak / 100 * numbers.in(30, 100);
        r.maxscl[2] = peak / 100 * numbers.in(20, 100);
        r.num_maxrgb_percentiles = 10;
        uint32_t value = numbers.in(1, 50);
        for (int i = 0; i < 10; ++i) {
            r.maxrgb_percentages[i] = kPercentages[i];
            r.maxrgb_percentiles[i] = std::min(value, peak);
            // Grows by 20 to 150 percent plus 1 to 200. Below 100 the division gives 0, and the
            // second term alone keeps the values rising. Once value passes the peak, the min above
            // holds the remaining percentiles there.
            value += value / 100 * numbers.in(20, 150) + numbers.in(1, 200);
        }
        r.targeted_system_display_maximum_luminance = kTargets[numbers.in(0, 5)];
        if (numbers.in(0, 1) == 1) {
            r.tone_mapping_flag = 1;
            r.knee_point_x = static_cast<uint16_t>(numbers.in(0, 2000));
            r.knee_point_y = static_cast<uint16_t>(std::min<uint32_t>(r.knee_point_x + numbers.in(0, 1500), 4095));
            // A concave curve, as graders make them: anchor i near
            // 1 - (1 - (i + 1) / (n + 1))^g for g of 1 to 3, in integer
            // arithmetic (per mille), rising and at most 1023.
            const uint32_t anchors = numbers.in(0, 20) == 0 ? 15 : numbers.in(1, 14);
            r.num_bezier_curve_anchors = static_cast<uint16_t>(anchors);
            const uint32_t g = numbers.in(1, 3);
            uint32_t previous = 0;
            for (uint32_t i = 0; i < anchors; ++i) {
                uint64_t rest = 1000;  // (1 - (i + 1) / (n + 1))^g in per mille
                // Each step truncates. With 9 anchors and g = 2, the first anchor takes rest from
                // 1000 to 900 to 810, giving 190 * 1023 / 1000 = 194 plus 0 to 20.
                for (uint32_t k = 0; k < g; ++k) rest = rest * (anchors - i) / (anchors + 1);
                uint32_t anchor = static_cast<uint32_t>((1000 - rest) * 1023 / 1000) + numbers.in(0, 20);
                // The random addition can put an anchor below its predecessor or above 1023.
                // Clamping keeps the order, with equal neighbours possible, and previous stays at
                // most 1023, as std::clamp needs of its lower bound.
                anchor = std::clamp<uint32_t>(anchor, previous, 1023);
                r.bezier_curve_anchors[i] = static_cast<uint16_t>(anchor);
                previous = anchor;
            }
        }
        records.push_back(r);
    }
    return records;
}

}  // namespace tonemill::test
