#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tonemill/CurveParameters.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::test {

// Statistics built directly in nits: percentages and values taken pairwise.
inline LuminanceParameters statistics(std::initializer_list<uint32_t> percentages,
                                      std::initializer_list<double> nits, float r = 0, float g = 0,
                                      float b = 0) {
    LuminanceParameters lum{};
    uint32_t i = 0;
    for (uint32_t p : percentages) lum.maxrgb_percentages[i++] = p;
    i = 0;
    for (double v : nits) lum.maxrgb_percentiles[i++] = v;
    lum.num_maxrgb_percentiles = static_cast<uint32_t>(percentages.size());
    lum.maxscl[0] = r;
    lum.maxscl[1] = g;
    lum.maxscl[2] = b;
    return lum;
}

// The frame distribution most worked examples use: p50 = 60 nits and
// p99 = 900 nits, a percentile ratio of about 0.0667.
inline LuminanceParameters referenceStatistics() {
    return statistics({1, 5, 10, 25, 50, 75, 90, 95, 98, 99},
                      {0.5, 2, 5, 20, 60, 120, 300, 500, 700, 900});
}

// A record with the reference statistics in 0.1-nit units, maxscl of 4000,
// 3000 and 2000 nits, a 1000-nit targeted display, and a recognisable
// pattern in every byte nothing interprets.
inline _OrvaneHdrDynamicInfo referenceRecord() {
    _OrvaneHdrDynamicInfo r;
    std::memset(&r, 0, sizeof r);
    for (int i = 0; i < 180; ++i) r.reserved_0[i] = static_cast<uint8_t>(i * 7 + 3);
    r.reserved_310[0] = 0xA5;
    r.reserved_310[1] = 0x5A;
    r.targeted_system_display_maximum_luminance = 1000;
    r.maxscl[0] = 40000;
    r.maxscl[1] = 30000;
    r.maxscl[2] = 20000;
    const uint8_t percentages[10] = {1, 5, 10, 25, 50, 75, 90, 95, 98, 99};
    const uint32_t percentiles[10] = {5, 20, 50, 200, 600, 1200, 3000, 5000, 7000, 9000};
    r.num_maxrgb_percentiles = 10;
    for (int i = 0; i < 10; ++i) {
        r.maxrgb_percentages[i] = percentages[i];
        r.maxrgb_percentiles[i] = percentiles[i];
    }
    return r;
}

// Two curves with the same value in every member (padding aside).
inline bool sameCurve(const CurveParameters& a, const CurveParameters& b) {
    if (a.knee_point_x != b.knee_point_x || a.knee_point_y != b.knee_point_y || a.order != b.order) return false;
    for (int i = 0; i < 14; ++i) {
        if (a.bezier_curve_anchors[i] != b.bezier_curve_anchors[i]) return false;
    }
    return true;
}

}  // namespace tonemill::test
