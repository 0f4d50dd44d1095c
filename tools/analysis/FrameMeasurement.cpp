#include "tools/analysis/FrameMeasurement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "tools/common/ColourScience.h"
#include "tools/common/ParallelFor.h"

namespace tonemill::tool {

namespace {

constexpr size_t kCodes = 65536;

// BT.2020 luminance weights of linear R, G, B.
constexpr double kWeightR = 0.2627;
constexpr double kWeightG = 0.6780;
constexpr double kWeightB = 0.0593;

// Finds the 16-bit PQ code whose interval holds a luminance in nits without
// a power per pixel (for the few pixels of the second pass): code c holds (upper[c - 1], upper[c]], where upper[c] is
// the PQ EOTF halfway between codes c and c + 1. A coarse index, the top
// bits of the double's pattern (exponent and kMantissaBits of mantissa; the
// pattern of a positive double grows with its value), gives the first code
// that can hold any value of its range; a short forward search ends at the
// code. Exact: the index only shortens the search.
class LuminanceCodes {
public:
    LuminanceCodes() : mUpper(kCodes) {
        for (size_t c = 0; c + 1 < kCodes; ++c) mUpper[c] = pqEotf((double(c) + 0.5) / 65535.0);
        mUpper[kCodes - 1] = INFINITY;
        mBaseKey = keyOf(mUpper[0]);
        const uint64_t lastKey = keyOf(10000.0) + 1;
        mStart.resize(size_t(lastKey - mBaseKey + 1));
        size_t c = 0;
        for (uint64_t k = mBaseKey; k <= lastKey; ++k) {
            // The smallest value of key k's range.
            const double low = std::bit_cast<double>(k << kDropBits);
            while (mUpper[c] < low) ++c;
            mStart[size_t(k - mBaseKey)] = uint16_t(c);
        }
    }

    uint16_t code(double nits) const {
        if (!(nits > mUpper[0])) return 0;  // also NaN
        const uint64_t key = std::min<uint64_t>(keyOf(nits) - mBaseKey, mStart.size() - 1);
        size_t c = mStart[size_t(key)];
        while (mUpper[c] < nits) ++c;
        return uint16_t(c);
    }

private:
    static constexpr int kMantissaBits = 11;
    static constexpr int kDropBits = 52 - kMantissaBits;
    static uint64_t keyOf(double v) { return std::bit_cast<uint64_t>(v) >> kDropBits; }

    std::vector<double> mUpper;
    std::vector<uint16_t> mStart;
    uint64_t mBaseKey = 0;
};

const LuminanceCodes& luminanceCodes() {
    static const LuminanceCodes codes;
    return codes;
}

// The first pass sorts Y coarsely: into bins of the top bits of its double
// (exponent and kCoarseMantissaBits of mantissa), which grow with its value.
constexpr int kCoarseDropBits = 52 - 6;
constexpr uint64_t kCoarseBase = std::bit_cast<uint64_t>(1e-9) >> kCoarseDropBits;  // below: bin 0
constexpr size_t kCoarseBins = size_t((std::bit_cast<uint64_t>(16384.0) >> kCoarseDropBits) - kCoarseBase + 1);

size_t coarseBin(double y) {
    const uint64_t key = std::bit_cast<uint64_t>(y) >> kCoarseDropBits;
    return key <= kCoarseBase ? 0 : std::min<size_t>(size_t(key - kCoarseBase), kCoarseBins - 1);
}

// What the pixels of some rows add up to in the first pass.
struct Counts {
    std::vector<uint32_t> maxRgb = std::vector<uint32_t>(kCodes);  // pixels per code of maxRGB
    std::vector<uint32_t> luminance = std::vector<uint32_t>(kCoarseBins);  // pixels per coarse bin of Y
    std::array<uint16_t, 3> largest{};                              // per channel
    uint64_t luminanceAtMost100 = 0;

    void clear() {
        std::fill(maxRgb.begin(), maxRgb.end(), 0);
        std::fill(luminance.begin(), luminance.end(), 0);
        largest = {};
        luminanceAtMost100 = 0;
    }

