#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace tonemill::tool {

// The colour science every role shares: primaries and their matrices, the PQ
// and sRGB transfers. Pure functions in double.

// CIE 1931 xy chromaticities of a colour space's primaries and white point.
struct Primaries {
    double redX, redY, greenX, greenY, blueX, blueY, whiteX, whiteY;
};
constexpr Primaries kBt2020Primaries{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290};
constexpr Primaries kBt709Primaries{0.640, 0.330, 0.300, 0.600, 0.150, 0.060, 0.3127, 0.3290};
constexpr Primaries kDisplayP3Primaries{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290};

using Matrix3 = std::array<std::array<double, 3>, 3>;

// Linear RGB in `from` primaries to linear RGB in `to` primaries (through
// CIE XYZ; both share the D65 white, so no adaptation is needed).
Matrix3 rgbToRgbMatrix(const Primaries& from, const Primaries& to);

// SMPTE ST 2084 (PQ) EOTF: non-linear signal 0..1 to luminance in nits.
double pqEotf(double signal);
// Its inverse: nits to the non-linear signal.
double pqInverseEotf(double nits);

// IEC 61966-2-1 (sRGB) transfer: linear 0..1 to the encoded value 0..1.
double srgbEncode(double linear);

// The PQ EOTF in nits of every 16-bit code of a PqPicture (65536 entries),
// made once on first use.
const std::vector<double>& pqNitsOfCodes();

// PQ signal 0..1 quantised to the 16-bit code of a PqPicture.
uint16_t pqCode(double signal);

}  // namespace tonemill::tool
