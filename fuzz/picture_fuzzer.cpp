// Decoded pictures of any size, depth, subsampling, chroma location and
// range, with planes possibly shorter than the size says and codes beyond
// the depth, through the conversion to PQ R'G'B' and the per-frame
// measurement. The conversion may only refuse with PictureConversionError;
// the measurement must hold its invariants, and measure the rows given one
// at a time by the conversion as it measures the whole picture. A PqPicture
// made straight from the bytes (any size, possibly short) is measured too.
//
// Input layout: width - 1, height - 1, depth selector, shifts / range /
// chroma location, plane flags, then the samples (little-endian 16-bit
// words, repeated as needed).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "tools/analysis/FrameMeasurement.h"
#include "tools/input/PictureConversion.h"

namespace {

using namespace tonemill::tool;

void check(bool condition) {
    if (!condition) abort();
}

void checkMeasurement(const FrameMeasurement& m, uint64_t pixels) {
    check(m.pixels == pixels);
    uint64_t inHistogram = 0;
    for (uint32_t n : m.maxRgbHistogram) inHistogram += n;
    check(inHistogram == pixels);
    for (uint32_t v : m.maxScl) check(v <= 100000);
    check(m.averageMaxRgb <= 100000);
    for (uint32_t v : m.distribution) check(v <= 100000);
    check(m.distribution[2] <= 100);
    // The maxRGB percentiles rise with p and stay at or below the largest channel.
    const size_t rising[] = {0, 3, 4, 5, 6, 7, 8};
    for (size_t i = 1; i < 7; ++i) check(m.distribution[rising[i - 1]] <= m.distribution[rising[i]]);
    if (pixels > 0) check(m.distribution[8] <= std::max({m.maxScl[0], m.maxScl[1], m.maxScl[2]}));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    YcbcrPicture in;
    in.width = 1 + data[0] % 80;
    in.height = 1 + data[1] % 80;
    in.bitDepth = 7 + data[2] % 11;  // 7 and 17 are refused
    in.chromaShiftX = data[3] & 3;   // 3 is refused
    in.chromaShiftY = (data[3] >> 2) & 3;
    in.fullRange = (data[3] & 16) != 0;
    in.chromaLocation = ChromaLocation((data[3] >> 5) & 7);  // 7 is no location
    const uint8_t flags = data[4];
    const uint8_t* samples = data + 5;
    const size_t words = (size - 5) / 2;
    size_t next = 0;
    auto sample = [&] {
        const uint16_t v = uint16_t(samples[2 * (next % words)] | samples[2 * (next % words) + 1] << 8);
        ++next;
        const int depth = std::clamp(in.bitDepth, 1, 16);
        return (flags & 2) ? v : uint16_t(v & ((1u << depth) - 1));  // codes beyond the depth
    };
    if (in.chromaShiftX <= 2 && in.chromaShiftY <= 2) {
        in.y.resize(size_t(in.width) * size_t(in.height));
        in.cb.resize(size_t(in.chromaWidth()) * size_t(in.chromaHeight()) - ((flags & 1) ? 1 : 0));
        in.cr.resize(size_t(in.chromaWidth()) * size_t(in.chromaHeight()));
        for (auto* plane : {&in.y, &in.cb, &in.cr})
            for (auto& v : *plane) v = sample();
    }
    try {
        const unsigned threads = 1 + flags % 3;
        const PqPicture pq = ycbcrToPq(in, threads);
        check(pq.width == in.width && pq.height == in.height);
        const FrameMeasurement m = measureFrame(pq, 1 + (flags >> 2) % 3);
        checkMeasurement(m, uint64_t(in.width) * uint64_t(in.height));
        check(measureFrame(pq, 1).distribution == m.distribution);
        // One thread converts the picture whole, more in bands: the same
        // picture for codes within the depth, as a decoder gives them.
        // (Beyond it, zimg's resize of a band's rows clamps them.)
        const PqPicture whole = threads == 1 ? pq : ycbcrToPq(in, 1);
        if ((flags & 2) == 0) check(whole.rgb == pq.rgb);
        const FrameMeasurement wholeMeasured = threads == 1 ? m : measureFrame(whole, 1);
        // As analyze measures: each row where the conversion writes it.
        PictureConverter converter(1);
        FrameMeasurer measurer;
        measurer.start(in.width, in.height);
        converter.convertRows(in, planesOf(in), [&](int row, const uint16_t* r, const uint16_t* g, const uint16_t* b) {
            for (int x = 0; x < in.width; ++x) {
                const uint16_t* px = whole.pixel(x, row);
                check(r[x] == px[0] && g[x] == px[1] && b[x] == px[2]);
            }
            measurer.addRow(r, g, b);
        });
        const FrameMeasurement rows = measurer.finish();
        check(rows.maxScl == wholeMeasured.maxScl && rows.averageMaxRgb == wholeMeasured.averageMaxRgb &&
              rows.distribution == wholeMeasured.distribution &&
              rows.maxRgbHistogram == wholeMeasured.maxRgbHistogram);
    } catch (const PictureConversionError&) {
    }

    // The bytes as a PqPicture of some size; a short one is refused.
    PqPicture raw;
    raw.width = in.width;
    raw.height = in.height;
    for (size_t i = 0; i < words && raw.rgb.size() < size_t(raw.width) * size_t(raw.height) * 3; ++i)
        raw.rgb.push_back(uint16_t(samples[2 * i] | samples[2 * i + 1] << 8));
    try {
        checkMeasurement(measureFrame(raw, 2), uint64_t(raw.width) * uint64_t(raw.height));
    } catch (const std::invalid_argument&) {
        check(raw.rgb.size() < size_t(raw.width) * size_t(raw.height) * 3);
    }
    return 0;
}
