/*
 * Turns the integer fields of a metadata record into the floating-point values the tone-curve code
 * works with. Both functions only read the record, limit its count before indexing, and return
 * zero-initialised structures, so slots past the count stay zero.
 */
#include "hdr10plus/RecordConversion.h"

#include <algorithm>
#include <cstdint>

#include "base/units.h"

namespace tonemill {

LuminanceParameters luminanceParametersFrom(const _OrvaneHdrDynamicInfo& record) {
    LuminanceParameters lum{};
    for (int c = 0; c < 3; ++c) {
        lum.maxscl[c] = static_cast<float>(static_cast<double>(record.maxscl[c]) / 10.0);
    }
    const uint32_t count = std::min<uint32_t>(record.num_maxrgb_percentiles, kMaxPercentileEntries);
    lum.num_maxrgb_percentiles = count;
    for (uint32_t i = 0; i < count; ++i) {
        lum.maxrgb_percentages[i] = record.maxrgb_percentages[i];
        lum.maxrgb_percentiles[i] = static_cast<double>(record.maxrgb_percentiles[i]) / 10.0;
    }
    return lum;
}

CurveParameters curveParametersFrom(const _OrvaneHdrDynamicInfo& record) {
    CurveParameters curve{};
    curve.knee_point_x = static_cast<double>(record.knee_point_x) / kKneeScale;
    curve.knee_point_y = static_cast<double>(record.knee_point_y) / kKneeScale;
    // A count of 20 becomes 14, giving order 15 and filling slots 0 to 13; a count of 0 gives
    // order 1 and the loop copies nothing.
    const uint16_t anchorCount = std::min(record.num_bezier_curve_anchors, kMaxAnchors);
    curve.order = static_cast<uint32_t>(anchorCount) + 1u;
    for (uint32_t i = 0; i + 1 < curve.order; ++i) {
        curve.bezier_curve_anchors[i] = static_cast<double>(record.bezier_curve_anchors[i]) / kAnchorScale;
    }
    return curve;
}

}  // namespace tonemill
