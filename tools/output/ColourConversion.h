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

// Tables for the per-pixel steps, made once.
class ColourTables {
public:
    ColourTables();
    // PQ EOTF in nits of a 16-bit code, in double.
    double pqNits(uint16_t code) const { return mPqNits[code]; }
    // sRGB-encoded 8-bit value of linear 0..1 quantised to 16 bits.
    uint8_t srgb8(double linear) const { return mSrgb8[size_t(linear * 65535.0 + 0.5)]; }

private:
    const std::vector<double>& mPqNits;  // pqNitsOfCodes()
    std::vector<uint8_t> mSrgb8;  // 65536 entries
};

}  // namespace tonemill::tool
