// The per-frame measurement on small hand-built pictures: the slots'
// definitions at their edges, the units, and independence from threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "tests/tools/analysis/pq_reference.h"
#include "tools/analysis/FrameMeasurement.h"
#include "tools/common/ColourScience.h"

namespace tonemill::tool {
namespace {

using reference::codeNits;
using reference::tenths;

struct Pixel {
    uint16_t r, g, b;
};

// A picture of runs of pixels (count, colour), filled row by row.
PqPicture pictureOf(int width, int height, const std::vector<std::pair<size_t, Pixel>>& runs) {
    PqPicture p;
    p.width = width;
    p.height = height;
    for (const auto& [count, px] : runs)
        for (size_t i = 0; i < count; ++i) p.rgb.insert(p.rgb.end(), {px.r, px.g, px.b});
    EXPECT_EQ(p.rgb.size(), size_t(width) * size_t(height) * 3);
    return p;
}

// Slot positions in FrameMeasurement::distribution.
enum Slot { P1, P99_99Y, Share100, P25, P50, P75, P90, P95, P99_98 };

TEST(FrameMeasurement, OnePixel) {
    const Pixel px{30000, 42000, 12000};
    const FrameMeasurement m = measureFrame(pictureOf(1, 1, {{1, px}}));
    EXPECT_EQ(m.pixels, 1u);
    EXPECT_EQ(m.maxScl[0], tenths(codeNits(px.r)));
    EXPECT_EQ(m.maxScl[1], tenths(codeNits(px.g)));
    EXPECT_EQ(m.maxScl[2], tenths(codeNits(px.b)));
    const uint32_t maxRgb = tenths(codeNits(42000));
    EXPECT_EQ(m.averageMaxRgb, maxRgb);
    for (Slot s : {P1, P25, P50, P75, P90, P95, P99_98}) EXPECT_EQ(m.distribution[s], maxRgb) << s;
    const double y = reference::luminance(codeNits(px.r), codeNits(px.g), codeNits(px.b));
    EXPECT_EQ(m.distribution[P99_99Y], tenths(codeNits(reference::nearestCode(y))));
    EXPECT_EQ(m.distribution[Share100], y <= 100.0 ? 100u : 0u);
    EXPECT_EQ(m.maxRgbHistogram[42000 >> 10], 1u);
}

// The shape histogram: quarter stops around the median of the lit pixels,
// black apart, the ends taking what lies beyond; blind to a gain.
TEST(FrameMeasurement, ShapeHistogramIsBlindToAGain) {
    // Pixels at the middle of their bins, k quarter stops from the median (10 cd/m2 x gain).
    auto picture = [](double gain) {
        std::vector<std::pair<size_t, Pixel>> runs = {{2, {0, 0, 0}}};
        for (int k : {-40, -20, -7, 0, 0, 3, 12, 40}) {
            const double nits = std::min(10000.0, 10.0 * gain * std::pow(2.0, (k + (k ? 0.5 : 0.0)) / 4.0));
            const uint16_t code = reference::nearestCode(nits);
            runs.push_back({1, {code, uint16_t(code / 2), 0}});
        }
        return pictureOf(10, 1, runs);
    };
    const FrameMeasurement m = measureFrame(picture(1.0));
    std::array<uint32_t, FrameMeasurement::kHistogramBins> expected{};
    expected[0] = 2;
    for (int bin : {1, 32 - 20, 32 - 7, 32, 32, 32 + 3, 32 + 12, 63}) ++expected[size_t(bin)];
    EXPECT_EQ(m.shapeHistogram, expected);
    for (double gain : {2.0, 4.0, 1.0 / 8.0}) {  // the brightest pixel, clipped at 10000 cd/m2, stays at the top
        const FrameMeasurement other = measureFrame(picture(gain));
        EXPECT_EQ(other.shapeHistogram, m.shapeHistogram) << gain;
        EXPECT_NE(other.maxRgbHistogram, m.maxRgbHistogram) << gain;
    }
    EXPECT_EQ(measureFrame(pictureOf(2, 2, {{4, {0, 0, 0}}})).shapeHistogram[0], 4u);
}

TEST(FrameMeasurement, BlackWhiteAndEmpty) {
    const FrameMeasurement black = measureFrame(pictureOf(5, 3, {{15, {0, 0, 0}}}));
    EXPECT_EQ(black.maxScl, (std::array<uint32_t, 3>{0, 0, 0}));
    EXPECT_EQ(black.averageMaxRgb, 0u);
    EXPECT_EQ(black.distribution, (std::array<uint32_t, 9>{0, 0, 100, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(black.maxRgbHistogram[0], 15u);

    const FrameMeasurement peak = measureFrame(pictureOf(3, 5, {{15, {65535, 65535, 65535}}}));
    EXPECT_EQ(peak.maxScl, (std::array<uint32_t, 3>{100000, 100000, 100000}));
    EXPECT_EQ(peak.averageMaxRgb, 100000u);
    EXPECT_EQ(peak.distribution,
              (std::array<uint32_t, 9>{100000, 100000, 0, 100000, 100000, 100000, 100000, 100000, 100000}));
    EXPECT_EQ(peak.maxRgbHistogram[63], 15u);

    const FrameMeasurement none = measureFrame(PqPicture{});
    EXPECT_EQ(none.pixels, 0u);
    EXPECT_EQ(none.distribution, (std::array<uint32_t, 9>{}));

    PqPicture shortOfSamples = pictureOf(3, 5, {{15, {0, 0, 0}}});
    shortOfSamples.rgb.pop_back();
    EXPECT_THROW(measureFrame(shortOfSamples), std::invalid_argument);
}

// A percentile is the smallest value with at least p % of the pixels at or
// below it: exactly p % of dark pixels still gives the dark value, one
// pixel fewer the bright one.
TEST(FrameMeasurement, PercentilesOnBandEdges) {
    const Pixel dark{20000, 20000, 20000}, bright{50000, 50000, 50000};
    const uint32_t darkNits = tenths(codeNits(20000)), brightNits = tenths(codeNits(50000));
    struct Case {
        size_t darkPixels, brightPixels;
        Slot slot;
        uint32_t expected;
    };
    const Case cases[] = {
        {1, 99, P1, darkNits},          {0, 100, P1, brightNits},     {25, 75, P25, darkNits},
        {24, 76, P25, brightNits},      {50, 50, P50, darkNits},      {49, 51, P50, brightNits},
        {9998, 2, P99_98, darkNits},    {9997, 3, P99_98, brightNits}, {9999, 1, P99_99Y, darkNits},
        {9998, 2, P99_99Y, brightNits}, {95, 5, P95, darkNits},       {94, 6, P95, brightNits},
    };
    for (const Case& c : cases) {
        const size_t pixels = c.darkPixels + c.brightPixels;
        const FrameMeasurement m = measureFrame(pictureOf(int(pixels / 10), 10, {{c.darkPixels, dark}, {c.brightPixels, bright}}));
        EXPECT_EQ(m.distribution[c.slot], c.expected) << c.darkPixels << " dark, " << c.brightPixels << " bright, slot " << c.slot;
    }
}

// maxRGB and Y differ on colours: a saturated blue is bright in maxRGB and
// dark in Y. The share of Y at most 100 cd/m2 rounds to the nearest percent.
TEST(FrameMeasurement, ColoursSplitMaxRgbFromLuminance) {
    const Pixel blue{0, 0, 45000};  // about 500 nits of blue, Y about 30
    const Pixel grey{40000, 40000, 40000};  // above 100 nits
    const double blueY = reference::luminance(0, 0, codeNits(45000));
    ASSERT_LT(blueY, 100.0);
    ASSERT_GT(codeNits(40000), 100.0);
    struct Case {
        size_t blue, grey;
        uint32_t share;
    };
    for (const Case& c : {Case{1, 199, 1}, Case{1, 200, 0}, Case{150, 50, 75}, Case{200, 0, 100}}) {
        const FrameMeasurement m = measureFrame(pictureOf(int(c.blue + c.grey), 1, {{c.blue, blue}, {c.grey, grey}}));
        EXPECT_EQ(m.distribution[Share100], c.share) << c.blue << " blue of " << c.blue + c.grey;
    }
    const FrameMeasurement m = measureFrame(pictureOf(200, 1, {{200, blue}}));
    EXPECT_EQ(m.distribution[P50], tenths(codeNits(45000)));
    EXPECT_EQ(m.distribution[P99_99Y], tenths(codeNits(reference::nearestCode(blueY))));
    EXPECT_EQ(m.maxScl, (std::array<uint32_t, 3>{0, 0, tenths(codeNits(45000))}));
}

// The mean of linear maxRGB, not of its PQ code.
TEST(FrameMeasurement, AverageIsOfLinearLight) {
    const FrameMeasurement m = measureFrame(pictureOf(4, 1, {{3, {0, 0, 0}}, {1, {0, 60000, 0}}}));
    EXPECT_EQ(m.averageMaxRgb, tenths(codeNits(60000) / 4.0));
}

TEST(FrameMeasurement, ResultDoesNotDependOnThreads) {
    // 300 rows of an odd width, pseudo-random codes.
    PqPicture p;
    p.width = 37;
    p.height = 300;
    uint32_t seed = 3;
    for (size_t i = 0; i < size_t(p.width) * size_t(p.height) * 3; ++i)
        p.rgb.push_back(uint16_t((seed = seed * 1664525u + 1013904223u) >> 16));
    const FrameMeasurement one = measureFrame(p, 1);
    for (unsigned jobs : {2u, 3u, 7u, 64u}) {
        const FrameMeasurement m = measureFrame(p, jobs);
        EXPECT_EQ(m.maxScl, one.maxScl) << jobs;
        EXPECT_EQ(m.averageMaxRgb, one.averageMaxRgb) << jobs;
        EXPECT_EQ(m.distribution, one.distribution) << jobs;
        EXPECT_EQ(m.maxRgbHistogram, one.maxRgbHistogram) << jobs;
    }
    uint64_t inHistogram = 0;
    for (uint32_t n : one.maxRgbHistogram) inHistogram += n;
    EXPECT_EQ(inHistogram, one.pixels);

    // Counted row by row as a picture is made (here bottom up), by a measurer
    // that measured a larger picture and a small flat one before.
    FrameMeasurer measurer;
    PqPicture larger = p;
    larger.height = 310;
    larger.rgb.resize(size_t(larger.width) * 310 * 3, 60000);
    measurer.measure(larger);
    measurer.measure(pictureOf(2, 2, {{4, {100, 200, 300}}}));
    measurer.start(p.width, p.height);
    for (int row = p.height - 1; row >= 0; --row) measurer.addRows(p, row, row + 1);
    const FrameMeasurement rows = measurer.finish();
    EXPECT_EQ(rows.maxScl, one.maxScl);
    EXPECT_EQ(rows.averageMaxRgb, one.averageMaxRgb);
    EXPECT_EQ(rows.distribution, one.distribution);
    EXPECT_EQ(rows.maxRgbHistogram, one.maxRgbHistogram);
    // finish() before every row is counted, or with a row counted twice, is
    // refused; so is a picture of another size than start()'s.
    measurer.start(p.width, p.height);
    measurer.addRows(p, 0, p.height - 1);
    EXPECT_THROW(measurer.finish(), std::logic_error);
    measurer.addRows(p, 0, 2);
    EXPECT_THROW(measurer.finish(), std::logic_error);
    EXPECT_THROW(measurer.addRows(larger, 0, 1), std::invalid_argument);
}

void expectSameMeasurement(const FrameMeasurement& a, const FrameMeasurement& b, const std::string& what) {
    EXPECT_EQ(a.maxScl, b.maxScl) << what;
    EXPECT_EQ(a.averageMaxRgb, b.averageMaxRgb) << what;
    EXPECT_EQ(a.distribution, b.distribution) << what;
    EXPECT_EQ(a.maxRgbHistogram, b.maxRgbHistogram) << what;
    EXPECT_EQ(a.pixels, b.pixels) << what;
}

// The 99.99th percentile of Y keeps the codes of only the pixels that can
// still reach it, judged from the rows counted so far: whichever order the
// rows come in, and however the brightest pixels lie, it is the one every
// pixel's exact code gives. Rows in planes (counted several pixels at a time
// where the processor can) measure as the interleaved picture does.
TEST(FrameMeasurement, BrightestLuminanceDoesNotDependOnWhereOrWhenThePixelsCome) {
    const int width = 101, height = 250;  // 25,250 pixels: at most 2 pixels above the percentile
    uint32_t seed = 11;
    const auto noise = [&](uint32_t range) { return (seed = seed * 1664525u + 1013904223u) >> 8 & (range - 1); };
    using Shape = std::function<Pixel(int x, int y)>;
    const std::pair<const char*, Shape> shapes[] = {
        {"brighter downwards", [&](int, int y) { return Pixel{uint16_t(y * 200 + noise(256)), uint16_t(y * 190), 0}; }},
        {"darker downwards", [&](int, int y) { return Pixel{0, uint16_t(60000 - y * 200 + noise(256)), 500}; }},
        {"noise", [&](int, int) { return Pixel{uint16_t(noise(65536)), uint16_t(noise(65536)), uint16_t(noise(65536))}; }},
        {"a flat bright third at the bottom",
         [&](int, int y) { return y > 170 ? Pixel{50000, 50000, 50000} : Pixel{uint16_t(noise(1024) * 40), 9000, 0}; }},
        {"highlights in the first row only",
         [&](int x, int y) { return y == 0 && x < 5 ? Pixel{uint16_t(60000 + x), 1000, 0} : Pixel{20000, 21000, uint16_t(noise(4096))}; }},
        // Greys of one or two coarse bins of Y, few of them near the top:
        // the brightest pixels share a bin with many others.
        {"a narrow band of greys",
         [&](int, int) {
             const uint16_t grey = uint16_t(50000 + 31 * std::pow(noise(65536) / 65536.0, 32));
             return Pixel{grey, grey, grey};
         }},
        // Black but for two short runs of highlights: the percentile hangs
        // on how long each run is (three pixels above it would be too many).
        {"black with two runs of highlights",
         [&](int x, int y) {
             return y == 100 && x >= 50 && x < 53   ? Pixel{61000, 61000, 61000}
                    : y == 200 && x >= 10 && x < 15 ? Pixel{58000, 58000, 58000}
                                                    : Pixel{0, 0, 0};
         }},
        // Black, full white, and greys about 100 cd/m2 (code 33000 or so).
        {"the ends and 100 cd/m2",
         [&](int x, int) {
             const uint16_t grey = uint16_t(32900 + noise(256));
             return x % 3 == 0 ? Pixel{0, 0, 0} : x % 3 == 1 ? Pixel{65535, 65535, 65535} : Pixel{grey, grey, grey};
         }},
    };
    const std::vector<double>& nits = pqNitsOfCodes();
    std::vector<double> upper;  // of each code's interval: halfway to the next code
    for (int c = 0; c < 65535; ++c) upper.push_back(pqEotf((c + 0.5) / 65535.0));
    for (const auto& [name, shape] : shapes) {
        PqPicture p;
        p.width = width;
        p.height = height;
        std::vector<uint16_t> codes;  // of every pixel's Y
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const Pixel px = shape(x, y);
                p.rgb.insert(p.rgb.end(), {px.r, px.g, px.b});
                const double luminance = 0.2627 * nits[px.r] + 0.6780 * nits[px.g] + 0.0593 * nits[px.b];
                // The code whose interval holds it.
                codes.push_back(uint16_t(std::lower_bound(upper.begin(), upper.end(), luminance) - upper.begin()));
            }
        std::sort(codes.begin(), codes.end());
        const uint32_t expected = tenths(nits[codes[codes.size() - 1 - codes.size() / 10000]]);

        const FrameMeasurement whole = measureFrame(p, 1);
        EXPECT_EQ(whole.distribution[P99_99Y], expected) << name;
        EXPECT_EQ(measureFrame(p, 3).distribution[P99_99Y], expected) << name << ", 3 threads";
        FrameMeasurer measurer;
        measurer.start(width, height);
        for (int y = height - 1; y >= 0; --y) measurer.addRows(p, y, y + 1);
        EXPECT_EQ(measurer.finish().distribution[P99_99Y], expected) << name << ", bottom up";
        // In planes, as the conversion gives them, every other row first.
        measurer.start(width, height);
        for (int first : {1, 0})
            for (int y = first; y < height; y += 2) {
                std::vector<uint16_t> planes[3];
                for (int x = 0; x < width; ++x)
                    for (int ch = 0; ch < 3; ++ch) planes[ch].push_back(p.pixel(x, y)[ch]);
                measurer.addRow(planes[0].data(), planes[1].data(), planes[2].data());
            }
        expectSameMeasurement(measurer.finish(), whole, std::string(name) + ", planes, odd rows first");
    }
}

}  // namespace
}  // namespace tonemill::tool
