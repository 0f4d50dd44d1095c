#include "curve/BezierToneCurve.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "base/numeric.h"
#include "base/units.h"
#include "hdr10plus/RecordConversion.h"
#include "tonemill/CurveParameters.h"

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
// -ffp-contract=off and SSE arithmetic).
float normalisedOutput(const BezierToneCurve& curve, int32_t x, int32_t range) {
    const float kx = curve.kneeX;
    const float ky = curve.kneeY;
    const int order = curve.order;
    const int inner = order - 1;  // anchors in use

    const double xn = static_cast<double>(x) / static_cast<double>(range);
    if (xn < static_cast<double>(kx)) {
        // Below the knee: a straight line through the origin.
        const float slope = kx > 0.0f ? static_cast<float>(ky / kx) : 0.0f;
        double v = static_cast<double>(slope) * static_cast<double>(x) / static_cast<double>(range);
        // Limits as comparisons so that a NaN passes through.
        if (v > 1.0) v = 1.0;
        if (v < 0.0) v = 0.0;
        return static_cast<float>(v);
    }

    // On the Bezier part. With the knee at full scale (1 - kx == 0 in single)
    // the only input here is the range itself; it takes t = 0, the knee
    // point, instead of 0 / 0.
    const float oneMinusKx = 1.0f - kx;
    float t = 0.0f;
    if (oneMinusKx != 0.0f) {
        t = static_cast<float>((xn - static_cast<double>(kx)) / static_cast<double>(oneMinusKx));
    }
    const float u = 1.0f - t;

    // t^(k+1) and (1-t)^(k+1).
    float powX[kMaxAnchors];
    float powDX[kMaxAnchors];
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
    return (1.0f - ky) * bezier + ky;
}

// The same evaluation on groups of four inputs held in vector registers
// (SSE2 on x86-64, Advanced SIMD on AArch64). Each lane performs exactly the
// operations of normalisedOutput and toneCurveRatio, in the same precision
// and order: vector arithmetic is IEEE arithmetic lane by lane, and nothing
// is contracted. Lanes below the knee take the straight line; both parts are
// computed when a group straddles the knee, and each lane keeps its own.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));
using Int2 = int32_t __attribute__((vector_size(8)));
using Double2 = double __attribute__((vector_size(16)));

