/*
 * Converts linear RGB between primaries and encodes or decodes the PQ and sRGB curves. A
 * conversion matrix is built by going through XYZ, from chromaticities alone. The PQ pair works on
 * absolute luminance, and the code table and the quantiser share the divisor 65535, so a code's
 * entry is the luminance of the signal it stands for.
 */
#include "tools/common/ColourScience.h"

#include <algorithm>
#include <cmath>

namespace tonemill::tool {

namespace {

// ST 2084 constants.
constexpr double kM1 = 2610.0 / 16384.0;
constexpr double kM2 = 2523.0 / 4096.0 * 128.0;
constexpr double kC1 = 3424.0 / 4096.0;
constexpr double kC2 = 2413.0 / 4096.0 * 32.0;
constexpr double kC3 = 2392.0 / 4096.0 * 32.0;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    // Zeroed because the loop adds into it.
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}

// Cofactors over the determinant. A singular matrix is not caught and divides by zero, so the
// three primaries must not lie on one line.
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
    // XYZ of a chromaticity at Y = 1; y must not be 0.
    auto column = [](double x, double y) { return std::array<double, 3>{x / y, 1.0, (1.0 - x - y) / y}; };
    const auto r = column(p.redX, p.redY), g = column(p.greenX, p.greenY), b = column(p.blueX, p.blueY);
    const auto w = column(p.whiteX, p.whiteY);
    const Matrix3 unscaled{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    const Matrix3 inv = inverse(unscaled);
    double s[3];
    // How much of each primary adds up to the white; these amounts then scale the columns.
    for (int i = 0; i < 3; ++i) s[i] = inv[i][0] * w[0] + inv[i][1] * w[1] + inv[i][2] * w[2];
    Matrix3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = unscaled[i][j] * s[j];
    return m;
}

}  // namespace

Matrix3 rgbToRgbMatrix(const Primaries& from, const Primaries& to) {
    // Applied right to left: source RGB to XYZ, then XYZ to target RGB.
    return multiply(inverse(rgbToXyz(to)), rgbToXyz(from));
}

double pqEotf(double signal) {
    if (!(signal > 0.0)) return 0.0;
    const double p = std::pow(signal, 1.0 / kM2);
    // At signal 1, p is 1 and both parts of the fraction are 0.1640625, giving exactly the 10000
    // peak. The max keeps tiny signals, where p is under kC1, from raising a negative number to a
    // fractional power.
    return 10000.0 * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1.0 / kM1);
}

double pqInverseEotf(double nits) {
    // Zero, negative and NaN input give exactly 0, where the formula would give about 7e-7 at
    // zero.
    if (!(nits > 0.0)) return 0.0;
    const double y = std::pow(nits / 10000.0, kM1);
    return std::pow((kC1 + kC2 * y) / (1.0 + kC3 * y), kM2);
}

double srgbEncode(double linear) {
    if (!(linear > 0.0)) return 0.0;
    if (linear >= 1.0) return 1.0;
    return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
}

const std::vector<double>& pqNitsOfCodes() {
    // A local static is initialised once even when several threads call first, and the reference
    // stays valid afterwards.
    static const std::vector<double> table = [] {
        std::vector<double> nits(65536);
        for (size_t i = 0; i < nits.size(); ++i) nits[i] = pqEotf(double(i) / 65535.0);
        return nits;
    }();
    return table;
}

// Clamped before rounding so the result fits 16 bits; 0.5 gives 32767.5, which rounds away from
// zero to 32768.
uint16_t pqCode(double signal) { return static_cast<uint16_t>(std::lround(std::clamp(signal, 0.0, 1.0) * 65535.0)); }

}  // namespace tonemill::tool
