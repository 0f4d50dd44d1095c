#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/analysis/FrameRows.h"

namespace tonemill::tool {

// Cuts are found from the rows alone. The distance between two consecutive
// frames is the share of the picture whose maxRGB moved to another of the
// histogram's 64 equal PQ steps: the sum of the bins' absolute differences
// over twice the pixels, 0 (the same histogram) to 1 (no bin in common). A
// frame starts a scene when its distance from the previous frame is above
// the threshold. A highlight moving inside a shot keeps its pixels in their
// bins and stays near 0; a fade moves the picture a step at a time.
constexpr double kDefaultSceneThreshold = 0.3;

// The distance of a row from the previous frame, 0 to 1 (0 for frame 0).
double cutDistance(const FrameRow& row);

// Per row, whether a scene starts there: the first row always does.
std::vector<bool> findSceneStarts(const std::vector<FrameRow>& rows, double threshold);

// The statistics of one entry of the generated metadata, in the units and
// slots of FrameMeasurement (0.1 cd/m2; slot 10 a percent).
struct GeneratedStatistics {
    std::array<uint32_t, 3> maxScl{};
    uint32_t averageMaxRgb = 0;
    std::array<uint32_t, 9> distribution{};
    bool operator==(const GeneratedStatistics&) const = default;
};

// A scene's statistics from its frames' measurements: MaxScl the largest per
// channel; slots 5 (the 99.99th percentile of Y) and 99 (the 99.98th of
// maxRGB) the largest, so no highlight of the scene is above them; AverageRGB
// and the other slots the mean, rounded to the nearest unit (halves up).
GeneratedStatistics aggregateScene(const FrameRow* first, size_t count);
// One frame's own measurement.
GeneratedStatistics frameStatistics(const FrameRow& row);

}  // namespace tonemill::tool
