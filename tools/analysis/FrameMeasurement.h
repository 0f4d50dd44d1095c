#pragma once

#include <array>
#include <cstdint>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// The luminance statistics of one picture over the whole picture (window 0),
// in the units and slots of the HDR10+ JSON layout. Light values are in
// 0.1 cd/m2, integers 0 to 100000 (10,000 cd/m2).
struct FrameMeasurement {
    // The percentages of the JSON layout's DistributionIndex, in slot order.
    static constexpr std::array<uint8_t, 9> kDistributionIndex{1, 5, 10, 25, 50, 75, 90, 95, 99};
    // The cut detector's view of a picture: how many pixels fall in each of
    // these equal steps of the PQ signal of maxRGB.
    static constexpr int kHistogramBins = 64;

    std::array<uint32_t, 3> maxScl{};  // the largest linear R, G, B
    uint32_t averageMaxRgb = 0;        // the mean of linear maxRGB = max(R, G, B)
    // Per slot of kDistributionIndex: slots 1, 25, 50, 75, 90, 95 hold that
    // percentile of linear maxRGB; slot 99 the 99.98th percentile of maxRGB;
    // slot 5 the 99.99th percentile of luminance Y = 0.2627 R + 0.6780 G +
    // 0.0593 B; slot 10 the share of pixels with Y at most 100 cd/m2 as an
    // integer percent 0 to 100. So the list is not monotonic.
    std::array<uint32_t, 9> distribution{};
    std::array<uint32_t, kHistogramBins> maxRgbHistogram{};
    uint64_t pixels = 0;
};

}  // namespace tonemill::tool
