#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/analysis/FrameRows.h"

namespace tonemill::tool {

// Cuts are found from the rows alone, from two distances between
// consecutive frames, each the share of the picture (0 to 1) that moved to
// another bin of a 64-bin histogram of maxRGB: the sum of the bins' absolute
// differences over twice the pixels.
// - The cut distance: bins of equal PQ steps (1/64). A highlight moving
//   inside a shot keeps its pixels in their bins; a fade or a flash moves
//   them all.
// - The shape distance: bins of quarter stops around the median maxRGB of
//   the pixels that are not black, and one bin for black (see
//   FrameMeasurement::shapeHistogram). A gain on the whole picture (a fade, a
//   flash, an exposure change) leaves it as it is; another picture does not.
// A frame's change is the smaller of the two. Frame f starts a scene when
// - its change is above the threshold, and
// - more than kSceneContrast times the largest change of the (at most)
//   kSceneLookBack frames before it since the scene started: a cut stands
//   out of the shot's own motion, and
// - more than kSceneContrast times the smaller change of the kSceneLookAhead
//   frames after it: a cut is one step, a dissolve a run of them,
// where a frame's change counts as 0 when neither it nor the frame before
// has an average maxRGB of kSceneDarkAverage: between two darker pictures (a
// fade's last frames, black) the picture's shape is noise, and their
// metadata hardly matters.
// The first frame always starts one.
constexpr double kDefaultSceneThreshold = 0.1;
constexpr double kSceneContrast = 2.0;
constexpr size_t kSceneLookBack = 6;
constexpr size_t kSceneLookAhead = 2;
constexpr uint32_t kSceneDarkAverage = 10;  // 0.1 cd/m2: 1 cd/m2

// The distances of a row from the previous frame, 0 to 1 (0 for frame 0).
double cutDistance(const FrameRow& row);
double shapeDistance(const FrameRow& row);
// The frame's change, the smaller of the two.
double sceneChange(const FrameRow& row);

// Per row, whether a scene starts there (the rule above, `threshold` its
// first condition): the first row always does.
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
