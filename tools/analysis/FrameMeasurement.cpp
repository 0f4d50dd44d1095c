#include "tools/analysis/FrameMeasurement.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// a power per pixel (for the few pixels kept for the percentile of Y): code
// c holds (upper[c - 1], upper[c]], where upper[c] is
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

// Y is sorted coarsely as it is counted: into bins of the top bits of its
// double (exponent and 6 bits of mantissa), which grow with its value.
constexpr int kCoarseDropBits = 52 - 6;
constexpr uint64_t kCoarseBase = std::bit_cast<uint64_t>(1e-9) >> kCoarseDropBits;  // below: bin 0
constexpr size_t kCoarseBins = size_t((std::bit_cast<uint64_t>(16384.0) >> kCoarseDropBits) - kCoarseBase + 1);

size_t coarseBin(double y) {
    const uint64_t key = std::bit_cast<uint64_t>(y) >> kCoarseDropBits;
    return key <= kCoarseBase ? 0 : std::min<size_t>(size_t(key - kCoarseBase), kCoarseBins - 1);
}

// The 99.99th percentile of Y wants the exact code of a few of the
// brightest pixels' Y, and any pixel may turn out to be one of them. So the
// pixels are sorted coarsely by Y as they are counted, and the codes of every
// pixel in a bin that can still hold the percentile are kept:
// - the percentile is the smallest code v with count(> v) x 10000 <= pixels;
// - once count(bin >= t) x 10000 > pixels for a bin t, v lies in bin t or
//   above (else more than pixels / 10000 would lie above v), so pixels of
//   lower bins can no longer reach it, and are neither kept nor counted by
//   bin. That lowest bin only rises as pixels are counted, and is never
//   above the one all the pixels give: the counts of some of the pixels
//   never exceed the counts of all;
// - so in the end the kept pixels include every one of the bins from the
//   last such t up, whose counts are whole. These bins hold v and every pixel
//   brighter: counted from the top, the pixels' exact codes give v.
// A run of pixels of the same R, G and B (a flat area: black, say, where
// the percentile's bin may stay the lowest for the whole picture) is kept
// once, with its length.
struct KeptPixels {
    uint16_t bin, r, g, b;
    uint32_t count;
};

// What the pixels of some rows add up to.
struct Counts {
    std::vector<uint32_t> maxRgb = std::vector<uint32_t>(kCodes);  // pixels per code of maxRGB
    // Pixels per coarse bin of Y, counted from lowestKeptBin (at the time) up.
    std::vector<uint32_t> luminance = std::vector<uint32_t>(kCoarseBins);
    std::array<uint16_t, 3> largest{};                              // per channel
    uint64_t luminanceAtMost100 = 0;
    uint64_t pixels = 0;
    std::vector<KeptPixels> kept;  // every pixel counted in a bin from lowestKeptBin up
    size_t lowestKeptBin = 0;
    uint64_t inKeptBins = 0;  // pixels counted in bins from lowestKeptBin up

    void clear() {
        std::fill(maxRgb.begin(), maxRgb.end(), 0);
        std::fill(luminance.begin(), luminance.end(), 0);
        largest = {};
        luminanceAtMost100 = 0;
        pixels = 0;
        kept.clear();
        lowestKeptBin = 0;
        inKeptBins = 0;
    }

    void add(const Counts& o) {
        for (size_t c = 0; c < kCodes; ++c) maxRgb[c] += o.maxRgb[c];
        for (size_t c = 0; c < kCoarseBins; ++c) luminance[c] += o.luminance[c];
        for (size_t ch = 0; ch < 3; ++ch) largest[ch] = std::max(largest[ch], o.largest[ch]);
        luminanceAtMost100 += o.luminanceAtMost100;
        pixels += o.pixels;
        kept.insert(kept.end(), o.kept.begin(), o.kept.end());
    }

    void keep(size_t bin, uint16_t r, uint16_t g, uint16_t b) {
        ++luminance[bin];
        ++inKeptBins;
        // The same R, G and B have the same bin.
        if (!kept.empty() && kept.back().r == r && kept.back().g == g && kept.back().b == b)
            ++kept.back().count;
        else
            kept.push_back({uint16_t(bin), r, g, b, 1});
    }

    // The lowest bin whose pixels can still hold the percentile of a picture
    // of `picturePixels` pixels, from the counts so far.
    void raiseLowestKeptBin(uint64_t picturePixels) {
        while (lowestKeptBin + 1 < kCoarseBins && (inKeptBins - luminance[lowestKeptBin]) * 10000 > picturePixels) {
            inKeptBins -= luminance[lowestKeptBin];
            ++lowestKeptBin;
        }
    }
};

