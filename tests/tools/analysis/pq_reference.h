#pragma once

// SMPTE ST 2084 written out once more for the measurement's tests, so that
// expected values do not come from the code under test.

#include <cmath>
#include <cstdint>

namespace tonemill::tool::reference {

inline double pqToNits(double signal) {
    const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    if (signal <= 0.0) return 0.0;
    const double p = std::pow(signal, 1.0 / m2);
    return 10000.0 * std::pow(std::fmax(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
}

inline double nitsToPq(double nits) {
    const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
    const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
    if (nits <= 0.0) return 0.0;
    const double y = std::pow(nits / 10000.0, m1);
    return std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2);
}

// Nits of a 16-bit PQ code.
inline double codeNits(uint16_t code) { return pqToNits(code / 65535.0); }

// 0.1 cd/m2, rounded to nearest.
inline uint32_t tenths(double nits) { return uint32_t(std::floor(nits * 10.0 + 0.5)); }

// BT.2020 luminance of linear R, G, B.
inline double luminance(double r, double g, double b) { return 0.2627 * r + 0.6780 * g + 0.0593 * b; }

// The 16-bit PQ code nearest a luminance.
inline uint16_t nearestCode(double nits) { return uint16_t(std::lround(nitsToPq(nits) * 65535.0)); }

}  // namespace tonemill::tool::reference
