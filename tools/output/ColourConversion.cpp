/*
 * Builds the lookup tables for the colour steps: the PQ table comes ready from pqNitsOfCodes(),
 * the sRGB one is sampled here at 65536 codes.
 */
#include "tools/output/ColourConversion.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tonemill::tool {

ColourTables::ColourTables() : mPqNits(pqNitsOfCodes()), mSrgb8(65536 / kSrgb8Block) {
    for (size_t b = 0; b < mSrgb8.size(); ++b) {
        Srgb8Block& block = mSrgb8[b];
        block.stepAt = uint8_t(kSrgb8Block);
        for (size_t i = 0; i < kSrgb8Block; ++i) {
            const auto value = static_cast<uint8_t>(std::lround(srgbEncode((b * kSrgb8Block + i) / 65535.0) * 255.0));
            if (i == 0) {
                block.first = value;
            } else if (value != block.first && block.stepAt == kSrgb8Block) {
                // Block 0 starts at 0 and steps at i = 10, where 10 / 65535 * 12.92 * 255 is
                // 0.503.
                block.stepAt = uint8_t(i);
            }
            if (value != block.first + (i >= block.stepAt)) throw std::logic_error("sRGB steps closer than 16 codes");
        }
    }
}

}  // namespace tonemill::tool
