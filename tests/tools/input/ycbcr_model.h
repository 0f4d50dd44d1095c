#pragma once

// A plain model of Y'CbCr to R'G'B' for the conversion's tests: the BT.2020
// non-constant-luminance matrix and chroma brought to full size by linear
// interpolation at the chroma location's positions, all in double.

#include <algorithm>
#include <array>
#include <cmath>

#include "tools/common/Picture.h"

namespace tonemill::tool::model {

// Y'CbCr codes of `depth` bits to R'G'B' 0..1 (clamped), limited range
// (16..235 and 16..240 scaled to the depth) or full range (0..2^depth - 1).
inline std::array<double, 3> bt2020RgbPrime(double y, double cb, double cr, int depth, bool fullRange) {
    const double kr = 0.2627, kb = 0.0593, kg = 1.0 - kr - kb;
    const double scale = double(1 << (depth - 8));
    const double top = double((1 << depth) - 1);
    const double mid = double(1 << (depth - 1));
    const double luma = fullRange ? y / top : (y - 16.0 * scale) / (219.0 * scale);
    const double blue = fullRange ? (cb - mid) / top : (cb - mid) / (224.0 * scale);
    const double red = fullRange ? (cr - mid) / top : (cr - mid) / (224.0 * scale);
    const double r = luma + 2.0 * (1.0 - kr) * red;
    const double b = luma + 2.0 * (1.0 - kb) * blue;
    const double g = luma - 2.0 * kb * (1.0 - kb) / kg * blue - 2.0 * kr * (1.0 - kr) / kg * red;
    return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
}

// Where chroma sample (0, 0) sits in luma samples, across and down, for a
// picture subsampled in both directions.
inline std::array<double, 2> chromaOrigin(ChromaLocation l) {
    switch (l) {
        case ChromaLocation::Center: return {0.5, 0.5};
        case ChromaLocation::TopLeft: return {0.0, 0.0};
        case ChromaLocation::Top: return {0.5, 0.0};
        case ChromaLocation::BottomLeft: return {0.0, 1.0};
        case ChromaLocation::Bottom: return {0.5, 1.0};
        default: return {0.0, 0.5};  // left, and unspecified
    }
}

// A chroma plane's value at luma sample (x, y), interpolated linearly
// between its samples (held at the edges).
inline double chromaAt(const PixelVector<uint16_t>& plane, const YcbcrPicture& p, int x, int y) {
    auto axis = [](int at, int shift, double origin, int size, int& i0, double& f) {
        if (shift == 0) {
            i0 = at;
            f = 0.0;
            return;
        }
        const double pos = (double(at) - origin) / double(1 << shift);
        const double fl = std::floor(pos);
        i0 = int(fl);
        f = pos - fl;
        if (i0 < 0) {
            i0 = 0;
            f = 0.0;
        }
        if (i0 >= size - 1) {
            i0 = size - 1;
            f = 0.0;
        }
    };
    const auto origin = chromaOrigin(p.chromaLocation);
    int x0, y0;
    double fx, fy;
    axis(x, p.chromaShiftX, p.chromaShiftX ? origin[0] : 0.0, p.chromaWidth(), x0, fx);
    axis(y, p.chromaShiftY, p.chromaShiftY ? origin[1] : 0.0, p.chromaHeight(), y0, fy);
    const int x1 = std::min(x0 + 1, p.chromaWidth() - 1), y1 = std::min(y0 + 1, p.chromaHeight() - 1);
    auto at = [&](int cx, int cy) { return double(plane[size_t(cy) * size_t(p.chromaWidth()) + size_t(cx)]); };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x1, y0)) + fy * ((1 - fx) * at(x0, y1) + fx * at(x1, y1));
}

// The model's R'G'B' of pixel (x, y), 0..1.
inline std::array<double, 3> pixelRgbPrime(const YcbcrPicture& p, int x, int y) {
    return bt2020RgbPrime(p.y[size_t(y) * size_t(p.width) + size_t(x)], chromaAt(p.cb, p, x, y),
                          chromaAt(p.cr, p, x, y), p.bitDepth, p.fullRange);
}

}  // namespace tonemill::tool::model
