#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonemill::tool {

// A decoded picture as Y'CbCr code values scaled to 10 bits (0..1023), one
// plane each; the chroma planes are subsampled by 2^chromaShiftX across and
// 2^chromaShiftY down (4:2:0 has both at 1).
struct YcbcrPicture {
    int width = 0;
    int height = 0;
    int chromaShiftX = 0;
    int chromaShiftY = 0;
    bool fullRange = false;  // false: limited ("TV") range, Y' 64..940, Cb and Cr 64..960
    std::vector<uint16_t> y, cb, cr;
    int chromaWidth() const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
    int chromaHeight() const { return (height + (1 << chromaShiftY) - 1) >> chromaShiftY; }
};

// R'G'B' with BT.2020 primaries and the PQ transfer, each channel quantised to
// 16 bits (65535 = 10,000 nits), three words (R, G, B) per pixel, rows top to
// bottom. Sixteen bits keep the decoded 10-bit signal with room to spare, and
// let every per-pixel function of the signal be a table of 65536 entries.
struct PqPicture {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> rgb;
    const uint16_t* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// An 8-bit R'G'B' picture ready for a PNG file, three bytes per pixel.
struct Rgb8Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

}  // namespace tonemill::tool