// Widening and narrowing between a register of four floats and two
// registers of two doubles, each conversion exact or rounded to nearest as
// its scalar counterpart. Spelt with the instructions of each target, since
// the generic forms compile to element-by-element moves.
#if defined(__SSE2__)
inline Double2 widenLow(Float4 v) { return _mm_cvtps_pd(v); }
inline Double2 widenHigh(Float4 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline Float4 narrow(Double2 lo, Double2 hi) {
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}
// A double rounded to single precision and back: the sum's precision.
inline Double2 roundToSingle(Double2 v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
#elif defined(__aarch64__)
inline Double2 widenLow(Float4 v) { return vcvt_f64_f32(vget_low_f32(v)); }
inline Double2 widenHigh(Float4 v) { return vcvt_high_f64_f32(v); }
inline Float4 narrow(Double2 lo, Double2 hi) { return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi); }
inline Double2 roundToSingle(Double2 v) { return vcvt_f64_f32(vcvt_f32_f64(v)); }
#else
inline Double2 widenLow(Float4 v) { return Double2{v[0], v[1]}; }
inline Double2 widenHigh(Float4 v) { return Double2{v[2], v[3]}; }
inline Float4 narrow(Double2 lo, Double2 hi) {
    return Float4{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(hi[0]),
                  static_cast<float>(hi[1])};
}
inline Double2 roundToSingle(Double2 v) {
    return Double2{static_cast<float>(v[0]), static_cast<float>(v[1])};
}
#endif

inline Double2 splat(double v) { return Double2{v, v}; }

// All ones in the lanes where a < b.
inline Int4 lessThan(Double2 aLo, Double2 aHi, Double2 b) {
    const Int2 lo = __builtin_convertvector(aLo < b, Int2);
    const Int2 hi = __builtin_convertvector(aHi < b, Int2);
    return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
}

template <int Groups>
void toneCurveRatioGroups(const BezierToneCurve& curve, const int32_t* x, int32_t range, int32_t* out) {
    const float kx = curve.kneeX;
    const float ky = curve.kneeY;
    const int order = curve.order;
    const int inner = order - 1;
    const Double2 rangeD = splat(static_cast<double>(range));
    const Double2 kxD = splat(static_cast<double>(kx));

    // Inputs as doubles (exact), normalised, and which lanes lie below the knee.
    Int4 xi[Groups];
    Double2 xLo[Groups], xHi[Groups];
    Double2 xnLo[Groups], xnHi[Groups];
    Int4 below[Groups];  // all ones in the lanes below the knee
    Int4 anyBelow = Int4{};
    Int4 anyAbove = Int4{};
    for (int g = 0; g < Groups; ++g) {
        for (int l = 0; l < 4; ++l) xi[g][l] = x[4 * g + l];
        xLo[g] = Double2{static_cast<double>(xi[g][0]), static_cast<double>(xi[g][1])};
        xHi[g] = Double2{static_cast<double>(xi[g][2]), static_cast<double>(xi[g][3])};
        xnLo[g] = xLo[g] / rangeD;
        xnHi[g] = xHi[g] / rangeD;
        below[g] = lessThan(xnLo[g], xnHi[g], kxD);
        anyBelow |= below[g];
        anyAbove |= ~below[g];
    }
    const bool someBelow = (anyBelow[0] | anyBelow[1] | anyBelow[2] | anyBelow[3]) != 0;
    const bool someAbove = (anyAbove[0] | anyAbove[1] | anyAbove[2] | anyAbove[3]) != 0;

    Float4 yn[Groups] = {};
    if (someAbove) {
        const float oneMinusKx = 1.0f - kx;
        const Double2 oneMinusKxD = splat(static_cast<double>(oneMinusKx));
        Float4 t[Groups];
        Float4 u[Groups];
        for (int g = 0; g < Groups; ++g) {
            t[g] = Float4{};
            if (oneMinusKx != 0.0f) {
                t[g] = narrow((xnLo[g] - kxD) / oneMinusKxD, (xnHi[g] - kxD) / oneMinusKxD);
            }
            u[g] = 1.0f - t[g];
        }

        Float4 powX[kMaxAnchors][Groups];
        Float4 powDX[kMaxAnchors][Groups];
        if (inner > 0) {
            for (int g = 0; g < Groups; ++g) {
                powX[0][g] = t[g];
                powDX[0][g] = u[g];
            }
            for (int k = 1; k < inner; ++k) {
                for (int g = 0; g < Groups; ++g) {
                    powX[k][g] = powX[k - 1][g] * t[g];
                    powDX[k][g] = u[g] * powDX[k - 1][g];
                }
            }
        }

        // The running sum is held as doubles rounded to single after every
        // step, which is the single-precision sum widened.
        Double2 sumLo[Groups], sumHi[Groups];
        for (int g = 0; g < Groups; ++g) sumLo[g] = sumHi[g] = Double2{};
        for (int j = 0; j < inner; ++j) {
            const float coefficient = EBZ_COEFF[order][j];
            const Double2 anchor = splat(curve.anchors[j]);
            for (int g = 0; g < Groups; ++g) {
                const Float4 w = (coefficient * powX[j][g]) * powDX[inner - 1 - j][g];
                sumLo[g] = roundToSingle(anchor * widenLow(w) + sumLo[g]);
                sumHi[g] = roundToSingle(anchor * widenHigh(w) + sumHi[g]);
            }
        }

        for (int g = 0; g < Groups; ++g) {
            const Float4 sum = narrow(sumLo[g], sumHi[g]);
            const Float4 tPowOrderMinusOne = inner > 0 ? powX[inner - 1][g] : Float4{} + 1.0f;
            const Float4 bezier = sum + tPowOrderMinusOne * t[g];
            yn[g] = (1.0f - ky) * bezier + ky;
        }
    }
    if (someBelow) {
        const float slope = kx > 0.0f ? static_cast<float>(ky / kx) : 0.0f;
        const Double2 slopeD = splat(static_cast<double>(slope));
        const Double2 one = splat(1.0);
        const Double2 zero = splat(0.0);
        for (int g = 0; g < Groups; ++g) {
            Double2 lo = slopeD * xLo[g] / rangeD;
            Double2 hi = slopeD * xHi[g] / rangeD;
            // Limits as comparisons so that a NaN passes through.
            lo = lo > one ? one : lo;
            hi = hi > one ? one : hi;
            lo = lo < zero ? zero : lo;
            hi = hi < zero ? zero : hi;
            const Float4 line = narrow(lo, hi);
            yn[g] = someAbove ? (below[g] ? line : yn[g]) : line;
        }
    }

    for (int g = 0; g < Groups; ++g) {
        const Int4 divisor = xi[g] == 0 ? Int4{} + 1 : xi[g];
        const Float4 scaled = (yn[g] * static_cast<float>(range)) * static_cast<float>(kRatioOne);
        const Float4 ratio = scaled / __builtin_convertvector(divisor, Float4);
        for (int l = 0; l < 4; ++l) out[4 * g + l] = toInt32(ratio[l]);
    }
}

}  // namespace

int32_t toneCurveRatio(const BezierToneCurve& curve, int32_t x, int32_t range) {
    // Output/input ratio in units of 1/kRatioOne, all in single.
    const float yn = normalisedOutput(curve, x, range);
    const int32_t divisor = x == 0 ? 1 : x;
    const float ratio = ((yn * static_cast<float>(range)) * static_cast<float>(kRatioOne)) /
                        static_cast<float>(divisor);
    return toInt32(ratio);
}

PreparedOETFCurveData::PreparedOETFCurveData(const _OrvaneHdrDynamicInfo& record, int32_t range)
    : mCurve(BezierToneCurve::from(record)) {
    mMeta = record;
    mRange = range;
    mLuminance = 0;
}

int PreparedOETFCurveData::getY(int x) { return toneCurveRatio(mCurve, x, mRange); }

void PreparedOETFCurveData::getYs(const int32_t* x, int32_t* y, int count) const {
    // Chunks of up to four groups of four lanes: enough independent chains to
    // keep the processor busy. Unused lanes repeat the chunk's first input.
    constexpr int kChunk = 16;
    for (int done = 0; done < count; done += kChunk) {
        const int lanes = count - done < kChunk ? count - done : kChunk;
        const int groups = (lanes + 3) / 4;
        int32_t inputs[kChunk];
        int32_t outputs[kChunk];
        for (int i = 0; i < 4 * groups; ++i) inputs[i] = x[done + (i < lanes ? i : 0)];
        switch (groups) {
            case 1: toneCurveRatioGroups<1>(mCurve, inputs, mRange, outputs); break;
            case 2: toneCurveRatioGroups<2>(mCurve, inputs, mRange, outputs); break;
            case 3: toneCurveRatioGroups<3>(mCurve, inputs, mRange, outputs); break;
            default: toneCurveRatioGroups<4>(mCurve, inputs, mRange, outputs); break;
        }
        for (int i = 0; i < lanes; ++i) y[done + i] = outputs[i];
    }
}

}  // namespace tonemill
