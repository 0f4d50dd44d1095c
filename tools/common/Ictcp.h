#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tonemill::tool {

// ICtCp of ITU-R BT.2100 (the PQ form) and the colour difference ΔE ITP of
// ITU-R BT.2124 built on it. Light in, as everywhere in the tool, is linear
// BT.2020 RGB in cd/m² (absolute: 10000 is the top of PQ).

struct Ictcp {
    double i = 0.0;   // intensity: the PQ signal for a grey
    double ct = 0.0;  // blue-yellow
    double cp = 0.0;  // red-green
};

// Linear BT.2020 RGB in cd/m² to LMS (the BT.2100 matrix, coefficients in
// 1/4096), PQ on each of L, M, S, then the ICtCp matrix (1/4096 too).
// Values below 0 are taken as 0 and above 10000 as 10000 cd/m².
Ictcp ictcpFromBt2020(const std::array<double, 3>& nits);

// BT.2100: RGB (BT.2020) to LMS, and L'M'S' to ICtCp, both in 1/4096. The
// rows of the first sum to 4096, so a grey has L = M = S = its luminance.
inline constexpr double kBt2020ToLms[3][3] = {{1688.0 / 4096.0, 2146.0 / 4096.0, 262.0 / 4096.0},
                                              {683.0 / 4096.0, 2951.0 / 4096.0, 462.0 / 4096.0},
                                              {99.0 / 4096.0, 309.0 / 4096.0, 3688.0 / 4096.0}};
inline constexpr double kLmsPrimeToIctcp[3][3] = {{2048.0 / 4096.0, 2048.0 / 4096.0, 0.0},
                                                  {6610.0 / 4096.0, -13613.0 / 4096.0, 7003.0 / 4096.0},
                                                  {17933.0 / 4096.0, -17390.0 / 4096.0, -543.0 / 4096.0}};

// The first step alone: linear BT.2020 RGB to LMS, both in cd/m² (a grey
// keeps its value; linear, so light scaled by g has its LMS scaled by g).
inline std::array<double, 3> lmsFromBt2020(const std::array<double, 3>& nits) {
    const auto& m = kBt2020ToLms;
    return {m[0][0] * nits[0] + m[0][1] * nits[1] + m[0][2] * nits[2],
            m[1][0] * nits[0] + m[1][1] * nits[1] + m[1][2] * nits[2],
            m[2][0] * nits[0] + m[2][1] * nits[1] + m[2][2] * nits[2]};
}

// The last step alone: PQ-encoded L'M'S' to ICtCp.
inline Ictcp ictcpFromLmsPrime(const std::array<double, 3>& v) {
    const auto& m = kLmsPrimeToIctcp;
    return {m[0][0] * v[0] + m[0][1] * v[1], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// ΔE ITP = 720 · sqrt(ΔI² + (ΔCt / 2)² + ΔCp²): 1 is about one just
// noticeable difference (in a dark surround, for the most sensitive viewer).
inline double deltaEItp(const Ictcp& a, const Ictcp& b) {
    const double di = a.i - b.i, dt = 0.5 * (a.ct - b.ct), dp = a.cp - b.cp;
    return 720.0 * std::sqrt(di * di + dt * dt + dp * dp);
}
double deltaEItp(const std::array<double, 3>& nitsA, const std::array<double, 3>& nitsB);

// Of two greys (R = G = B, so Ct = Cp = 0 and I is the PQ signal):
// 720 · |PQ(a) − PQ(b)|, luminance in cd/m².
double deltaEItpOfGreys(double nitsA, double nitsB);

// The same conversion for many pixels: PQ through a table indexed by the bits
// of the luminance (512 steps an octave from 2^-64 to 2^14 cd/m², linear
// between them), which keeps ΔE ITP within 4e-5 of the direct formula above
// 1e-18 cd/m² (below 2^-64 cd/m² it is linear from 0, where the PQ formula
// itself jumps by 5e-4 JND). Made once (a 320 kB table), read from any thread.
class FastIctcp {
public:
    FastIctcp();
    // PQ signal of a luminance in cd/m².
    double pq(double nits) const {
        if (!(nits > 0.0)) return 0.0;
        if (nits < kLowest) return mPq[0] * (nits / kLowest);
        const uint64_t bits = std::bit_cast<uint64_t>(std::min(nits, kPeak));
        const size_t index = size_t((bits >> kFractionBits) - kFirstIndex);
        const double weight = double(bits & ((uint64_t(1) << kFractionBits) - 1)) * kWeightUnit;
        return mPq[index] + (mPq[index + 1] - mPq[index]) * weight;
    }
    Ictcp fromBt2020(const std::array<double, 3>& nits) const;
    // From LMS in cd/m² (lmsFromBt2020), each limited to 0..10000.
    Ictcp fromLms(const std::array<double, 3>& lms) const {
        return ictcpFromLmsPrime({pq(lms[0]), pq(lms[1]), pq(lms[2])});
    }

private:
    // Entry k: PQ at 2^(kLowOctave + k / kSteps) · (1 + (k % kSteps) / kSteps)
    // cd/m², k / kSteps rounded down. The index comes straight from the bits
    // of the double (its exponent and the top 9 bits of its mantissa); the
    // rest of the mantissa is the interpolation weight.
    static constexpr int kLowOctave = -64, kHighOctave = 14, kStepBits = 9, kSteps = 1 << kStepBits;
    static constexpr int kFractionBits = 52 - kStepBits;
    static constexpr uint64_t kFirstIndex = uint64_t(1023 + kLowOctave) << kStepBits;
    static constexpr double kLowest = 0x1p-64;  // 2^kLowOctave
    static constexpr double kPeak = 10000.0;
    static constexpr double kWeightUnit = 1.0 / double(uint64_t(1) << kFractionBits);
    std::vector<double> mPq;
};

}  // namespace tonemill::tool
