#include "tools/output/ColourConversion.h"

#include <algorithm>
#include <cmath>

#include "tools/common/ParallelFor.h"

namespace tonemill::tool {

namespace {

// BT.2020 luma weights.
constexpr double kKr = 0.2627;
constexpr double kKb = 0.0593;
constexpr double kKg = 1.0 - kKr - kKb;

}  // namespace

std::array<double, 3> bt2020YcbcrToRgbPrime(int y, int cb, int cr, bool fullRange) {
    const double luma = fullRange ? y / 1023.0 : (y - 64) / 876.0;
    const double blue = fullRange ? (cb - 512) / 1023.0 : (cb - 512) / 896.0;
    const double red = fullRange ? (cr - 512) / 1023.0 : (cr - 512) / 896.0;
    const double r = luma + 2.0 * (1.0 - kKr) * red;
    const double b = luma + 2.0 * (1.0 - kKb) * blue;
    const double g = luma - 2.0 * kKb * (1.0 - kKb) / kKg * blue - 2.0 * kKr * (1.0 - kKr) / kKg * red;
    return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
}

ColourTables::ColourTables() : mPqNits(65536), mSrgb8(65536) {
    for (size_t i = 0; i < mPqNits.size(); ++i) {
        mPqNits[i] = pqEotf(i / 65535.0);
        mSrgb8[i] = static_cast<uint8_t>(std::lround(srgbEncode(i / 65535.0) * 255.0));
    }
}

void ycbcrToPqRows(const YcbcrPicture& in, PqPicture& out, int firstRow, int endRow) {
    // The matrix in float, scaled straight to 16-bit codes: the inputs are
    // 10-bit codes, so float keeps them far apart.
    const float lumaScale = 65535.0f * (in.fullRange ? 1.0f / 1023.0f : 1.0f / 876.0f);
    const float lumaOffset = in.fullRange ? 0.0f : 64.0f;
    const float chromaScale = 65535.0f * (in.fullRange ? 1.0f / 1023.0f : 1.0f / 896.0f);
    const float crToR = float(2.0 * (1.0 - kKr)) * chromaScale;
    const float cbToB = float(2.0 * (1.0 - kKb)) * chromaScale;
    const float cbToG = float(2.0 * kKb * (1.0 - kKb) / kKg) * chromaScale;
    const float crToG = float(2.0 * kKr * (1.0 - kKr) / kKg) * chromaScale;
    const int chromaWidth = in.chromaWidth();
    for (int row = firstRow; row < endRow; ++row) {
        const uint16_t* luma = &in.y[size_t(row) * size_t(in.width)];
        const size_t chromaRow = size_t(row >> in.chromaShiftY) * size_t(chromaWidth);
        const uint16_t* cb = &in.cb[chromaRow];
        const uint16_t* cr = &in.cr[chromaRow];
        uint16_t* rgb = &out.rgb[size_t(row) * size_t(in.width) * 3];
        for (int x = 0; x < in.width; ++x) {
            const float l = (float(luma[x]) - lumaOffset) * lumaScale;
            const float b = float(cb[x >> in.chromaShiftX]) - 512.0f;
            const float r = float(cr[x >> in.chromaShiftX]) - 512.0f;
            const float channels[3] = {l + crToR * r, l - cbToG * b - crToG * r, l + cbToB * b};
            for (int c = 0; c < 3; ++c)
                rgb[3 * x + c] = static_cast<uint16_t>(std::clamp(channels[c], 0.0f, 65535.0f) + 0.5f);
        }
    }
}

PqPicture ycbcrToPq(const YcbcrPicture& in, unsigned jobs) {
    PqPicture out;
    out.width = in.width;
    out.height = in.height;
    out.rgb.resize(size_t(in.width) * size_t(in.height) * 3);
    parallelFor(size_t(in.height), jobs, [&](size_t first, size_t end) { ycbcrToPqRows(in, out, int(first), int(end)); });
    return out;
}

}  // namespace tonemill::tool
