#include "tools/analysis/Scenes.h"

#include <algorithm>

namespace tonemill::tool {

namespace {

// Slots of FrameMeasurement::kDistributionIndex that take the scene's largest value.
constexpr size_t kSlot5 = 1;
constexpr size_t kSlot99 = 8;

}  // namespace

namespace {

double shareOfPixels(uint64_t difference, uint64_t pixels) {
    if (pixels == 0) return difference > 0 ? 1.0 : 0.0;
    return double(difference) / (2.0 * double(pixels));
}

}  // namespace

double cutDistance(const FrameRow& row) { return shareOfPixels(row.cutDifference, row.pixels); }

double shapeDistance(const FrameRow& row) { return shareOfPixels(row.shapeDifference, row.pixels); }

double sceneChange(const FrameRow& row) { return std::min(cutDistance(row), shapeDistance(row)); }

std::vector<bool> findSceneStarts(const std::vector<FrameRow>& rows, double threshold) {
    // Between two dark pictures nothing counts as a change, not even as a shot's own.
    std::vector<double> change(rows.size(), 0.0);
    for (size_t f = 1; f < rows.size(); ++f)
        if (std::max(rows[f - 1].averageMaxRgb, rows[f].averageMaxRgb) >= kSceneDarkAverage)
            change[f] = sceneChange(rows[f]);
    std::vector<bool> starts(rows.size(), false);
    size_t sceneStart = 0;
    if (!rows.empty()) starts[0] = true;
    for (size_t f = 1; f < rows.size(); ++f) {
        if (!(change[f] > threshold)) continue;
        // The shot's own changes before f (since its scene started) and the smaller after it.
        const size_t backFrom = std::max(sceneStart + 1, f > kSceneLookBack ? f - kSceneLookBack : 0);
        const auto at = [&](size_t i) { return change.begin() + std::ptrdiff_t(i); };
        const double before = backFrom < f ? *std::max_element(at(backFrom), at(f)) : 0.0;
        const size_t aheadEnd = std::min(rows.size(), f + 1 + kSceneLookAhead);
        const double after = f + 1 < aheadEnd ? *std::min_element(at(f + 1), at(aheadEnd)) : 0.0;
        if (change[f] > kSceneContrast * before && change[f] > kSceneContrast * after) {
            starts[f] = true;
            sceneStart = f;
        }
    }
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
