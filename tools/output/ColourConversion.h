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
    uint8_t srgb8(double linear) const {
        const size_t quantised = size_t(linear * 65535.0 + 0.5);
        const Srgb8Block block = mSrgb8[quantised / kSrgb8Block];
        return uint8_t(block.first + (quantised % kSrgb8Block >= block.stepAt));
    }

private:
    // The 65536 values of srgb8 in blocks of 16: each block's first value and
    // where in the block the value steps up by one (16: nowhere). The curve's
    // steepest part, its linear segment near black (slope 12.92), rises 0.8
    // of an 8-bit step over 16 values, so no block holds two steps. 8 kB stay
    // in L1 beside a picture's rows; 64 kB would not.
    static constexpr size_t kSrgb8Block = 16;
    struct Srgb8Block {
        uint8_t first, stepAt;
    };
    const std::vector<double>& mPqNits;  // pqNitsOfCodes()
    std::vector<Srgb8Block> mSrgb8;      // 4096 blocks
};

}  // namespace tonemill::tool
