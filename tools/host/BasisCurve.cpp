/*
 * Runs the library's basis curve maker on one record's statistics and returns the result in
 * payload integers. The record's values go into a LuminanceParameters, from which first the source
 * peak and then the curve are derived, so it must be filled before either call.
 */
#include "tools/host/BasisCurve.h"

#include <algorithm>

#include "base/numeric.h"
#include "base/units.h"
#include "tonemill/BasisOOTF.h"
#include "tonemill/CurveParameters.h"
#include "tonemill/LuminanceParameters.h"

namespace tonemill::tool {

BasisCurve basisCurveFor(const _OrvaneHdrDynamicInfo& record, unsigned targetNits) {
    // The statistics as the library reads them from its record: nits.
    LuminanceParameters lum{};
    // The record counts in tenths of a nit: 10000 becomes 1000.0.
    for (int c = 0; c < 3; ++c) lum.maxscl[c] = static_cast<float>(static_cast<double>(record.maxscl[c]) / 10.0);
    lum.num_maxrgb_percentiles = std::min<uint32_t>(record.num_maxrgb_percentiles, kMaxPercentileEntries);
    for (uint32_t i = 0; i < lum.num_maxrgb_percentiles; ++i) {
        lum.maxrgb_percentages[i] = record.maxrgb_percentages[i];
        lum.maxrgb_percentiles[i] = static_cast<double>(record.maxrgb_percentiles[i]) / 10.0;
    }
    const float sourcePeak = getSourceMaxLuminance(lum);
    CurveParameters out{};
    BasisOOTF(lum, static_cast<float>(targetNits), sourcePeak, out);

    BasisCurve curve;
    // The cap comes after the conversion, so an anchor that scales to 1030 is stored as 1023.
    auto field = [](double value, double scale, uint16_t largest) {
        return std::min(toUint16Bits(value * scale), largest);
    };
    curve.kneePointX = field(out.knee_point_x, kKneeScale, 4095);
    curve.kneePointY = field(out.knee_point_y, kKneeScale, 4095);
    const uint32_t anchors = std::min<uint32_t>(out.order - 1u, kMaxAnchors);
    for (uint32_t i = 0; i < anchors; ++i) curve.anchors.push_back(field(out.bezier_curve_anchors[i], kAnchorScale, 1023));
    return curve;
}

}  // namespace tonemill::tool
