/*
 * Turns linear BT.2020 light into ICtCp and colour differences, limiting each channel to the PQ
 * range before the LMS matrix; FastIctcp shares that step but reads PQ from a table its
 * constructor fills.
 */
#include "tools/common/Ictcp.h"

#include <algorithm>
#include <cmath>

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

namespace {

constexpr double kPeak = 10000.0;  // cd/m², the top of PQ

double limited(double nits) { return nits > 0.0 ? std::min(nits, kPeak) : 0.0; }  // NaN to 0

std::array<double, 3> lms(const std::array<double, 3>& nits) {
    return lmsFromBt2020({limited(nits[0]), limited(nits[1]), limited(nits[2])});
}

}  // namespace

Ictcp ictcpFromBt2020(const std::array<double, 3>& nits) {
    const std::array<double, 3> v = lms(nits);
    return ictcpFromLmsPrime({pqInverseEotf(v[0]), pqInverseEotf(v[1]), pqInverseEotf(v[2])});
}

double deltaEItp(const std::array<double, 3>& nitsA, const std::array<double, 3>& nitsB) {
    return deltaEItp(ictcpFromBt2020(nitsA), ictcpFromBt2020(nitsB));
}

double deltaEItpOfGreys(double nitsA, double nitsB) {
    return 720.0 * std::fabs(pqInverseEotf(limited(nitsA)) - pqInverseEotf(limited(nitsB)));
}

// 78 octaves of 512 steps, plus 2 entries so that interpolation can read index + 1 at the top.
FastIctcp::FastIctcp() : mPq(size_t(kHighOctave - kLowOctave) * kSteps + 2) {
    // Entry 256 is PQ at 1.5 · 2^-64, and entry 512 starts the next octave at 2^-63.
    for (size_t k = 0; k < mPq.size(); ++k)
        mPq[k] = pqInverseEotf(std::ldexp(1.0 + double(k % kSteps) / kSteps, kLowOctave + int(k / kSteps)));
}

Ictcp FastIctcp::fromBt2020(const std::array<double, 3>& nits) const { return fromLms(lms(nits)); }

}  // namespace tonemill::tool
