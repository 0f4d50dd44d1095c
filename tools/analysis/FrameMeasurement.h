#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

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
    // The cut detector's second view, blind to a gain on the whole picture
    // (a fade, a flash): maxRGB against the median maxRGB of the pixels that
    // are not black, in quarter stops. Bin 0 holds the black pixels (PQ code
    // 0); bin kShapeMedianBin + k the pixels from 2^(k/4) to 2^((k+1)/4)
    // times that median, the bins at both ends also what lies beyond them
    // (7.75 stops either way).
    static constexpr int kShapeMedianBin = 32;
    std::array<uint32_t, kHistogramBins> shapeHistogram{};
    uint64_t pixels = 0;
};

// Measures a picture, every pixel, on up to `jobs` threads; the result does
// not depend on `jobs`. Exact to the 16-bit PQ codes of the picture:
// - maxRGB, R, G, B of a pixel are its codes' values (PQ is monotonic, so
//   the code of maxRGB is the largest code), in nits from the PQ EOTF;
// - a percentile p is the smallest value v such that at least p % of the
//   pixels are <= v (counted in integers: count(<= v) x 10000 >= p x 100 x
//   pixels); with no pixels every field is 0;
// - Y is summed in double from the channels' nits; for slot 5 it is taken to
//   the 16-bit PQ code whose interval holds it (the boundaries are the PQ
//   EOTF halfway between two codes), found for the pixels bright enough to
//   reach the percentile, whose codes are kept as they are counted; slot 10
//   compares the sum itself with 100;
// - AverageRGB sums maxRGB's nits per code in long double;
// - nits become 0.1 cd/m2 integers rounded to nearest (halves up), 0 to
//   100000; slot 10's share is rounded the same way to an integer percent.
// A picture whose samples are fewer than width x height x 3 is refused with
// std::invalid_argument; a width or height of 0 or less measures as empty.
FrameMeasurement measureFrame(const PqPicture& picture, unsigned jobs = 1);

// measureFrame for a run of pictures: keeps its working memory from one
// picture to the next. A picture can also be measured while it is made, its
// rows counted as they come (while they are still in the processor's
// caches): start(), addRow() once for every row (any order, one thread at a
// time), then finish(); the result is measure()'s.
class FrameMeasurer {
public:
    FrameMeasurer();
    ~FrameMeasurer();
    FrameMeasurer(const FrameMeasurer&) = delete;
    FrameMeasurer& operator=(const FrameMeasurer&) = delete;

    FrameMeasurement measure(const PqPicture& picture, unsigned jobs = 1);

    void start(int width, int height);
    // One row of start()'s width: its R, G and B codes, each in a plane of
    // its own.
    void addRow(const uint16_t* r, const uint16_t* g, const uint16_t* b);
    // Rows [firstRow, endRow) of a picture of start()'s size.
    void addRows(const PqPicture& picture, int firstRow, int endRow);
    // Throws std::logic_error unless every pixel of start()'s picture was
    // added, once.
    FrameMeasurement finish();

private:
    struct Counts;

    std::unique_ptr<Counts> mTotal;
    std::vector<uint32_t> mLuminanceCodes;  // the exact codes of the brightest pixels' Y, per code
    int mWidth = 0, mHeight = 0;
};

}  // namespace tonemill::tool
