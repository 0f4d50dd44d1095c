#pragma once

#include <array>
#include <string>
#include <vector>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// One uniform area of the chart, in pixels, with its linear BT.2020 light as
// meant (the picture holds the nearest 16-bit PQ codes).
struct ChartPatch {
    std::string name;  // "grey 203", "red 1000", ...
    int x = 0, y = 0, width = 0, height = 0;
    std::array<double, 3> nits{};  // R, G, B
};

// The built-in HDR test chart, 1280 x 720 on black:
// - a ramp across the top whose PQ signal rises linearly from 0 (left) to 1
//   (10,000 nits, right);
// - a row of grey patches at 0.1, 1, 10, 100, 203, 400, 600, 1000, 2000,
//   4000 and 10,000 nits;
// - three rows of the BT.2020 primaries and secondaries (red, green, blue,
//   cyan, magenta, yellow), their channels at 100, 1000 and 4000 nits.
struct TestChart {
    PqPicture picture;
    std::vector<ChartPatch> patches;
    int rampX = 0, rampY = 0, rampWidth = 0, rampHeight = 0;
};

TestChart makeTestChart();

// The grey levels of the chart, in nits.
const std::vector<double>& chartGreyLevels();

}  // namespace tonemill::tool
