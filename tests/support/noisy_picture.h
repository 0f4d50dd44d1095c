#pragma once

// A PQ picture like a graded film with grain, shared by the rendering tests
// and benchmarks: a smooth pattern up to about 1000 nits (PQ code 49,000)
// with independent noise of up to ±2000 codes on each channel, so that
// neighbouring pixels read far-apart entries of any per-code table. Header
// only: tonemill_test_support does not link the tool libraries.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "tools/commands/Pcg32.h"
#include "tools/common/Picture.h"

namespace tonemill::test {

inline tool::PqPicture noisyPqPicture(int width, int height, uint64_t seed = 1) {
    tool::PqPicture picture;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(size_t(width) * size_t(height) * 3);
    tool::Pcg32 random(seed, 7);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double across = double(x) / std::max(1, width - 1), down = double(y) / std::max(1, height - 1);
            const double base[3] = {49000.0 * across, 49000.0 * (0.5 + 0.5 * std::sin(9.0 * across + 5.0 * down)),
                                    49000.0 * down};
            uint16_t* pixel = &picture.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            for (int c = 0; c < 3; ++c) {
                const double noise = double(random.uniform(0, 4000)) - 2000.0;
                pixel[c] = uint16_t(std::clamp(base[c] + noise, 0.0, 65535.0));
            }
        }
    }
    // A black pixel and one at the top of PQ: the renderings' special cases.
    if (width * height >= 2) {
        std::fill_n(&picture.rgb[0], 3, uint16_t(0));
        std::fill_n(&picture.rgb[3], 3, uint16_t(65535));
    }
    return picture;
}

}  // namespace tonemill::test
