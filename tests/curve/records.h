#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/units.h"
#include "curve/curveData.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::test {

// An all-zero record carrying the tone curve (knee point and anchors); the
// anchor count is the number of anchors given unless stated.
inline _OrvaneHdrDynamicInfo toneCurveRecord(uint16_t kneeX, uint16_t kneeY,
                                             const std::vector<uint16_t>& anchors,
                                             int anchorCount = -1) {
    _OrvaneHdrDynamicInfo record;
    std::memset(&record, 0, sizeof record);
    record.knee_point_x = kneeX;
    record.knee_point_y = kneeY;
    uint16_t slot = 0;
    for (uint16_t anchor : anchors) record.bezier_curve_anchors[slot++] = anchor;
    record.num_bezier_curve_anchors =
        anchorCount < 0 ? slot : static_cast<uint16_t>(anchorCount);
    return record;
}

// An all-zero record with only the per-component maxima (0.1 nit).
inline _OrvaneHdrDynamicInfo maxsclRecord(uint32_t red, uint32_t green, uint32_t blue) {
    _OrvaneHdrDynamicInfo record;
    std::memset(&record, 0, sizeof record);
    record.maxscl[0] = red;
    record.maxscl[1] = green;
    record.maxscl[2] = blue;
    return record;
}

// The tone-curve source as the dynamic conversion builds it.
inline OETFCurveData toneCurve(const _OrvaneHdrDynamicInfo& record) {
    OETFCurveData curve{};
    curve.mMeta = record;
    curve.mRange = kToneCurveRange;
    curve.mLuminance = 0;
    return curve;
}

inline EOTFCurveData pqCurve(const _OrvaneHdrDynamicInfo& record, uint32_t luminance) {
    EOTFCurveData curve{};
    curve.mMeta = record;
    curve.mRange = 1024;
    curve.mLuminance = luminance;
    return curve;
}

}  // namespace tonemill::test
