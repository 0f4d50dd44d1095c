/*
 * Turns rows into scene starts and into the statistics of one frame or one scene. cutDistance
 * scales a row's stored difference to a share of the picture, and findSceneStarts compares that
 * share with the threshold, so no frame needs measuring again.
 */
#include "tools/analysis/Scenes.h"

#include <algorithm>

namespace tonemill::tool {

namespace {

// Slots of FrameMeasurement::kDistributionIndex that take the scene's largest value.
constexpr size_t kSlot5 = 1;
constexpr size_t kSlot99 = 8;

}  // namespace

double cutDistance(const FrameRow& row) {
    // Avoids dividing by zero for an empty picture.
    if (row.pixels == 0) return row.cutDifference > 0 ? 1.0 : 0.0;
    return double(row.cutDifference) / (2.0 * double(row.pixels));
}

std::vector<bool> findSceneStarts(const std::vector<FrameRow>& rows, double threshold) {
    std::vector<bool> starts(rows.size(), false);
    for (size_t f = 0; f < rows.size(); ++f) starts[f] = f == 0 || cutDistance(rows[f]) > threshold;
    return starts;
}

GeneratedStatistics frameStatistics(const FrameRow& row) {
    GeneratedStatistics s;
    s.maxScl = row.maxScl;
    s.averageMaxRgb = row.averageMaxRgb;
    s.distribution = row.distribution;
    return s;
}

// `first` points at `count` consecutive rows. With a count of 0 nothing is read and all statistics
// are 0.
GeneratedStatistics aggregateScene(const FrameRow* first, size_t count) {
    GeneratedStatistics s;
    uint64_t averageSum = 0;
    std::array<uint64_t, 9> slotSums{};
    for (size_t i = 0; i < count; ++i) {
        const FrameRow& r = first[i];
        for (size_t c = 0; c < 3; ++c) s.maxScl[c] = std::max(s.maxScl[c], r.maxScl[c]);
        averageSum += r.averageMaxRgb;
        for (size_t k = 0; k < 9; ++k) {
            slotSums[k] += r.distribution[k];
            if (k == kSlot5 || k == kSlot99) s.distribution[k] = std::max(s.distribution[k], r.distribution[k]);
        }
    }
    const uint64_t n = std::max<uint64_t>(count, 1);
    // Adding half the divisor rounds to nearest: a sum of 7 over 2 frames gives (7 + 1) / 2 = 4.
    // The sums are 64-bit so that long scenes do not overflow.
    auto mean = [&](uint64_t sum) { return uint32_t((sum + n / 2) / n); };
    s.averageMaxRgb = mean(averageSum);
    for (size_t k = 0; k < 9; ++k)
        if (k != kSlot5 && k != kSlot99) s.distribution[k] = mean(slotSums[k]);
    return s;
}

}  // namespace tonemill::tool
