/*
 * Builds a Bezier tone curve, a knee point plus anchors, from the panel peak, the source peak and
 * the median-to-99th-percentile brightness ratio of the content. BasisOOTF picks the knee first,
 * because the first anchor depends on it, and that anchor then caps the later ones. The low-knee
 * weight found along with the first anchor also damps the second.
 */
#include "tonemill/BasisOOTF.h"

#include <iterator>

#include "hdr10plus/FloatCompare.h"
#include "hdr10plus/OOTFTuning.h"

using tonemill::ieeeMax;
using tonemill::ieeeMin;
using tonemill::kBasisTuning;
using tonemill::kP1Constants;
using tonemill::smallerOf;

float calcP1(float kneeX, float kneeY, float panelPeak, float sourcePeak, float ceilingKneeLow,
             float ceilingKneeHigh, float ceilingHigh, float ceilingLow, float lowKneeYStart,
             float lowKneeYEnd, float lowKneeRatioStart, float lowKneeRatioEnd, float dampingStart,
             float dampingEnd, float dampingFactor, float* lowKneeWeight) {
    // Everything in single precision.
    const float ratio = panelPeak / (panelPeak < sourcePeak ? sourcePeak : panelPeak);
    const float ceiling = rampWeight(ceilingLow, ceilingHigh, ceilingKneeLow, ceilingKneeHigh, kneeY);

    // Both coordinates are capped before 1 - clippedY becomes a divisor. The quotient is the P1 at
    // which the curve leaves the knee with slope 1 / ratio, the slope of the linear part below it.
    const float clippedX = ieeeMin(kneeX, kP1Constants.kneeLimit);
    const float clippedY = ieeeMin(kneeY, kP1Constants.kneeLimit);
    const float fromKnee = ((1.0f - clippedX) / ((1.0f - clippedY) * kP1Constants.slopeOrder)) / ratio;
    float p1 = ceiling < fromKnee ? ceiling : fromKnee;

    const float lowKneeY = rampWeight(1.0f, 0.0f, lowKneeYStart, lowKneeYEnd, kneeY);
    const float lowKneeRatio = rampWeight(1.0f, 0.0f, lowKneeRatioStart, lowKneeRatioEnd, ratio);
    // As a product, the weight is high only when knee and peak ratio are both low.
    const float lowKnee = lowKneeY * lowKneeRatio;

    p1 = ieeeMax(p1, 0.0f);
    const float damping = rampWeight(1.0f, dampingFactor, dampingStart, dampingEnd, lowKnee);
    p1 = ieeeMax(p1 * damping, kP1Constants.floor);

    if (lowKneeWeight != nullptr) *lowKneeWeight = lowKnee;
    // The floor may have lifted p1 above the ceiling, so the ceiling is applied again and wins.
    return ceiling < p1 ? ceiling : p1;
}

void BasisOOTF(LuminanceParameters& lum, float panelPeak, float sourcePeak, CurveParameters& out) {
    const float largerPeak = panelPeak < sourcePeak ? sourcePeak : panelPeak;
    float p50 = -1.0f;
    float p99 = -1.0f;
    getPercentile_50_99(lum, p50, p99);

    const float panelRatio = panelPeak / largerPeak;
    // Without statistics both percentiles are -1 and the ratio is about -10000.
    const float percentileRatio = p50 / ieeeMax(p99, kBasisTuning.percentileFloor);

    const float flatKnee = tonemill::rampWeight(kBasisTuning.flatKnee, panelRatio);
    const float steepKnee = tonemill::rampWeight(kBasisTuning.steepKnee, panelRatio);
    const float flatness = tonemill::rampWeight(kBasisTuning.flatness, percentileRatio);
    const float kneeY = flatKnee * flatness + steepKnee * (1.0f - flatness);
    // Keeps absolute luminance below the knee: for a 500 nit panel and a 1000 nit source, kneeY
    // 0.2 gives kneeX 0.1, both 100 nits.
    const double kneeX = static_cast<double>(panelRatio) * static_cast<double>(kneeY);

    float lowKnee = 0.0f;
    const float p1 =
        tonemill::calcP1(static_cast<float>(kneeX), kneeY, panelPeak, sourcePeak, tonemill::kP1Tuning, &lowKnee);

    // lineShare weighs the tuned targets and curveShare the straight line, so at lineShare 0 an
    // anchor starts out on the line.
    const float lineShare = tonemill::rampWeight(kBasisTuning.lineShare, panelRatio);
    const double curveShare = 1.0 - static_cast<double>(lineShare);

    out.knee_point_x = kneeX;
    out.knee_point_y = static_cast<double>(kneeY);
    out.order = kBasisTuning.order;
    out.bezier_curve_anchors[0] = static_cast<double>(p1);

    const double doubleP1 = static_cast<double>(p1);
    for (uint32_t k = 1; k <= std::size(kBasisTuning.anchorTargets); ++k) {
        const auto& target = kBasisTuning.anchorTargets[k - 1];
        // The ramp value lies between the two targets and is itself the blend weight.
        const tonemill::Ramp targetRamp = {.start = kBasisTuning.targetRampStart,
                                           .end = kBasisTuning.targetRampEnd,
                                           .atStart = target.flat,
                                           .atEnd = target.steep};
        const float weight = tonemill::rampWeight(targetRamp, percentileRatio);
        // With flat 0.4 and steep 0.8, a ramp value of 0.4 blends to 0.56, not to 0.4.
        const float blended = weight * target.steep + (1.0f - weight) * target.flat;
        const double line = static_cast<double>(k + 1) / static_cast<double>(kBasisTuning.order);
        const double anchor = curveShare * line + static_cast<double>(lineShare * blended);

        if (k == 1) {
            // The second anchor is held near twice P1 and pulled down for low knees.
            const double twiceP1 = doubleP1 + doubleP1;
            const float lowKneeDamping = tonemill::rampWeight(kBasisTuning.secondAnchorDamping, lowKnee);
            double value = ieeeMax(smallerOf(anchor, twiceP1), line);
            value = value * static_cast<double>(lowKneeDamping);
            out.bezier_curve_anchors[1] = ieeeMax(smallerOf(value, twiceP1), line);
        } else {
            // The line is applied last and beats the cap; once P1 is under 1 / order, these
            // anchors all lie on the line.
            out.bezier_curve_anchors[k] =
                ieeeMax(smallerOf(anchor, static_cast<double>(k + 1) * doubleP1), line);
        }
    }
}
