#include "tools/output/ColourConversion.h"

#include <algorithm>
#include <cmath>

namespace tonemill::tool {

ColourTables::ColourTables() : mPqNits(pqNitsOfCodes()), mSrgb8(65536) {
    for (size_t i = 0; i < mSrgb8.size(); ++i) {
        mSrgb8[i] = static_cast<uint8_t>(std::lround(srgbEncode(i / 65535.0) * 255.0));
    }
}

}  // namespace tonemill::tool
