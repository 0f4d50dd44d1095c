#pragma once

#include <cstdint>

namespace tonemill {

// The one conversion from floating point to integer: truncate toward zero,
// saturate to the signed 32-bit range, NaN gives 0. A float argument widens
// to double exactly, so the result is the same for both precisions.
constexpr int32_t toInt32(double value) {
    if (value != value) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// Writing back into a 16-bit record field: truncate as above, then keep the
// low 16 bits without clamping.
constexpr uint16_t toUint16Bits(double value) {
    return static_cast<uint16_t>(static_cast<uint32_t>(toInt32(value)));
}

}  // namespace tonemill
