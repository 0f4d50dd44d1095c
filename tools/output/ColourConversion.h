#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// The colour steps of the preview, as pure functions and the tables that make
// them fast. Values in double unless a table says otherwise.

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

// Y'CbCr code values (10-bit) to R'G'B' (0..1, clamped) with the BT.2020
// non-constant-luminance matrix (Kr 0.2627, Kb 0.0593), in limited range
// (Y' 64..940, chroma 64..960 around 512) or full range (0..1023).
std::array<double, 3> bt2020YcbcrToRgbPrime(int y, int cb, int cr, bool fullRange);

// PQ signal 0..1 quantised to the 16-bit code of a PqPicture.
uint16_t pqCode(double signal);

// Tables for the per-pixel steps, made once.
class ColourTables {
public:
    ColourTables();
    // PQ EOTF in nits of a 16-bit code, in double.
    double pqNits(uint16_t code) const { return mPqNits[code]; }
    // sRGB-encoded 8-bit value of linear 0..1 quantised to 16 bits.
    uint8_t srgb8(double linear) const { return mSrgb8[size_t(linear * 65535.0 + 0.5)]; }

private:
    std::vector<double> mPqNits;  // 65536 entries
    std::vector<uint8_t> mSrgb8;  // 65536 entries
};

// Rows [firstRow, endRow) of a decoded picture to 16-bit PQ R'G'B' with the
// matrix above (chroma taken from the co-sited sample, no filtering). `out`
// must be sized already.
void ycbcrToPqRows(const YcbcrPicture& in, PqPicture& out, int firstRow, int endRow);

// The whole picture on `jobs` threads.
PqPicture ycbcrToPq(const YcbcrPicture& in, unsigned jobs);

}  // namespace tonemill::tool