double luminanceOf(const double* nits, uint16_t r, uint16_t g, uint16_t b) {
    return kWeightR * nits[r] + kWeightG * nits[g] + kWeightB * nits[b];
}

#if defined(__x86_64__)
// The largest of the four 16-bit lanes of a 64-bit word.
uint16_t largestOf(uint64_t codes) {
    return std::max(std::max(uint16_t(codes), uint16_t(codes >> 16)),
                    std::max(uint16_t(codes >> 32), uint16_t(codes >> 48)));
}

// Four pixels' codes of one channel as one word, the first in the lowest
// 16 bits: one load where four would be, taken apart by shifts.
uint64_t fourCodes(const uint16_t* codes) {
    uint64_t word;
    memcpy(&word, codes, sizeof word);
    return word;
}

// The nits of the four codes of a word, the first in the lowest lane. (Four
// loads rather than a gather instruction: on some processors, AMD's among
// them, a gather is slower than the loads it stands for.)
__attribute__((target("avx2"))) __m256d nitsOf(const double* nits, uint64_t codes) {
    return _mm256_set_pd(nits[codes >> 48], nits[codes >> 32 & 0xffff], nits[codes >> 16 & 0xffff],
                         nits[codes & 0xffff]);
}

// countPixels' loop for planes, four pixels at a time with AVX2: Y with the
// same double operations in the same order as luminanceOf, so the same
// result to the bit, the rest in integers. Returns how many pixels it
// counted (a multiple of four); the caller counts the rest.
__attribute__((target("avx2"))) size_t countPixelsAvx2(const uint16_t* r, const uint16_t* g, const uint16_t* b,
                                                         size_t n, Counts& counts) {
    const double* nits = pqNitsOfCodes().data();
    uint32_t* maxRgb = counts.maxRgb.data();
    const __m256d weightR = _mm256_set1_pd(kWeightR), weightG = _mm256_set1_pd(kWeightG),
                  weightB = _mm256_set1_pd(kWeightB), limit = _mm256_set1_pd(100.0);
    const __m256i base = _mm256_set1_epi64x(int64_t(kCoarseBase)), zero = _mm256_setzero_si256(),
                  lastBin = _mm256_set1_epi64x(int64_t(kCoarseBins - 1)),
                  belowKept = _mm256_set1_epi64x(int64_t(counts.lowestKeptBin) - 1);
    // Per channel, in the low four 16-bit lanes (the high four keep the start).
    __m128i largestR = _mm_set1_epi16(int16_t(counts.largest[0])),
            largestG = _mm_set1_epi16(int16_t(counts.largest[1])),
            largestB = _mm_set1_epi16(int16_t(counts.largest[2]));
    uint64_t atMost100 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const uint64_t cr = fourCodes(r + i), cg = fourCodes(g + i), cb = fourCodes(b + i);
        const __m128i pr = _mm_cvtsi64_si128(int64_t(cr)), pg = _mm_cvtsi64_si128(int64_t(cg)),
                      pb = _mm_cvtsi64_si128(int64_t(cb));
        const uint64_t largestCodes = uint64_t(_mm_cvtsi128_si64(_mm_max_epu16(pr, _mm_max_epu16(pg, pb))));
        ++maxRgb[largestCodes & 0xffff];
        ++maxRgb[largestCodes >> 16 & 0xffff];
        ++maxRgb[largestCodes >> 32 & 0xffff];
        ++maxRgb[largestCodes >> 48];
        largestR = _mm_max_epu16(largestR, pr);
        largestG = _mm_max_epu16(largestG, pg);
        largestB = _mm_max_epu16(largestB, pb);

        const __m256d y = _mm256_add_pd(
            _mm256_add_pd(_mm256_mul_pd(weightR, nitsOf(nits, cr)), _mm256_mul_pd(weightG, nitsOf(nits, cg))),
            _mm256_mul_pd(weightB, nitsOf(nits, cb)));
        atMost100 += unsigned(__builtin_popcount(unsigned(_mm256_movemask_pd(_mm256_cmp_pd(y, limit, _CMP_LE_OQ)))));
        // coarseBin: the key less the base, 0 at or below it, at most the last bin.
        __m256i bin = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_castpd_si256(y), kCoarseDropBits), base);
        bin = _mm256_and_si256(bin, _mm256_cmpgt_epi64(bin, zero));
        bin = _mm256_blendv_epi8(bin, lastBin, _mm256_cmpgt_epi64(bin, lastBin));
        const int toKeep = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(bin, belowKept)));
        if (toKeep != 0) {
            alignas(32) int64_t bins[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(bins), bin);
            for (size_t k = 0; k < 4; ++k)
                if (toKeep >> k & 1) counts.keep(size_t(bins[k]), r[i + k], g[i + k], b[i + k]);
        }
    }
    counts.largest = {largestOf(uint64_t(_mm_cvtsi128_si64(largestR))),
                      largestOf(uint64_t(_mm_cvtsi128_si64(largestG))),
                      largestOf(uint64_t(_mm_cvtsi128_si64(largestB)))};
    counts.luminanceAtMost100 += atMost100;
    return i;
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Counts `n` pixels whose R, G and B codes are `step` samples apart (1:
// planes; 3: interleaved) in a picture of `picturePixels` pixels.
template <size_t step>
void countPixels(const uint16_t* r, const uint16_t* g, const uint16_t* b, size_t n, uint64_t picturePixels,
                 Counts& counts) {
    size_t i = 0;
#if defined(__x86_64__)
    if (step == 1 && hasAvx2()) i = countPixelsAvx2(r, g, b, n, counts);
#endif
    const double* nits = pqNitsOfCodes().data();
    uint32_t* maxRgb = counts.maxRgb.data();
    uint16_t largestR = counts.largest[0], largestG = counts.largest[1], largestB = counts.largest[2];
    const size_t lowestKeptBin = counts.lowestKeptBin;
    uint64_t atMost100 = 0;
    for (; i < n; ++i) {
        const uint16_t pr = r[i * step], pg = g[i * step], pb = b[i * step];
        ++maxRgb[std::max(pr, std::max(pg, pb))];
        largestR = std::max(largestR, pr);
        largestG = std::max(largestG, pg);
        largestB = std::max(largestB, pb);
        const double y = luminanceOf(nits, pr, pg, pb);
        atMost100 += y <= 100.0;
        // Only the bins that can hold the percentile are counted.
        const size_t bin = coarseBin(y);
        if (bin >= lowestKeptBin) counts.keep(bin, pr, pg, pb);
    }
    counts.largest = {largestR, largestG, largestB};
    counts.luminanceAtMost100 += atMost100;
    counts.pixels += n;
    counts.raiseLowestKeptBin(picturePixels);
}

// Rows [firstRow, endRow) of an interleaved picture.
void countRows(const PqPicture& picture, size_t firstRow, size_t endRow, Counts& counts) {
    const size_t width = size_t(picture.width);
    const uint64_t picturePixels = uint64_t(width) * uint64_t(picture.height);
    for (size_t row = firstRow; row < endRow; ++row) {
        const uint16_t* p = picture.rgb.data() + row * width * 3;
        countPixels<3>(p, p + 1, p + 2, width, picturePixels, counts);
    }
}

// The smallest code v of Y with count(<= v) x 10000 >= 9999 x pixels, that
// is count(> v) x 10000 <= pixels, from the kept pixels. `codes` is all 0 and
// kCodes long, and is left so.
uint16_t luminancePercentileCode(const Counts& total, std::vector<uint32_t>& codes) {
    const uint64_t pixels = total.pixels;
    // The last bin from which down the pixels outnumber the percentile's share.
    size_t bin = kCoarseBins - 1;
    for (uint64_t inOrAbove = total.luminance[bin]; inOrAbove * 10000 <= pixels && bin > 0;)
        inOrAbove += total.luminance[--bin];
    const double* nits = pqNitsOfCodes().data();
    const LuminanceCodes& luminance = luminanceCodes();
    uint16_t lastR = 0, lastG = 0, lastB = 0, lastCode = luminance.code(0.0);
    uint16_t highest = 0, lowest = uint16_t(kCodes - 1);
    for (const KeptPixels& p : total.kept) {
        if (p.bin < bin) continue;
        if (p.r != lastR || p.g != lastG || p.b != lastB) {  // flat areas are searched once
            lastR = p.r, lastG = p.g, lastB = p.b;
            lastCode = luminance.code(luminanceOf(nits, p.r, p.g, p.b));
        }
        codes[lastCode] += p.count;
        highest = std::max(highest, lastCode);
        lowest = std::min(lowest, lastCode);
    }
    uint64_t above = 0;
    uint16_t v = 0;
    for (size_t c = highest + 1; c-- > 0;) {
        if ((above + codes[c]) * 10000 > pixels) {
            v = uint16_t(c);
            break;
        }
        above += codes[c];
    }
    if (lowest <= highest) std::fill(codes.begin() + lowest, codes.begin() + highest + 1, 0);
    return v;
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

// log2 of the nits of every 16-bit PQ code (code 0, black: -infinity).
const std::vector<double>& log2NitsOfCodes() {
    static const std::vector<double> table = [] {
        const std::vector<double>& nits = pqNitsOfCodes();
        std::vector<double> t(kCodes);
        for (size_t c = 0; c < kCodes; ++c) t[c] = std::log2(nits[c]);
        return t;
    }();
    return table;
}

// FrameMeasurement::shapeHistogram from the pixels per code of maxRGB.
void countShape(const std::vector<uint32_t>& maxRgb, uint64_t pixels,
                std::array<uint32_t, FrameMeasurement::kHistogramBins>& bins) {
    bins[0] = maxRgb[0];
    const uint64_t lit = pixels - maxRgb[0];
    if (lit == 0) return;
    size_t median = 1;
    for (uint64_t below = maxRgb[1]; below * 2 < lit;) below += maxRgb[++median];
    const std::vector<double>& log2Nits = log2NitsOfCodes();
    const double reference = log2Nits[median];
    for (size_t c = 1; c < kCodes; ++c) {
        if (maxRgb[c] == 0) continue;
        const double quarterStops = std::floor((log2Nits[c] - reference) * 4.0);
        const double bin = std::clamp(quarterStops + FrameMeasurement::kShapeMedianBin, 1.0,
                                      double(FrameMeasurement::kHistogramBins - 1));
        bins[size_t(bin)] += maxRgb[c];
    }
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
    mTotal->clear();
}

void FrameMeasurer::addRow(const uint16_t* r, const uint16_t* g, const uint16_t* b) {
    countPixels<1>(r, g, b, size_t(mWidth), uint64_t(mWidth) * uint64_t(mHeight), *mTotal);
}

void FrameMeasurer::addRows(const PqPicture& picture, int firstRow, int endRow) {
    if (picture.width != mWidth || picture.height != mHeight || picture.rgb.size() / 3 < size_t(mWidth) * size_t(mHeight))
        throw std::invalid_argument("measureFrame: a picture of " + std::to_string(picture.width) + "x" +
                                    std::to_string(picture.height) + " with " + std::to_string(picture.rgb.size()) +
                                    " samples, where the measurement was started for " + std::to_string(mWidth) +
                                    "x" + std::to_string(mHeight));
    countRows(picture, size_t(std::max(firstRow, 0)), size_t(std::clamp(endRow, 0, mHeight)), *mTotal);
}

FrameMeasurement FrameMeasurer::measure(const PqPicture& picture, unsigned jobs) {
    start(picture.width, picture.height);
    const size_t rows = size_t(mHeight);
    if (rows == 0) return FrameMeasurement{};
    const uint64_t pixels = uint64_t(mWidth) * uint64_t(mHeight);
    if (picture.rgb.size() / 3 < pixels)
        throw std::invalid_argument("measureFrame: the picture holds " + std::to_string(picture.rgb.size()) +
                                    " samples, fewer than its " + std::to_string(pixels) + " pixels need");
    const size_t runs = (rows + kRowsPerRun - 1) / kRowsPerRun;
    std::mutex mutex;
    parallelFor(runs, std::max(1u, jobs), [&](size_t first, size_t end) {
        Counts counts;
        countRows(picture, first * kRowsPerRun, std::min(rows, end * kRowsPerRun), counts);
        std::lock_guard<std::mutex> lock(mutex);
        mTotal->add(counts);
    });
    return finish();
}

FrameMeasurement FrameMeasurer::finish() {
    const uint64_t pixels = uint64_t(mWidth) * uint64_t(mHeight);
    if (mTotal->pixels != pixels)
        throw std::logic_error("measureFrame: " + std::to_string(mTotal->pixels) + " pixels were counted of a " +
                               std::to_string(mWidth) + "x" + std::to_string(mHeight) + " picture");
    FrameMeasurement m;
    m.pixels = pixels;
    if (m.pixels == 0) return m;
    const Counts& total = *mTotal;
    const std::vector<double>& nits = pqNitsOfCodes();
    for (size_t ch = 0; ch < 3; ++ch) m.maxScl[ch] = tenthsOfNits(nits[total.largest[ch]]);
    long double sum = 0.0L;
    for (size_t c = 0; c < kCodes; ++c) {
        sum += (long double)total.maxRgb[c] * (long double)nits[c];
        m.maxRgbHistogram[c >> 10] += total.maxRgb[c];
    }
    m.averageMaxRgb = tenthsOfNits(sum / (long double)m.pixels);
    countShape(total.maxRgb, m.pixels, m.shapeHistogram);
    if (mLuminanceCodes.size() != kCodes) mLuminanceCodes.assign(kCodes, 0);
    for (size_t slot = 0; slot < FrameMeasurement::kDistributionIndex.size(); ++slot) {
        const unsigned index = FrameMeasurement::kDistributionIndex[slot];
        if (index == 5) {
            m.distribution[slot] = tenthsOfNits(nits[luminancePercentileCode(total, mLuminanceCodes)]);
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
