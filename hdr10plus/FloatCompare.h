#pragma once

#include <cmath>

namespace tonemill {

// The comparison forms the tone-curve arithmetic is defined with.
//
// ieeeMin/ieeeMax: the IEEE 754 minimum and maximum, which propagate a NaN
// operand (unlike std::fmin/fmax, which drop it) and order -0 below +0.
template <class T>
constexpr T ieeeMin(T a, T b) {
    if (a != a || b != b) return a + b;
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

template <class T>
constexpr T ieeeMax(T a, T b) {
    if (a != a || b != b) return a + b;
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}

// "The smaller of a and b": b only when b < a, so a NaN `a` is kept.
template <class T>
constexpr T smallerOf(T a, T b) {
    return b < a ? b : a;
}

// Limits a value to [0, 1] with the NaN-propagating IEEE operations.
template <class T>
constexpr T clampUnit(T value) {
    return ieeeMax(ieeeMin(value, T(1)), T(0));
}

}  // namespace tonemill
