#include "tonemill/LuminanceParameters.h"

#include <algorithm>
#include <cmath>

#include "base/units.h"
#include "hdr10plus/FloatCompare.h"

namespace {

// Entries a caller-built structure may validly hold: its count, limited to
// the array size so that no reader walks past the arrays.
uint32_t validEntries(const LuminanceParameters& lum) {
    return std::min(lum.num_maxrgb_percentiles, tonemill::kMaxPercentileEntries);
}

}  // namespace

float getSourceMaxLuminance(LuminanceParameters& lum) {
    // std::fmax on purpose: a NaN first component yields 0 rather than NaN.
    float peak = std::fmax(lum.maxscl[0], 0.0f);
    if (peak < lum.maxscl[1]) peak = lum.maxscl[1];
    if (peak < lum.maxscl[2]) peak = lum.maxscl[2];

    // A 99 % entry at the end of the distribution may only lower the peak.
    const uint32_t count = validEntries(lum);
    if (count != 0 && lum.maxrgb_percentages[count - 1] == 99) {
        const double p99 = lum.maxrgb_percentiles[count - 1];
        if (!(p99 > static_cast<double>(peak))) peak = static_cast<float>(p99);
    }
    return peak;
}

namespace {

// Two distribution entries (percentage, nits) around a wanted percentage;
// -1 everywhere until one is found.
struct Bracket {
    float lowerPercentage = -1.0f;
    float lowerValue = -1.0f;
    float upperPercentage = -1.0f;
    float upperValue = -1.0f;

    // Single precision, product before quotient; the denominator is at least
    // one percentage point (NaN propagating). An empty bracket yields -1.
    float interpolate(float percentage) const {
        return lowerValue + (percentage - lowerPercentage) * (upperValue - lowerValue) /
                                tonemill::ieeeMax(upperPercentage - lowerPercentage, 1.0f);
    }
};

}  // namespace

void getPercentile_50_99(LuminanceParameters& lum, float& p50, float& p99) {
    p50 = -1.0f;
    p99 = -1.0f;
    Bracket around50;
    Bracket around99;

    // The count is read as a signed 32-bit number, as the entries were
    // always walked with a signed index.
    const int32_t count = static_cast<int32_t>(lum.num_maxrgb_percentiles);
    const int32_t entries = std::min(count, static_cast<int32_t>(tonemill::kMaxPercentileEntries));
    int32_t previousPercentage = 0;
    float previousValue = 0.0f;
    for (int32_t i = 0; i < entries; ++i) {
        const int32_t percentage = static_cast<int32_t>(lum.maxrgb_percentages[i]);
        const float value = static_cast<float>(lum.maxrgb_percentiles[i]);
        if (percentage == 50) {
            p50 = value;
        } else {
            if (previousPercentage <= 49 && percentage >= 51 && p50 == -1.0f) {
                around50 = {static_cast<float>(previousPercentage), previousValue,
                            static_cast<float>(percentage), value};
            }
            if (percentage == 99) {
                p99 = value;
            } else if (previousPercentage <= 98 && percentage >= 100 && p99 == -1.0f) {
                around99 = {static_cast<float>(previousPercentage), previousValue,
                            static_cast<float>(percentage), value};
            }
        }
        previousPercentage = percentage;
        previousValue = value;
    }

    if (p50 == -1.0f) p50 = around50.interpolate(50.0f);
    // The upper target is 99.95 % (99.949997 in single precision), not 99.
    if (p99 == -1.0f) p99 = around99.interpolate(99.95f);
}

float rampWeight(float y0, float y1, float x0, float x1, float x) {
    if (x0 == x1) return x < x0 ? y0 : y1;
    if (x <= x0) return y0;
    if (x >= x1) return y1;
    // Slope first, then the product, then the sum: callers rely on these bits.
    const float slope = (y1 - y0) / (x1 - x0);
    const float offset = slope * (x - x0);
    return offset + y0;
}
