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

// Two's-complement 32-bit arithmetic without signed overflow: computed on the
// unsigned bit patterns and read back as signed.
constexpr int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The middle of two values; >> of a negative value is an arithmetic shift,
// so the middle rounds toward minus infinity.
constexpr int32_t wrapMiddle(int32_t a, int32_t b) { return wrapAdd(a, b) >> 1; }

// |a| in the same arithmetic: INT32_MIN has no positive counterpart and stays.
constexpr int32_t wrapAbs(int32_t a) { return a < 0 ? wrapSub(0, a) : a; }

}  // namespace tonemill
