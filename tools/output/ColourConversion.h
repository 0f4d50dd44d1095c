#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/ColourScience.h"
#include "tools/common/Picture.h"

namespace tonemill::tool {

// The colour steps of the preview, as pure functions and the tables that make
// them fast. Values in double unless a table says otherwise.

// Y'CbCr code values (10-bit) to R'G'B' (0..1, clamped) with the BT.2020
// non-constant-luminance matrix (Kr 0.2627, Kb 0.0593), in limited range
// (Y' 64..940, chroma 64..960 around 512) or full range (0..1023).
std::array<double, 3> bt2020YcbcrToRgbPrime(int y, int cb, int cr, bool fullRange);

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
