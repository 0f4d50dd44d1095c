// The measurement of the lossless band clips (tests/data/analyze), decoded
// from every container and converted as analyze does, against what the band
// layout (bands.txt) gives by the PQ formula.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/tools/analysis/pq_reference.h"
#include "tests/tools/input/ycbcr_model.h"
#include "tools/analysis/FrameMeasurement.h"
#include "tools/input/PictureConversion.h"
#include "tools/input/VideoDecoder.h"

namespace tonemill::tool {
namespace {

// Decodes every container of the grey and colour band clips, converts and measures each frame, and
// compares the result with values computed separately from bands.txt. readLayout() turns the
// file's YCbCr codes into PQ signals and linear light, grouped by clip and frame. The test walks a
// clip's decoded frames in step with that list and hands each pair to expectMeasurement(), which
// rebuilds the statistics from pixel counts and band values. stepAt() supplies the tolerance for
// light levels, while pixel counts and the histogram must match exactly.
const std::string kClips = std::string(TONEMILL_TEST_DATA_DIR) + "/analyze/";

// One flat band of a frame, with what it is in linear light.
struct Band {
    uint64_t pixels;
    std::array<double, 3> signal;  // R'G'B', PQ 0..1
    std::array<double, 3> nits;
    double maxRgb, luminance;
    double maxSignal;
};

// bands.txt: per clip, per frame, its bands.
std::map<std::string, std::vector<std::vector<Band>>> readLayout() {
    std::ifstream in(kClips + "bands.txt");
    EXPECT_TRUE(in) << "bands.txt";
    std::map<std::string, std::vector<std::vector<Band>>> layout;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string clip;
        size_t frame;
        Band b{};
        int y, cb, cr;
        fields >> clip >> frame >> b.pixels >> y >> cb >> cr;
        b.signal = model::bt2020RgbPrime(y, cb, cr, 10, false);
        for (size_t c = 0; c < 3; ++c) b.nits[c] = reference::pqToNits(b.signal[c]);
        // The largest component is kept both as light and as signal; PQ rises steadily, so both
        // belong to the same component.
        b.maxRgb = std::max({b.nits[0], b.nits[1], b.nits[2]});
        b.maxSignal = std::max({b.signal[0], b.signal[1], b.signal[2]});
        b.luminance = reference::luminance(b.nits[0], b.nits[1], b.nits[2]);
        auto& frames = layout[clip];
        // Grows the list to the highest frame number met, so lines may come in any frame order; a
        // frame number never listed stays as an empty band list.
        if (frames.size() <= frame) frames.resize(frame + 1);
        frames[frame].push_back(b);
    }
    return layout;
}

// 0.1 cd/m2 of one 12-bit PQ step above `signal`: the conversion's rounding
// may move a value by less than that.
uint32_t stepAt(double signal) {
    // The step widens with brightness: near 1000 cd/m2 it is a little over 2 cd/m2, so the
    // tolerance is a little over 20 units. The added 1 keeps it from being zero in the dark.
    return reference::tenths(reference::pqToNits(signal + 1.0 / 4095) - reference::pqToNits(signal)) + 1;
}

// The smallest band value with at least p (in 1/10000) of the pixels at or
// below it, ordered by `key`.
const Band& percentileBand(std::vector<Band> bands, uint64_t perTenThousand, double Band::*key) {
    std::sort(bands.begin(), bands.end(), [&](const Band& a, const Band& b) { return a.*key < b.*key; });
    // Static so that the returned reference outlives the by-value `bands`. The next call
    // overwrites it, so a result must be used before asking for another.
    static Band found;
    uint64_t total = 0, below = 0;
    for (const Band& b : bands) total += b.pixels;
    for (const Band& b : bands) {
        below += b.pixels;
        // Cross-multiplied to stay in integers: with 1000 pixels and p = 9998, 999 pixels give
        // 9990000 < 9998000, so the band holding the last pixel is chosen.
        if (below * 10000 >= perTenThousand * total) return found = b;
    }
    return found = bands.back();
}

void expectMeasurement(const FrameMeasurement& m, const std::vector<Band>& bands, const std::string& where) {
    uint64_t pixels = 0;
    for (const Band& b : bands) pixels += b.pixels;
    ASSERT_EQ(m.pixels, pixels) << where;
    for (size_t c = 0; c < 3; ++c) {
        // Each component looks for its own brightest band, as the band with the most red need not
        // have the most green.
        const Band& top = *std::max_element(bands.begin(), bands.end(),
                                            [&](const Band& a, const Band& b) { return a.nits[c] < b.nits[c]; });
        EXPECT_NEAR(m.maxScl[c], reference::tenths(top.nits[c]), stepAt(top.signal[c])) << where << " MaxScl " << c;
    }
    long double sum = 0;
    // An average cannot be further off than its worst band, so the widest band step bounds the
    // error.
    uint32_t averageTolerance = 1;
    for (const Band& b : bands) {
        sum += (long double)b.pixels * b.maxRgb;
        averageTolerance = std::max(averageTolerance, stepAt(b.maxSignal));
    }
    EXPECT_NEAR(m.averageMaxRgb, reference::tenths(double(sum / pixels)), averageTolerance) << where << " AverageRGB";
    for (size_t slot = 0; slot < 9; ++slot) {
        const unsigned index = FrameMeasurement::kDistributionIndex[slot];
        const std::string what = where + " slot " + std::to_string(index);
        if (index == 10) {
            uint64_t dark = 0;
            for (const Band& b : bands) dark += b.luminance <= 100.0 ? b.pixels : 0;
            // A whole percentage with halves rounded up: 1 dark pixel of 8 is 12.5 %, and (200 +
            // 8) / 16 gives 13.
            EXPECT_EQ(m.distribution[slot], uint32_t((dark * 200 + pixels) / (2 * pixels))) << what;
        } else if (index == 5) {
            // This slot ranks by luminance instead of maxRGB. A band stores no signal for its
            // luminance, so the tolerance converts it back to PQ.
            const Band& b = percentileBand(bands, 9999, &Band::luminance);
            EXPECT_NEAR(m.distribution[slot], reference::tenths(b.luminance), stepAt(reference::nitsToPq(b.luminance)))
                << what;
        } else {
            const Band& b = percentileBand(bands, index == 99 ? 9998 : index * 100, &Band::maxRgb);
            EXPECT_NEAR(m.distribution[slot], reference::tenths(b.maxRgb), stepAt(b.maxSignal)) << what;
        }
    }
    // The cut detector's histogram: each band in the bin of its maxRGB's
    // 16-bit code (bands are chosen away from the bins' edges).
    std::array<uint32_t, FrameMeasurement::kHistogramBins> histogram{};
    // The shift makes bins of 1024 codes: a signal of 0.5 rounds to 32768 and lands in bin 32, and
    // full signal lands in bin 63.
    for (const Band& b : bands) histogram[size_t(std::lround(b.maxSignal * 65535.0)) >> 10] += uint32_t(b.pixels);
    EXPECT_EQ(m.maxRgbHistogram, histogram) << where;
}

TEST(ClipMeasurement, EveryFrameOfEveryContainerToTheUnit) {
    const auto layout = readLayout();
    ASSERT_EQ(layout.at("grey").size(), 12u);
    ASSERT_EQ(layout.at("colour").size(), 8u);
    struct Clip {
        const char* file;
        const char* layout;
    };
    const Clip clips[] = {
        {"grey-bands.hevc", "grey"},          {"grey-bands-hevc.mkv", "grey"},     {"grey-bands-hevc.mp4", "grey"},
        {"grey-bands-hevc.ts", "grey"},       {"grey-bands-av1.ivf", "grey"},      {"colour-bands-av1.ivf", "colour"},
        {"colour-bands.obu", "colour"},       {"colour-bands-av1.mkv", "colour"},  {"colour-bands-av1.mp4", "colour"},
        {"colour-bands-hevc.mkv", "colour"},
    };
    PictureConverter converter(2);
    for (const Clip& clip : clips) {
        const auto& frames = layout.at(clip.layout);
        VideoDecoder decoder(kClips + clip.file, 2);
        YcbcrPicture picture;
        PqPicture pq;
        DecodedFrameInfo info;
        size_t decoded = 0;
        while (decoder.next(&picture, info)) {
            // Stops before `frames` is indexed past its end; the count after the loop catches a
            // clip that ends early.
            ASSERT_LT(decoded, frames.size()) << clip.file;
            EXPECT_TRUE(picture.tags.notBt2020PqReason().empty()) << clip.file;
            converter.convert(picture, pq);
            expectMeasurement(measureFrame(pq, 2), frames[decoded],
                              std::string(clip.file) + " frame " + std::to_string(decoded));
            ++decoded;
        }
        EXPECT_EQ(decoded, frames.size()) << clip.file;
    }
}

}  // namespace
}  // namespace tonemill::tool
