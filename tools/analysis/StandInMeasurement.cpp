/*
 * Measures one picture in a single pass over its pixels and derives the statistics from what that
 * pass gathered. Counts per 16-bit code give the maxRGB percentiles without sorting; luminance
 * mixes three channels, so it is kept per pixel and partly sorted at the end.
 */
#include "tools/analysis/StandInMeasurement.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

FrameMeasurement measureFrame(const PqPicture& picture) {
    // Light level of each possible code, computed on the first call and shared by later ones.
    static const std::vector<double> nits = [] {
        std::vector<double> t(65536);
        for (size_t c = 0; c < t.size(); ++c) t[c] = pqEotf(double(c) / 65535.0);
        return t;
    }();
    FrameMeasurement m;
    const size_t n = size_t(picture.width) * size_t(picture.height);
    m.pixels = n;
    if (n == 0) return m;
    std::vector<uint32_t> maxRgbCodes(65536, 0);
    std::vector<double> luminance(n);
    std::array<uint16_t, 3> largest{};
    double sum = 0;
    size_t darkY = 0;
    for (size_t i = 0; i < n; ++i) {
        // The picture's rgb must hold three interleaved values per pixel, width x height x 3 in
        // all.
        const uint16_t* p = &picture.rgb[i * 3];
        const uint16_t mx = std::max({p[0], p[1], p[2]});
        for (int c = 0; c < 3; ++c) largest[size_t(c)] = std::max(largest[size_t(c)], p[c]);
        ++maxRgbCodes[mx];
        // The top 6 of 16 bits select one of 64 bins: code 1023 falls in bin 0, 1024 in bin 1,
        // 65535 in bin 63.
        ++m.maxRgbHistogram[mx >> 10];
        sum += nits[mx];
        luminance[i] = 0.2627 * nits[p[0]] + 0.6780 * nits[p[1]] + 0.0593 * nits[p[2]];
        if (luminance[i] <= 100.0) ++darkY;
    }
    auto tenths = [](double v) { return uint32_t(std::llround(std::clamp(v, 0.0, 10000.0) * 10.0)); };
    for (int c = 0; c < 3; ++c) m.maxScl[size_t(c)] = tenths(nits[largest[size_t(c)]]);
    m.averageMaxRgb = tenths(sum / double(n));
    // The smallest value v with at least p of the pixels at or below it.
    auto rank = [&](double share) { return std::max<size_t>(1, size_t(std::ceil(share * double(n) - 1e-9))); };
    // Adds up the counts from the darkest code until the wanted rank is reached; for a share of
    // 0.25 of 100 pixels that is the 25th.
    auto maxRgbPercentile = [&](double share) {
        size_t want = rank(share), seen = 0;
        for (size_t c = 0; c < maxRgbCodes.size(); ++c)
            if ((seen += maxRgbCodes[c]) >= want) return tenths(nits[c]);
        return tenths(10000.0);
    };
    // Slots 1 and 2 are overwritten below, with a percentile of luminance and a percentage.
    const double shares[9] = {0.01, 0.9999, 0, 0.25, 0.5, 0.75, 0.9, 0.95, 0.9998};
    for (size_t k = 0; k < 9; ++k) m.distribution[k] = maxRgbPercentile(shares[k]);
    // Ranks count from 1, indices from 0: with 1000 pixels, 999.9 rounds up to rank 1000, index
    // 999.
    const size_t yRank = rank(0.9999) - 1;
    // Reorders `luminance`, so its entries no longer correspond to pixels afterwards.
    std::nth_element(luminance.begin(), luminance.begin() + ptrdiff_t(yRank), luminance.end());
    m.distribution[1] = tenths(luminance[yRank]);
    m.distribution[2] = uint32_t(std::llround(100.0 * double(darkY) / double(n)));
    return m;
}

}  // namespace tonemill::tool
