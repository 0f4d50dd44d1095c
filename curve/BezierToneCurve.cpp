#include "curve/BezierToneCurve.h"

#include <cstdint>

#include "base/numeric.h"
#include "base/units.h"
#include "hdr10plus/CurveParameters.h"
#include "hdr10plus/RecordConversion.h"

namespace tonemill {

BezierToneCurve BezierToneCurve::from(const _OrvaneHdrDynamicInfo& record) {
    // Read in double once; the knee point is kept in single.
    const CurveParameters read = curveParametersFrom(record);
    BezierToneCurve curve{};
    curve.kneeX = static_cast<float>(read.knee_point_x);
    curve.kneeY = static_cast<float>(read.knee_point_y);
    curve.order = static_cast<int>(read.order);  // 1..15
    for (int j = 0; j < curve.order - 1; ++j) curve.anchors[j] = read.bezier_curve_anchors[j];
    return curve;
}

// Every step states its precision: the results are bit-exact and must not
// change with the compiler's choice of evaluation width (built with
// -ffp-contract=off and SSE arithmetic).
int32_t toneCurveRatio(const BezierToneCurve& curve, int32_t x, int32_t range) {
    // Row N: the binomial coefficients C(N, j + 1) weighting inner anchor j of
    // a curve of order N. Rows 0 and 1 have no inner anchors.
    static constexpr float EBZ_COEFF[16][14] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {4, 6, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {5, 10, 10, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {6, 15, 20, 15, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {7, 21, 35, 35, 21, 7, 0, 0, 0, 0, 0, 0, 0, 0},
        {8, 28, 56, 70, 56, 28, 8, 0, 0, 0, 0, 0, 0, 0},
        {9, 36, 84, 126, 126, 84, 36, 9, 0, 0, 0, 0, 0, 0},
        {10, 45, 120, 210, 252, 210, 120, 45, 10, 0, 0, 0, 0, 0},
        {11, 55, 165, 330, 462, 462, 330, 165, 55, 11, 0, 0, 0, 0},
        {12, 66, 220, 495, 792, 924, 792, 495, 220, 66, 12, 0, 0, 0},
        {13, 78, 286, 715, 1287, 1716, 1716, 1287, 715, 286, 78, 13, 0, 0},
        {14, 91, 364, 1001, 2002, 3003, 3432, 3003, 2002, 1001, 364, 91, 14, 0},
        {15, 105, 455, 1365, 3003, 5005, 6435, 6435, 5005, 3003, 1365, 455, 105, 15},
    };

    // t^(k+1) and (1-t)^(k+1); per evaluation, so evaluations may run in parallel.
    float powX[kMaxAnchors];
    float powDX[kMaxAnchors];

    const float kx = curve.kneeX;
    const float ky = curve.kneeY;
    const int order = curve.order;
    const int inner = order - 1;  // anchors in use

    const double xn = static_cast<double>(x) / static_cast<double>(range);

    float yn;
    if (xn < static_cast<double>(kx)) {
        // Below the knee: a straight line through the origin.
        const float slope = kx > 0.0f ? static_cast<float>(ky / kx) : 0.0f;
        double v = static_cast<double>(slope) * static_cast<double>(x) / static_cast<double>(range);
        // Limits as comparisons so that a NaN passes through.
        if (v > 1.0) v = 1.0;
        if (v < 0.0) v = 0.0;
        yn = static_cast<float>(v);
    } else {
        // On the Bezier part. With the knee at full scale (1 - kx == 0 in
        // single) the only input here is the range itself; it takes t = 0,
        // the knee point, instead of 0 / 0.
        const float oneMinusKx = 1.0f - kx;
        float t = 0.0f;
        if (oneMinusKx != 0.0f) {
            t = static_cast<float>((xn - static_cast<double>(kx)) / static_cast<double>(oneMinusKx));
        }
        const float u = 1.0f - t;

        if (inner > 0) {
            powX[0] = t;
            powDX[0] = u;
            for (int k = 1; k < inner; ++k) {
                powX[k] = powX[k - 1] * t;
                powDX[k] = u * powDX[k - 1];
            }
        }

        float sum = 0.0f;
        for (int j = 0; j < inner; ++j) {
            const float w = (EBZ_COEFF[order][j] * powX[j]) * powDX[inner - 1 - j];
            sum = static_cast<float>(curve.anchors[j] * static_cast<double>(w) + static_cast<double>(sum));
        }

        // The end term t^N: powX holds t^(N-1); for order 1 it is t itself.
        const float tPowOrderMinusOne = inner > 0 ? powX[inner - 1] : 1.0f;
        const float bezier = sum + tPowOrderMinusOne * t;
        yn = (1.0f - ky) * bezier + ky;
    }

    // Output/input ratio in units of 1/kRatioOne, all in single.
    const int32_t divisor = x == 0 ? 1 : x;
    const float ratio =
        ((yn * static_cast<float>(range)) * static_cast<float>(kRatioOne)) / static_cast<float>(divisor);
    return toInt32(ratio);
}

PreparedOETFCurveData::PreparedOETFCurveData(const _OrvaneHdrDynamicInfo& record, int32_t range)
    : mCurve(BezierToneCurve::from(record)) {
    mMeta = record;
    mRange = range;
    mLuminance = 0;
}

int PreparedOETFCurveData::getY(int x) { return toneCurveRatio(mCurve, x, mRange); }

}  // namespace tonemill
