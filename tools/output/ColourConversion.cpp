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

// ST 2084 constants.
constexpr double kM1 = 2610.0 / 16384.0;
constexpr double kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0;
constexpr double kC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kC3 = 2392.0 / 4096.0 * 32.0;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

Matrix3 inverse(const Matrix3& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix3 r;
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// RGB to XYZ: the primaries' XYZ columns scaled so that RGB 1,1,1 is the white.
Matrix3 rgbToXyz(const Primaries& p) {
    auto column = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1.0 - x - y) / y}; };
    const auto r = column(p.redX, p.redY), g = column(p.greenX, p.greenY), b = column(p.blueX, p.blueY);
    const auto w = column(p.whiteX, p.whiteY);
    const Matrix3 unscaled{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    const Matrix3 inv = inverse(unscaled);
    double s[3];
    for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    Matrix3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = unscaled[i][j] * s[j];
    return m;
}

}  // namespace

Matrix3 rgbToRgbMatrix(const Primaries& from, const Primaries& to) {
    return multiply(inverse(rgbToXyz(to)), rgbToXyz(from));
}

double pqEotf(double signal) {
    if (!(signal > 0.0)) return 0.0;
    const double p = std::pow(signal, 1.0 / kM2);
    return 10000.0 * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1.0 / kM1);
}

double pqInverseEotf(double nits) {
    if (!(nits > 0.0)) return 0.0;
    const double y = std::pow(nits / 10000.0, kM1);
    return std::pow((kC1 + kC2 * y) / (1.0 + kC3 * y), kM2);
}

double srgbEncode(double linear) {
    if (!(linear > 0.0)) return 0.0;
    if (linear >= 1.0) return 1.0;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

std::array<double, 3> bt2020YcbcrToRgbPrime(int y, int cb, int cr, bool fullRange) {
    const double luma = fullRange ? y / 1023.0 : (y - 64) / 876.0;
    const double blue = fullRange ? (cb - 512) / 1023.0 : (cb - 512) / 896.0;
    const double red = fullRange ? (cr - 512) / 1023.0 : (cr - 512) / 896.0;
    const double r = luma + 2.0 * (1.0 - kKr) * red;
    const double b = luma + 2.0 * (1.0 - kKb) * blue;
    const double g = luma - 2.0 * kKb * (1.0 - kKb) / kKg * blue - 2.0 * kKr * (1.0 - kKr) / kKg * red;
    return {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
}

uint16_t pqCode(double signal) { return static_cast<uint16_t>(std::lround(std::clamp(signal, 0.0, 1.0) * 65535.0)); }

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
