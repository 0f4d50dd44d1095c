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

namespace {

// Row N: the binomial coefficients C(N, j + 1) weighting inner anchor j of
// a curve of order N. Rows 0 and 1 have no inner anchors.
constexpr float EBZ_COEFF[16][14] = {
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

// Every step states its precision: the results are bit-exact and must not
// change with the compiler's choice of evaluation width (built with
// -ffp-contract=off and SSE arithmetic). The curve is evaluated at `Lanes`
// inputs at once, each lane with exactly the operations of a lone
// evaluation: interleaved, the lanes' long chains of dependent steps
// overlap instead of following one another.
template <int Lanes>
void toneCurveRatios(const BezierToneCurve& curve, const int32_t* x, int32_t range, int32_t* out) {
    const float kx = curve.kneeX;
    const float ky = curve.kneeY;
    const int order = curve.order;
    const int inner = order - 1;  // anchors in use

    double xn[Lanes];
    bool onBezierPart = true;
    for (int l = 0; l < Lanes; ++l) {
        xn[l] = static_cast<double>(x[l]) / static_cast<double>(range);
        onBezierPart = onBezierPart && !(xn[l] < static_cast<double>(kx));
    }

    float yn[Lanes];
    if (!onBezierPart) {
        if constexpr (Lanes > 1) {
            // Lanes on different parts of the curve: one at a time.
            for (int l = 0; l < Lanes; ++l) toneCurveRatios<1>(curve, x + l, range, out + l);
            return;
        } else {
            // Below the knee: a straight line through the origin.
            const float slope = kx > 0.0f ? static_cast<float>(ky / kx) : 0.0f;
            double v = static_cast<double>(slope) * static_cast<double>(x[0]) / static_cast<double>(range);
            // Limits as comparisons so that a NaN passes through.
            if (v > 1.0) v = 1.0;
            if (v < 0.0) v = 0.0;
            yn[0] = static_cast<float>(v);
        }
    } else {
        // On the Bezier part. With the knee at full scale (1 - kx == 0 in
        // single) the only input here is the range itself; it takes t = 0,
        // the knee point, instead of 0 / 0.
        const float oneMinusKx = 1.0f - kx;
        float t[Lanes];
        float u[Lanes];
        for (int l = 0; l < Lanes; ++l) {
            t[l] = 0.0f;
            if (oneMinusKx != 0.0f) {
                t[l] = static_cast<float>((xn[l] - static_cast<double>(kx)) / static_cast<double>(oneMinusKx));
            }
            u[l] = 1.0f - t[l];
        }

        // t^(k+1) and (1-t)^(k+1); per evaluation, so evaluations may run in parallel.
        float powX[kMaxAnchors][Lanes];
        float powDX[kMaxAnchors][Lanes];
        if (inner > 0) {
            for (int l = 0; l < Lanes; ++l) {
                powX[0][l] = t[l];
                powDX[0][l] = u[l];
            }
            for (int k = 1; k < inner; ++k) {
                for (int l = 0; l < Lanes; ++l) {
                    powX[k][l] = powX[k - 1][l] * t[l];
                    powDX[k][l] = u[l] * powDX[k - 1][l];
                }
            }
        }

        float sum[Lanes];
        for (int l = 0; l < Lanes; ++l) sum[l] = 0.0f;
        for (int j = 0; j < inner; ++j) {
            for (int l = 0; l < Lanes; ++l) {
                const float w = (EBZ_COEFF[order][j] * powX[j][l]) * powDX[inner - 1 - j][l];
                sum[l] = static_cast<float>(curve.anchors[j] * static_cast<double>(w) +
                                            static_cast<double>(sum[l]));
            }
        }

        for (int l = 0; l < Lanes; ++l) {
            // The end term t^N: powX holds t^(N-1); for order 1 it is t itself.
            const float tPowOrderMinusOne = inner > 0 ? powX[inner - 1][l] : 1.0f;
            const float bezier = sum[l] + tPowOrderMinusOne * t[l];
            yn[l] = (1.0f - ky) * bezier + ky;
        }
    }

    // Output/input ratio in units of 1/kRatioOne, all in single.
    for (int l = 0; l < Lanes; ++l) {
        const int32_t divisor = x[l] == 0 ? 1 : x[l];
        const float ratio = ((yn[l] * static_cast<float>(range)) * static_cast<float>(kRatioOne)) /
                            static_cast<float>(divisor);
        out[l] = toInt32(ratio);
    }
}

}  // namespace

int32_t toneCurveRatio(const BezierToneCurve& curve, int32_t x, int32_t range) {
    int32_t ratio;
    toneCurveRatios<1>(curve, &x, range, &ratio);
    return ratio;
}

PreparedOETFCurveData::PreparedOETFCurveData(const _OrvaneHdrDynamicInfo& record, int32_t range)
    : mCurve(BezierToneCurve::from(record)) {
    mMeta = record;
    mRange = range;
    mLuminance = 0;
}

int PreparedOETFCurveData::getY(int x) { return toneCurveRatio(mCurve, x, mRange); }

void PreparedOETFCurveData::getY2(const int32_t (&x)[2], int32_t (&y)[2]) const {
    toneCurveRatios<2>(mCurve, x, mRange, y);
}

}  // namespace tonemill
