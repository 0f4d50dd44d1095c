#include "tonemill/BasisOOTF.h"

#include "hdr10plus/FloatCompare.h"
#include "hdr10plus/P1Tuning.h"

using tonemill::ieeeMax;
using tonemill::ieeeMin;
using tonemill::smallerOf;

float calcP1(float kneeX, float kneeY, float panelPeak, float sourcePeak, float ceilingKneeLow,
             float ceilingKneeHigh, float ceilingHigh, float ceilingLow, float lowKneeYStart,
             float lowKneeYEnd, float lowKneeRatioStart, float lowKneeRatioEnd, float dampingStart,
             float dampingEnd, float dampingFactor, float* lowKneeWeight) {
    // Everything in single precision.
    const float ratio = panelPeak / (panelPeak < sourcePeak ? sourcePeak : panelPeak);
    const float ceiling = rampWeight(ceilingLow, ceilingHigh, ceilingKneeLow, ceilingKneeHigh, kneeY);

    const float clippedX = ieeeMin(kneeX, 0.9999f);
    const float clippedY = ieeeMin(kneeY, 0.9999f);
    const float fromKnee = ((1.0f - clippedX) / ((1.0f - clippedY) * 10.0f)) / ratio;
    float p1 = ceiling < fromKnee ? ceiling : fromKnee;

    const float lowKneeY = rampWeight(1.0f, 0.0f, lowKneeYStart, lowKneeYEnd, kneeY);
    const float lowKneeRatio = rampWeight(1.0f, 0.0f, lowKneeRatioStart, lowKneeRatioEnd, ratio);
    const float lowKnee = lowKneeY * lowKneeRatio;

    p1 = ieeeMax(p1, 0.0f);
    const float damping = rampWeight(1.0f, dampingFactor, dampingStart, dampingEnd, lowKnee);
    p1 = ieeeMax(p1 * damping, 0.1f);

    if (lowKneeWeight != nullptr) *lowKneeWeight = lowKnee;
    return ceiling < p1 ? ceiling : p1;
}

namespace {

// Target anchors 1 to 8 of the basis curve: the value for a flat distribution
// (percentile ratio at most 0.05) and for a steep one (at least 0.55).
struct AnchorTarget {
    float flat;
    float steep;
};
constexpr AnchorTarget kAnchorTargets[8] = {
    {0.4839f, 0.5582f}, {0.6325f, 0.6745f}, {0.7253f, 0.7703f}, {0.7722f, 0.8231f},
    {0.8201f, 0.8729f}, {0.8837f, 0.913f},  {0.9208f, 0.9599f}, {0.958f, 0.9844f},
};

}  // namespace

void BasisOOTF(LuminanceParameters& lum, float panelPeak, float sourcePeak, CurveParameters& out) {
    const float largerPeak = panelPeak < sourcePeak ? sourcePeak : panelPeak;
    float p50 = -1.0f;
    float p99 = -1.0f;
    getPercentile_50_99(lum, p50, p99);

    const float panelRatio = panelPeak / largerPeak;
    // Without statistics both percentiles are -1 and the ratio is about -10000.
    const float percentileRatio = p50 / ieeeMax(p99, 0.0001f);

    const float kneeBright = rampWeight(0.0f, 0.3f, 0.22f, 1.0f, panelRatio);
    const float kneeDark = rampWeight(0.0f, 0.2f, 0.25f, 0.95f, panelRatio);
    const float flatness = rampWeight(1.0f, 0.05f, 0.05f, 0.5f, percentileRatio);
    const float kneeY = kneeBright * flatness + kneeDark * (1.0f - flatness);
    const double kneeX = static_cast<double>(panelRatio) * static_cast<double>(kneeY);

    float lowKnee = 0.0f;
    const float p1 =
        tonemill::calcP1(static_cast<float>(kneeX), kneeY, panelPeak, sourcePeak, tonemill::kP1Tuning, &lowKnee);

    // Share of the straight line: 1 up to an eighth of the larger peak, 0 from 0.95.
    const float lineShare = rampWeight(1.0f, 0.0f, 0.125f, 0.95f, panelRatio);
    const double curveShare = 1.0 - static_cast<double>(lineShare);

    out.knee_point_x = kneeX;
    out.knee_point_y = static_cast<double>(kneeY);
    out.order = 10;
    out.bezier_curve_anchors[0] = static_cast<double>(p1);

    const double doubleP1 = static_cast<double>(p1);
    for (int k = 1; k <= 8; ++k) {
        const AnchorTarget& target = kAnchorTargets[k - 1];
        // The ramp value lies between the two targets and is itself the blend weight.
        const float weight = rampWeight(target.flat, target.steep, 0.05f, 0.55f, percentileRatio);
        const float blended = weight * target.steep + (1.0f - weight) * target.flat;
        const double line = static_cast<double>(k + 1) / 10.0;
        const double anchor = curveShare * line + static_cast<double>(lineShare * blended);

        if (k == 1) {
            // The second anchor is held near twice P1 and pulled down for low knees.
            const double twiceP1 = doubleP1 + doubleP1;
            const float lowKneeDamping = rampWeight(1.0f, 0.8f, 0.1f, 0.75f, lowKnee);
            double value = ieeeMax(smallerOf(anchor, twiceP1), line);
            value = value * static_cast<double>(lowKneeDamping);
            out.bezier_curve_anchors[1] = ieeeMax(smallerOf(value, twiceP1), line);
        } else {
            out.bezier_curve_anchors[k] =
                ieeeMax(smallerOf(anchor, static_cast<double>(k + 1) * doubleP1), line);
        }
    }
}
