#pragma once

#include <cstdint>
#include <iterator>

#include "tonemill/BasisOOTF.h"
#include "tonemill/LuminanceParameters.h"

namespace tonemill {

// The tuning of the basis and the guided OOTF in one place. Every value keeps
// the precision the arithmetic uses it in: float unless the type says
// otherwise. Knee points and anchors are normalised 0..1, luminances in nits;
// "panel ratio" is the panel peak over the larger of panel and source peak,
// "percentile ratio" the 50th over the 99.95th maxRGB percentile.

// A clamped linear ramp: `atStart` up to `start`, `atEnd` from `end` on,
// linear between (rampWeight).
struct Ramp {
    float start;
    float end;
    float atStart;
    float atEnd;
};

inline float rampWeight(const Ramp& ramp, float x) {
    return ::rampWeight(ramp.atStart, ramp.atEnd, ramp.start, ramp.end, x);
}

// The tuning of the first Bezier anchor P1, shared by both OOTFs: calcP1's
// eleven tuning arguments. Knee values are normalised 0..1, the ratio is the
// panel ratio.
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

// The basis OOTF: a knee point and an order-10 curve from the statistics.
struct BasisTuning {
    // The order of the basis curve; its straight line has the anchors
    // (k + 1) / order.
    uint32_t order;
    // The 99.95th percentile is at least this (nits) in the percentile ratio,
    // so a frame without statistics (both -1) gives about -10000, not a NaN.
    float percentileFloor;
    // Knee y over the panel ratio, for a flat distribution (percentile ratio
    // low) and for a steep one; `flatness` weighs the first over the
    // percentile ratio, 1 - flatness the second.
    Ramp flatKnee;
    Ramp steepKnee;
    Ramp flatness;
    // Target anchors 1 to order - 2 (anchor 0 is P1): the value for a flat
    // distribution and for a steep one. The target ramps from the first to
    // the second between the percentile ratios targetRampStart and
    // targetRampEnd, and the ramp's value is itself the blend weight.
    struct AnchorTarget {
        float flat;
        float steep;
    };
    AnchorTarget anchorTargets[8];
    float targetRampStart;
    float targetRampEnd;
    // Share of the straight line over the panel ratio (the rest is the
    // target anchors): all of it up to an eighth of the larger peak, none
    // from 0.95.
    Ramp lineShare;
    // Anchor 1, held near twice P1, is pulled down for low knees: damped
    // towards secondAnchorDamping.atEnd as the low-knee weight rises over the
    // range that damps P1.
    Ramp secondAnchorDamping;
};

inline constexpr BasisTuning kBasisTuning = {
    .order = 10,
    .percentileFloor = 0.0001f,
    .flatKnee = {.start = 0.22f, .end = 1.0f, .atStart = 0.0f, .atEnd = 0.3f},
    .steepKnee = {.start = 0.25f, .end = 0.95f, .atStart = 0.0f, .atEnd = 0.2f},
    .flatness = {.start = 0.05f, .end = 0.5f, .atStart = 1.0f, .atEnd = 0.05f},
    .anchorTargets = {{0.4839f, 0.5582f}, {0.6325f, 0.6745f}, {0.7253f, 0.7703f}, {0.7722f, 0.8231f},
                      {0.8201f, 0.8729f}, {0.8837f, 0.913f}, {0.9208f, 0.9599f}, {0.958f, 0.9844f}},
    .targetRampStart = 0.05f,
    .targetRampEnd = 0.55f,
    .lineShare = {.start = 0.125f, .end = 0.95f, .atStart = 1.0f, .atEnd = 0.0f},
    .secondAnchorDamping = {.start = kP1Tuning.dampingStart, .end = kP1Tuning.dampingEnd, .atStart = 1.0f,
                            .atEnd = 0.8f},
};
static_assert(std::size(kBasisTuning.anchorTargets) == kBasisTuning.order - 2,
              "a target for every inner anchor but P1");

// What calcP1 fixes itself, beside its tuning arguments.
struct P1Constants {
    // Knee x and y are at most this in the slope below, so 1 - knee never
    // reaches 0.
    float kneeLimit;
    // P1 continues the straight segment below the knee (slope 1 / panel
    // ratio) into the curve: a Bezier curve of order N starts with slope
    // N x P1 over the span above the knee, so P1 = (1 - knee x) /
    // ((1 - knee y) x N) / panel ratio. N is the basis curve's order for every
    // curve, whatever its own order.
    float slopeOrder;
    // P1 is at least this once damped.
    float floor;
};

inline constexpr P1Constants kP1Constants = {
    .kneeLimit = 0.9999f,
    .slopeOrder = static_cast<float>(kBasisTuning.order),
    .floor = 0.1f,
};

// The guided OOTF: the record's curve re-targeted to the panel.
struct GuidedTuning {
    // The darkest panel served, in nits: a darker one is refused with a
    // straight line; between it and the targeted display the record's curve
    // is blended with the basis curve for this panel.
    unsigned int darkestPanel;
    // The knee point (x = y) of the straight line for a panel at or above the
    // source peak, and the knee y that a panel above the targeted display
    // moves towards.
    float straightLineKnee;
};

inline constexpr GuidedTuning kGuidedTuning = {
    .darkestPanel = 200,
    .straightLineKnee = 0.3f,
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
