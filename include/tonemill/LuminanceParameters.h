#pragma once

#include <cstdint>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tonemill/export.h"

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