    void add(const Counts& o) {
        for (size_t c = 0; c < kCodes; ++c) maxRgb[c] += o.maxRgb[c];
        for (size_t c = 0; c < kCoarseBins; ++c) luminance[c] += o.luminance[c];
        for (size_t ch = 0; ch < 3; ++ch) largest[ch] = std::max(largest[ch], o.largest[ch]);
        luminanceAtMost100 += o.luminanceAtMost100;
    }
};

double luminanceOf(const std::vector<double>& nits, uint16_t r, uint16_t g, uint16_t b) {
    return kWeightR * nits[r] + kWeightG * nits[g] + kWeightB * nits[b];
}

// The first pass over some rows: counts, and each pixel's coarse bin of Y
// kept in `bins` (one per pixel, in picture order) for the second pass.
void countRows(const PqPicture& picture, size_t firstRow, size_t endRow, Counts& counts, uint16_t* bins) {
    const std::vector<double>& nits = pqNitsOfCodes();
    uint16_t largestR = 0, largestG = 0, largestB = 0;
    uint64_t atMost100 = 0;
    const size_t first = firstRow * size_t(picture.width), end = endRow * size_t(picture.width);
    const uint16_t* p = picture.rgb.data() + first * 3;
    for (size_t i = first; i != end; ++i, p += 3) {
        const uint16_t r = p[0], g = p[1], b = p[2];
        ++counts.maxRgb[std::max(r, std::max(g, b))];
        largestR = std::max(largestR, r);
        largestG = std::max(largestG, g);
        largestB = std::max(largestB, b);
        const double y = luminanceOf(nits, r, g, b);
        atMost100 += y <= 100.0;
        const size_t bin = coarseBin(y);
        ++counts.luminance[bin];
        bins[i] = uint16_t(bin);
    }
    counts.largest = {std::max(counts.largest[0], largestR), std::max(counts.largest[1], largestG),
                      std::max(counts.largest[2], largestB)};
    counts.luminanceAtMost100 += atMost100;
}

// The second pass: the exact codes of the pixels whose Y fell in one coarse
// bin in the first pass.
constexpr size_t kChunk = 32;
void codesInBin(const PqPicture& picture, size_t firstRow, size_t endRow, const uint16_t* bins, uint16_t bin,
                std::vector<uint32_t>& codes) {
    const std::vector<double>& nits = pqNitsOfCodes();
    const LuminanceCodes& luminance = luminanceCodes();
    const size_t first = firstRow * size_t(picture.width), end = endRow * size_t(picture.width);
    const uint16_t* rgb = picture.rgb.data();
    uint16_t lastR = 0, lastG = 0, lastB = 0, lastCode = luminance.code(0.0);
    for (size_t i = first; i != end; ++i) {
        // Most pixels lie in other bins: whole chunks of them are passed over
        // by a test the compiler can do many pixels at a time.
        if (i % kChunk == 0 && end - i >= kChunk) {
            bool any = false;
            for (size_t k = 0; k < kChunk; ++k) any |= bins[i + k] == bin;
            if (!any) {
                i += kChunk - 1;
                continue;
            }
        }
        if (bins[i] != bin) continue;
        const uint16_t* p = rgb + i * 3;
        const uint16_t r = p[0], g = p[1], b = p[2];
        if (r != lastR || g != lastG || b != lastB) {  // flat areas are searched once
            lastR = r, lastG = g, lastB = b;
            lastCode = luminance.code(luminanceOf(nits, r, g, b));
        }
        ++codes[lastCode];
    }
}

// The smallest code c of Y with count(<= c) x 10000 >= perTenThousand x
// pixels, in two passes: the coarse bin that holds it, then the exact codes
// of the pixels in that bin (every pixel of a lower bin has a code at or
// below theirs).
uint16_t luminancePercentileCode(const PqPicture& picture, const Counts& total, const uint16_t* bins,
                                 uint64_t pixels, uint64_t perTenThousand, size_t runs, unsigned jobs,
                                 size_t rowsPerRun) {
    const uint64_t needed = perTenThousand * pixels;
    uint64_t below = 0;
    size_t bin = 0;
    for (; bin + 1 < kCoarseBins && (below + total.luminance[bin]) * 10000 < needed; ++bin) below += total.luminance[bin];
    const size_t rows = size_t(picture.height);
    std::vector<uint32_t> codes(kCodes);
    std::mutex mutex;
    parallelFor(runs, jobs, [&](size_t first, size_t end) {
        std::vector<uint32_t> own(kCodes);
        codesInBin(picture, first * rowsPerRun, std::min(rows, end * rowsPerRun), bins, uint16_t(bin), own);
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t c = 0; c < kCodes; ++c) codes[c] += own[c];
    });
    for (size_t c = 0; c < kCodes; ++c) {
        below += codes[c];
        if (below * 10000 >= needed) return uint16_t(c);
    }
    return uint16_t(kCodes - 1);
}

// 0.1 cd/m2 of a value in nits, rounded to nearest, halves up.
uint32_t tenthsOfNits(long double nits) {
    const long double tenths = std::floor(nits * 10.0L + 0.5L);
    return uint32_t(std::clamp<long double>(tenths, 0.0L, 100000.0L));
}

// The smallest code c with count(<= c) x 10000 >= perTenThousand x pixels.
uint16_t percentileCode(const std::vector<uint32_t>& histogram, uint64_t pixels, uint64_t perTenThousand) {
    const uint64_t needed = perTenThousand * pixels;
    uint64_t below = 0;
    for (size_t c = 0; c < kCodes; ++c) {
        below += histogram[c];
        if (below * 10000 >= needed) return uint16_t(c);
    }
    return uint16_t(kCodes - 1);
}

}  // namespace

