// The conversion of decoded pictures to 16-bit PQ R'G'B' (zimg), against a
// plain model: the matrix at each bit depth and range, chroma interpolated at
// the chroma location's positions, bands and threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "tests/tools/input/ycbcr_model.h"
#include "tools/input/PictureConversion.h"

namespace tonemill::tool {
namespace {

// A picture of random codes (a fixed seed) in the legal range of its depth.
YcbcrPicture randomPicture(int width, int height, int shiftX, int shiftY, int depth, bool fullRange,
                           ChromaLocation location, uint32_t seed) {
    YcbcrPicture p;
    p.width = width;
    p.height = height;
    p.chromaShiftX = shiftX;
    p.chromaShiftY = shiftY;
    p.bitDepth = depth;
    p.fullRange = fullRange;
    p.chromaLocation = location;
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    const uint32_t range = 1u << depth;
    p.y.resize(size_t(width) * size_t(height));
    p.cb.resize(size_t(p.chromaWidth()) * size_t(p.chromaHeight()));
    p.cr.resize(p.cb.size());
    for (auto* plane : {&p.y, &p.cb, &p.cr})
        for (auto& v : *plane) v = uint16_t(next() % range);
    return p;
}

// The largest difference to the model over the picture, in 16-bit steps.
double largestDifference(const YcbcrPicture& in, const PqPicture& out) {
    double worst = 0.0;
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const auto rgb = model::pixelRgbPrime(in, x, y);
            for (size_t c = 0; c < 3; ++c) worst = std::max(worst, std::fabs(out.pixel(x, y)[c] - rgb[c] * 65535.0));
        }
    return worst;
}

// zimg works in float: its result stays within a step of the double model
// (the clamp and the last rounding).
constexpr double kSteps = 1.0;

TEST(PictureConversion, MatrixAndRangeAtEveryDepth) {
    struct Case {
        int depth;
        bool fullRange;
    };
    for (const Case& c : {Case{8, false}, Case{8, true}, Case{10, false}, Case{10, true}, Case{12, false},
                          Case{16, true}}) {
        const YcbcrPicture in = randomPicture(64, 8, 0, 0, c.depth, c.fullRange, ChromaLocation::Left, 7);
        const PqPicture out = ycbcrToPq(in, 1);
        EXPECT_LE(largestDifference(in, out), kSteps) << c.depth << " bits, full range " << c.fullRange;
    }
}

TEST(PictureConversion, GreysAndPrimariesHitTheirCodes) {
    // Limited range, 10 bits: black, white, mid grey and a pure red.
    const double kr = 0.2627, kb = 0.0593;
    struct Case {
        uint16_t y, cb, cr;
        std::array<double, 3> rgb;
    };
    const Case cases[] = {
        {64, 512, 512, {0, 0, 0}},
        {940, 512, 512, {1, 1, 1}},
        {502, 512, 512, {0.5, 0.5, 0.5}},
        {uint16_t(std::lround(64 + 876 * kr)), uint16_t(std::lround(512 - 896 * kr / (2 * (1 - kb)))), 960, {1, 0, 0}},
        {4, 512, 512, {0, 0, 0}},  // below black: clamped
    };
    for (const Case& c : cases) {
        YcbcrPicture in = randomPicture(4, 2, 1, 1, 10, false, ChromaLocation::Left, 1);
        std::fill(in.y.begin(), in.y.end(), c.y);
        std::fill(in.cb.begin(), in.cb.end(), c.cb);
        std::fill(in.cr.begin(), in.cr.end(), c.cr);
        const PqPicture out = ycbcrToPq(in, 1);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(out.pixel(1, 1)[i] / 65535.0, c.rgb[i], 1.5e-3) << c.y << " " << c.cb << " " << c.cr;
    }
}

// Chroma interpolated where the stream says its samples sit: 4:2:0, 4:2:2
// and every location, on random pictures whose sizes make several bands, a
// last short band, and odd widths and heights.
TEST(PictureConversion, ChromaFollowsTheChromaLocation) {
    struct Case {
        int width, height, shiftX, shiftY;
        ChromaLocation location;
    };
    const Case cases[] = {
        {64, 150, 1, 1, ChromaLocation::Left},     {64, 150, 1, 1, ChromaLocation::Unspecified},
        {64, 150, 1, 1, ChromaLocation::Center},   {64, 150, 1, 1, ChromaLocation::TopLeft},
        {64, 150, 1, 1, ChromaLocation::Top},      {64, 150, 1, 1, ChromaLocation::BottomLeft},
        {64, 150, 1, 1, ChromaLocation::Bottom},   {37, 133, 1, 1, ChromaLocation::TopLeft},
        {38, 70, 1, 0, ChromaLocation::Left},      {33, 9, 0, 0, ChromaLocation::Left},
    };
    for (const Case& c : cases) {
        const YcbcrPicture in = randomPicture(c.width, c.height, c.shiftX, c.shiftY, 10, false, c.location, 99);
        const PqPicture out = ycbcrToPq(in, 3);
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        EXPECT_LE(largestDifference(in, out), kSteps)
            << c.width << "x" << c.height << " location " << int(c.location) << " shifts " << c.shiftX << c.shiftY;
    }
}

// One thread converts the picture whole, more in bands: the same picture,
// whatever the subsampling, siting, depth, range and size.
TEST(PictureConversion, ResultDoesNotDependOnThreadsOrReuse) {
    struct Case {
        int width, height, shiftX, shiftY, depth;
        bool fullRange;
        ChromaLocation location;
    };
    const Case cases[] = {
        {130, 301, 1, 1, 10, false, ChromaLocation::TopLeft}, {130, 300, 1, 1, 10, false, ChromaLocation::Left},
        {67, 200, 1, 1, 10, false, ChromaLocation::Center},   {64, 129, 1, 1, 8, false, ChromaLocation::Bottom},
        {64, 150, 1, 1, 10, false, ChromaLocation::Top},      {64, 150, 1, 1, 12, true, ChromaLocation::BottomLeft},
        {90, 150, 1, 0, 10, false, ChromaLocation::Left},     {33, 140, 1, 0, 12, false, ChromaLocation::Center},
        {40, 131, 0, 0, 10, false, ChromaLocation::Left},     {40, 70, 0, 0, 16, true, ChromaLocation::Left},
        {16000, 130, 1, 1, 10, false, ChromaLocation::Left},
    };
    for (const Case& c : cases) {
        const YcbcrPicture in = randomPicture(c.width, c.height, c.shiftX, c.shiftY, c.depth, c.fullRange, c.location, 5);
        const PqPicture one = ycbcrToPq(in, 1);
        for (unsigned jobs : {2u, 3u, 8u})
            EXPECT_TRUE(ycbcrToPq(in, jobs).rgb == one.rgb)
                << c.width << "x" << c.height << " shifts " << c.shiftX << c.shiftY << ", " << c.depth << " bits, location "
                << int(c.location) << ": " << jobs << " threads";
    }
    const YcbcrPicture in = randomPicture(130, 301, 1, 1, 10, false, ChromaLocation::TopLeft, 5);
    const PqPicture one = ycbcrToPq(in, 1);
    // A converter keeps its graphs: a second picture of the same format, then
    // one of another, come out as from a fresh converter.
    PictureConverter converter(4);
    PqPicture out;
    const YcbcrPicture other = randomPicture(64, 64, 0, 0, 12, true, ChromaLocation::Left, 6);
    converter.convert(in, out);
    converter.convert(other, out);
    EXPECT_TRUE(out.rgb == ycbcrToPq(other, 1).rgb);
    converter.convert(in, out);
    EXPECT_TRUE(out.rgb == one.rgb);
}

// Planes read where they lie (a decoder's buffers): rows further apart than
// the picture is wide, at addresses zimg can take in place or not.
TEST(PictureConversion, PlanesReadInPlaceGiveTheSamePicture) {
    const YcbcrPicture in = randomPicture(100, 70, 1, 1, 10, false, ChromaLocation::Left, 9);
    const PqPicture expected = ycbcrToPq(in, 1);
    for (const size_t strideSamples : {size_t(128), size_t(131)}) {  // 256 bytes: aligned; 262: not
        PixelVector<uint16_t> padded[3];
        YcbcrPlanes planes;
        const PixelVector<uint16_t>* from[3] = {&in.y, &in.cb, &in.cr};
        for (int p = 0; p < 3; ++p) {
            const int width = p == 0 ? in.width : in.chromaWidth(), height = p == 0 ? in.height : in.chromaHeight();
            padded[p].assign(strideSamples * size_t(height), 0xffff);
            for (int row = 0; row < height; ++row)
                std::copy_n(from[p]->data() + size_t(row) * size_t(width), width, padded[p].data() + size_t(row) * strideSamples);
            planes.data[p] = padded[p].data();
            planes.stride[p] = ptrdiff_t(strideSamples * 2);
        }
        PictureConverter converter(2);
        PqPicture out;
        converter.convert(in, planes, out);
        EXPECT_TRUE(out.rgb == expected.rgb) << strideSamples << " samples a row";
    }
}

// Rows given one at a time: every row once, equal to the converted
// picture's, also where the last band overlaps the one before (heights that
// are not a multiple of the band), and on a picture so wide that zimg hands
// a band's rows over in pieces, one piece of every row before the next.
TEST(PictureConversion, RowsAreGivenOnceAndEqualThePicture) {
    struct Case {
        int width, height;
    };
    const Case cases[] = {{40, 1}, {40, 64}, {40, 100}, {40, 129}, {40, 301}, {16000, 1}, {16000, 129}};
    for (const Case& c : cases) {
        const YcbcrPicture in = randomPicture(c.width, c.height, 1, 1, 10, false, ChromaLocation::TopLeft, 3);
        const PqPicture expected = ycbcrToPq(in, 1);
        for (const unsigned jobs : {1u, 3u}) {
            PictureConverter converter(jobs);
            std::vector<int> given(size_t(c.height), 0);
            bool equal = true;
            std::mutex mutex;
            converter.convertRows(in, planesOf(in), [&](int row, const uint16_t* r, const uint16_t* g, const uint16_t* b) {
                std::lock_guard<std::mutex> lock(mutex);
                ++given[size_t(row)];
                for (int x = 0; x < in.width; ++x) {
                    const uint16_t* px = expected.pixel(x, row);
                    equal = equal && r[x] == px[0] && g[x] == px[1] && b[x] == px[2];
                }
            });
            EXPECT_TRUE(std::all_of(given.begin(), given.end(), [](int n) { return n == 1; }))
                << c.width << "x" << c.height << ", " << jobs << " threads";
            EXPECT_TRUE(equal) << c.width << "x" << c.height << ", " << jobs << " threads";
        }
    }
}

TEST(PictureConversion, RefusesWhatItCannotRead) {
    YcbcrPicture in = randomPicture(8, 8, 1, 1, 10, false, ChromaLocation::Left, 1);
    in.cb.resize(3);  // planes smaller than the picture
    EXPECT_THROW(ycbcrToPq(in, 1), PictureConversionError);
    in = randomPicture(8, 8, 1, 1, 10, false, ChromaLocation::Left, 1);
    in.bitDepth = 17;
    EXPECT_THROW(ycbcrToPq(in, 1), PictureConversionError);
    const PqPicture empty = ycbcrToPq(YcbcrPicture{}, 1);
    EXPECT_EQ(empty.width, 0);
    EXPECT_TRUE(empty.rgb.empty());
}

}  // namespace
}  // namespace tonemill::tool
