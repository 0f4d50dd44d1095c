#include "tools/common/Ictcp.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

namespace {

// BT.2100: RGB (BT.2020) to LMS, and L'M'S' to ICtCp, both in 1/4096. The
// rows of the first sum to 4096, so a grey has L = M = S = its luminance.
constexpr double kRgbToLms[3][3] = {{1688.0 / 4096.0, 2146.0 / 4096.0, 262.0 / 4096.0},
                                    {683.0 / 4096.0, 2951.0 / 4096.0, 462.0 / 4096.0},
                                    {99.0 / 4096.0, 309.0 / 4096.0, 3688.0 / 4096.0}};
constexpr double kLmsToIctcp[3][3] = {{2048.0 / 4096.0, 2048.0 / 4096.0, 0.0},
                                      {6610.0 / 4096.0, -13613.0 / 4096.0, 7003.0 / 4096.0},
                                      {17933.0 / 4096.0, -17390.0 / 4096.0, -543.0 / 4096.0}};

constexpr double kPeak = 10000.0;  // cd/m², the top of PQ

double limited(double nits) { return nits > 0.0 ? std::min(nits, kPeak) : 0.0; }  // NaN to 0

std::array<double, 3> lms(const std::array<double, 3>& nits) {
    const double r = limited(nits[0]), g = limited(nits[1]), b = limited(nits[2]);
    std::array<double, 3> out;
    for (size_t k = 0; k < 3; ++k) out[k] = kRgbToLms[k][0] * r + kRgbToLms[k][1] * g + kRgbToLms[k][2] * b;
    return out;
}

Ictcp fromLmsPrime(double l, double m, double s) {
    return {kLmsToIctcp[0][0] * l + kLmsToIctcp[0][1] * m,
            kLmsToIctcp[1][0] * l + kLmsToIctcp[1][1] * m + kLmsToIctcp[1][2] * s,
            kLmsToIctcp[2][0] * l + kLmsToIctcp[2][1] * m + kLmsToIctcp[2][2] * s};
}

// The fast table: the index comes straight from the bits of the double (its
// exponent and the top 8 bits of its mantissa), so entry k is PQ at
// 2^(kLowOctave + k / kSteps) · (1 + (k % kSteps) / kSteps) cd/m², with
// k / kSteps rounded down; the rest of the mantissa is the interpolation
// weight.
constexpr int kLowOctave = -64, kHighOctave = 14, kStepBits = 9, kSteps = 1 << kStepBits;
constexpr int kFractionBits = 52 - kStepBits;
constexpr uint64_t kFirstIndex = uint64_t(1023 + kLowOctave) << kStepBits;
const double kLowest = std::ldexp(1.0, kLowOctave);
constexpr double kWeightUnit = 1.0 / double(uint64_t(1) << kFractionBits);

}  // namespace

Ictcp ictcpFromBt2020(const std::array<double, 3>& nits) {
    const std::array<double, 3> v = lms(nits);
    return fromLmsPrime(pqInverseEotf(v[0]), pqInverseEotf(v[1]), pqInverseEotf(v[2]));
}

double deltaEItp(const Ictcp& a, const Ictcp& b) {
    const double di = a.i - b.i, dt = 0.5 * (a.ct - b.ct), dp = a.cp - b.cp;
    return 720.0 * std::sqrt(di * di + dt * dt + dp * dp);
}

double deltaEItp(const std::array<double, 3>& nitsA, const std::array<double, 3>& nitsB) {
    return deltaEItp(ictcpFromBt2020(nitsA), ictcpFromBt2020(nitsB));
}

double deltaEItpOfGreys(double nitsA, double nitsB) {
    return 720.0 * std::fabs(pqInverseEotf(limited(nitsA)) - pqInverseEotf(limited(nitsB)));
}

FastIctcp::FastIctcp() : mPq(size_t(kHighOctave - kLowOctave) * kSteps + 2) {
    for (size_t k = 0; k < mPq.size(); ++k)
        mPq[k] = pqInverseEotf(std::ldexp(1.0 + double(k % kSteps) / kSteps, kLowOctave + int(k / kSteps)));
}

double FastIctcp::pq(double nits) const {
    if (!(nits > 0.0)) return 0.0;
    if (nits < kLowest) return mPq[0] * (nits / kLowest);
    const uint64_t bits = std::bit_cast<uint64_t>(std::min(nits, kPeak));
    const size_t index = size_t((bits >> kFractionBits) - kFirstIndex);
    const double weight = double(bits & ((uint64_t(1) << kFractionBits) - 1)) * kWeightUnit;
    return mPq[index] + (mPq[index + 1] - mPq[index]) * weight;
}

Ictcp FastIctcp::fromBt2020(const std::array<double, 3>& nits) const {
    const std::array<double, 3> v = lms(nits);
    return fromLmsPrime(pq(v[0]), pq(v[1]), pq(v[2]));
}

}  // namespace tonemill::tool