// Rows in runs of a fixed count: the runs' counts are integers, so their sum
// is the same in any grouping.
constexpr size_t kRowsPerRun = 64;

struct FrameMeasurer::Counts : tool::Counts {};

FrameMeasurer::FrameMeasurer() : mTotal(new Counts) {}

FrameMeasurer::~FrameMeasurer() = default;

void FrameMeasurer::start(int width, int height) {
    mWidth = std::max(width, 0);
    mHeight = width > 0 ? std::max(height, 0) : 0;
    const size_t pixels = size_t(mWidth) * size_t(mHeight);
    if (mBins.size() < pixels) mBins.resize(pixels);
    mTotal->clear();
}

void FrameMeasurer::addRows(const PqPicture& picture, int firstRow, int endRow) {
    countRows(picture, size_t(firstRow), size_t(endRow), *mTotal, mBins.data());
}

FrameMeasurement FrameMeasurer::measure(const PqPicture& picture, unsigned jobs) {
    start(picture.width, picture.height);
    const size_t rows = size_t(mHeight);
    if (rows == 0) return FrameMeasurement{};
    checkSize(picture);
    const size_t runs = (rows + kRowsPerRun - 1) / kRowsPerRun;
    std::mutex mutex;
    parallelFor(runs, std::max(1u, jobs), [&](size_t first, size_t end) {
        Counts counts;
        countRows(picture, first * kRowsPerRun, std::min(rows, end * kRowsPerRun), counts, mBins.data());
        std::lock_guard<std::mutex> lock(mutex);
        mTotal->add(counts);
    });
    return finish(picture, jobs);
}

void FrameMeasurer::checkSize(const PqPicture& picture) const {
    const uint64_t pixels = uint64_t(mWidth) * uint64_t(mHeight);
    if (picture.width != mWidth || picture.height != mHeight)
        throw std::invalid_argument("measureFrame: the picture is " + std::to_string(picture.width) + "x" +
                                    std::to_string(picture.height) + ", the measurement was started for " +
                                    std::to_string(mWidth) + "x" + std::to_string(mHeight));
    if (picture.rgb.size() / 3 < pixels)
        throw std::invalid_argument("measureFrame: the picture holds " + std::to_string(picture.rgb.size()) +
                                    " samples, fewer than its " + std::to_string(pixels) + " pixels need");
}

FrameMeasurement FrameMeasurer::finish(const PqPicture& picture, unsigned jobs) {
    FrameMeasurement m;
    m.pixels = uint64_t(mWidth) * uint64_t(mHeight);
    if (m.pixels == 0) return m;
    checkSize(picture);
    const Counts& total = *mTotal;
    const std::vector<double>& nits = pqNitsOfCodes();
    for (size_t ch = 0; ch < 3; ++ch) m.maxScl[ch] = tenthsOfNits(nits[total.largest[ch]]);
    long double sum = 0.0L;
    for (size_t c = 0; c < kCodes; ++c) {
        sum += (long double)total.maxRgb[c] * (long double)nits[c];
        m.maxRgbHistogram[c >> 10] += total.maxRgb[c];
    }
    m.averageMaxRgb = tenthsOfNits(sum / (long double)m.pixels);
    const size_t runs = (size_t(mHeight) + kRowsPerRun - 1) / kRowsPerRun;
    for (size_t slot = 0; slot < FrameMeasurement::kDistributionIndex.size(); ++slot) {
        const unsigned index = FrameMeasurement::kDistributionIndex[slot];
        if (index == 5) {
            m.distribution[slot] = tenthsOfNits(nits[luminancePercentileCode(
                picture, total, mBins.data(), m.pixels, 9999, runs, std::max(1u, jobs), kRowsPerRun)]);
        } else if (index == 10) {
            m.distribution[slot] = uint32_t((total.luminanceAtMost100 * 200 + m.pixels) / (2 * m.pixels));
        } else {
            const uint64_t perTenThousand = index == 99 ? 9998 : uint64_t(index) * 100;
            m.distribution[slot] = tenthsOfNits(nits[percentileCode(total.maxRgb, m.pixels, perTenThousand)]);
        }
    }
    return m;
}

FrameMeasurement measureFrame(const PqPicture& picture, unsigned jobs) {
    FrameMeasurer measurer;
    return measurer.measure(picture, jobs);
}

}  // namespace tonemill::tool
