#pragma once

#include "tonemill/BasisOOTF.h"

namespace tonemill {

// The tuning of the first Bezier anchor P1, shared by both OOTFs. All are
// single-precision constants; knee values are normalised 0..1, the ratio is
// panel peak / larger peak.
struct P1Tuning {
    // P1's ceiling ramps from ceilingLow at a knee of ceilingKneeLow to
    // ceilingHigh at ceilingKneeHigh.
    float ceilingKneeLow;
    float ceilingKneeHigh;
    float ceilingHigh;
    float ceilingLow;
    // The low-knee weight: 1 up to the start, 0 from the end, once over the
    // knee's y and once over the peak ratio; the two are multiplied.
    float lowKneeYStart;
    float lowKneeYEnd;
    float lowKneeRatioStart;
    float lowKneeRatioEnd;
    // P1 is damped towards dampingFactor as the low-knee weight goes from
    // dampingStart to dampingEnd.
    float dampingStart;
    float dampingEnd;
    float dampingFactor;
};

inline constexpr P1Tuning kP1Tuning = {
    .ceilingKneeLow = 0.01f,
    .ceilingKneeHigh = 0.1f,
    .ceilingHigh = 0.92f,
    .ceilingLow = 0.98f,
    .lowKneeYStart = 0.005f,
    .lowKneeYEnd = 0.04f,
    .lowKneeRatioStart = 0.12f,
    .lowKneeRatioEnd = 0.4f,
    .dampingStart = 0.1f,
    .dampingEnd = 0.75f,
    .dampingFactor = 0.65f,
};

// calcP1 with its tuning as one set.
inline float calcP1(float kneeX, float kneeY, float panelPeak, float sourcePeak, const P1Tuning& tuning,
                    float* lowKneeWeight) {
    return ::calcP1(kneeX, kneeY, panelPeak, sourcePeak, tuning.ceilingKneeLow, tuning.ceilingKneeHigh,
                    tuning.ceilingHigh, tuning.ceilingLow, tuning.lowKneeYStart, tuning.lowKneeYEnd,
                    tuning.lowKneeRatioStart, tuning.lowKneeRatioEnd, tuning.dampingStart,
                    tuning.dampingEnd, tuning.dampingFactor, lowKneeWeight);
}

}  // namespace tonemill
