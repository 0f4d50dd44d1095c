#pragma once

#include <cmath>
#include <cstdint>

#include "base/export.h"
#include "hdr10plus/OrvaneHdrDynamicInfo.h"

// A frame's luminance statistics in nits.
struct LuminanceParameters {
    uint32_t maxrgb_percentages[15];
    double maxrgb_percentiles[15];  // nits
    float maxscl[3];                // nits
    uint32_t num_maxrgb_percentiles;
};

// The frame's source peak in nits (single precision).
TONEMILL_EXPORT float getSourceMaxLuminance(LuminanceParameters& lum);

// The maxRGB luminance at the 50th and the 99.95th percentile in nits, exact
// entries first, else interpolated; -1.0 for a value that cannot be found.
TONEMILL_EXPORT void getPercentile_50_99(LuminanceParameters& lum, float& p50, float& p99);

// The clamped linear ramp from (x0, y0) to (x1, y1), in single precision.
TONEMILL_EXPORT float rampWeight(float y0, float y1, float x0, float x1, float x);

namespace tonemill {

// The statistics of a record: 0.1-nit values divided by 10 in double; a count
// above the 15 array slots is read as 15.
LuminanceParameters luminanceParametersFrom(const _OrvaneHdrDynamicInfo& record);

// Number of distribution entries the arrays actually hold.
constexpr uint32_t kMaxPercentileEntries = 15;

// The comparison forms the tone-curve arithmetic is defined with.
//
// ieeeMin/ieeeMax: the IEEE 754 minimum and maximum, which propagate a NaN
// operand (unlike std::fmin/fmax, which drop it) and order -0 below +0.
template <class T>
constexpr T ieeeMin(T a, T b) {
    if (a != a || b != b) return a + b;
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

template <class T>
constexpr T ieeeMax(T a, T b) {
    if (a != a || b != b) return a + b;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// "The smaller of a and b": b only when b < a, so a NaN `a` is kept.
template <class T>
constexpr T smallerOf(T a, T b) {
    return b < a ? b : a;
}

// Limits a value to [0, 1] with the NaN-propagating IEEE operations.
template <class T>
constexpr T clampUnit(T value) {
    return ieeeMax(ieeeMin(value, T(1)), T(0));
}

}  // namespace tonemill
