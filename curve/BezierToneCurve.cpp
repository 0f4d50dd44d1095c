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

// The lanes of one width: the types that hold a group's inputs (Int), its
// single-precision values (Float), its double-precision values (Double) and
// its lane masks (Mask for the 32-bit lanes, DoubleMask for comparisons of
// doubles; all ones in a lane where a condition holds), and the conversions
// between them, each exact or rounded to nearest as its scalar counterpart.
// The evaluation below is written once over these and compiled for one lane
// and for four lanes in vector registers; vector arithmetic is IEEE
// arithmetic lane by lane, and nothing is contracted, so every lane computes
// what the single lane does.
template <int Width>
struct Lanes;

template <>
struct Lanes<1> {
    using Int = int32_t;
    using Float = float;
    using Double = double;
    using Mask = int32_t;
    using DoubleMask = bool;

    static Int load(const int32_t* x) { return x[0]; }
    // Each lane converted by toInt32.
    static void storeInt32(Float v, int32_t* out) { out[0] = toInt32(v); }
    static Int splat(int32_t v) { return v; }
    static Float splat(float v) { return v; }
    static Double splat(double v) { return v; }
    static Double toDouble(Int v) { return static_cast<double>(v); }
    static Float toFloat(Int v) { return static_cast<float>(v); }
    static Double widen(Float v) { return static_cast<double>(v); }
    static Float narrow(Double v) { return static_cast<float>(v); }
    // A double rounded to single precision and back: the sum's precision.
    static Double roundToSingle(Double v) { return static_cast<double>(static_cast<float>(v)); }
    static DoubleMask less(Double a, Double b) { return a < b; }
    static DoubleMask greater(Double a, Double b) { return a > b; }
    static Double select(DoubleMask m, Double ifSet, Double otherwise) { return m ? ifSet : otherwise; }
    static Mask laneMask(DoubleMask m) { return m ? -1 : 0; }
    static bool any(Mask m) { return m != 0; }
};

// Four lanes: SSE2 on x86-64, Advanced SIMD on AArch64, GCC's generic
// vectors elsewhere. The doubles of four lanes take two registers.
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int32_t __attribute__((vector_size(16)));
using Float2 = float __attribute__((vector_size(8)));
using Int2 = int32_t __attribute__((vector_size(8)));
using Double2 = double __attribute__((vector_size(16)));
using Long2 = int64_t __attribute__((vector_size(16)));

struct Double4 {
    Double2 lo, hi;
};
struct Long4 {
    Long2 lo, hi;
};
inline Double4 operator+(Double4 a, Double4 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Double4 operator-(Double4 a, Double4 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Double4 operator*(Double4 a, Double4 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Double4 operator/(Double4 a, Double4 b) { return {a.lo / b.lo, a.hi / b.hi}; }

// Widening and narrowing between a register of four floats and two
// registers of two doubles. Spelt with the instructions of each target,
// since the generic forms compile to element-by-element moves.
#if defined(__SSE2__)
inline Double2 widenLow(Float4 v) { return _mm_cvtps_pd(v); }
inline Double2 widenHigh(Float4 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); }
inline Float4 narrowPairs(Double2 lo, Double2 hi) {
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
}
inline Double2 roundPairToSingle(Double2 v) { return _mm_cvtps_pd(_mm_cvtpd_ps(v)); }
#elif defined(__aarch64__)
inline Double2 widenLow(Float4 v) { return vcvt_f64_f32(vget_low_f32(v)); }
inline Double2 widenHigh(Float4 v) { return vcvt_high_f64_f32(v); }
inline Float4 narrowPairs(Double2 lo, Double2 hi) { return vcvt_high_f32_f64(vcvt_f32_f64(lo), hi); }
inline Double2 roundPairToSingle(Double2 v) { return vcvt_f64_f32(vcvt_f32_f64(v)); }
#else
inline Double2 widenLow(Float4 v) { return Double2{v[0], v[1]}; }
inline Double2 widenHigh(Float4 v) { return Double2{v[2], v[3]}; }
inline Float4 narrowPairs(Double2 lo, Double2 hi) {
    return Float4{static_cast<float>(lo[0]), static_cast<float>(lo[1]), static_cast<float>(hi[0]),
                  static_cast<float>(hi[1])};
}
// Not spelt element by element: GCC 12 folds a vector built of
// (double)(float) elements into the unrounded vector.
inline Double2 roundPairToSingle(Double2 v) {
    return __builtin_convertvector(__builtin_convertvector(v, Float2), Double2);
}
#endif

static_assert(kCurveVectorWidth == 4, "the vector lanes are four floats to a register");

template <>
struct Lanes<4> {
    using Int = Int4;
    using Float = Float4;
    using Double = Double4;
    using Mask = Int4;
    using DoubleMask = Long4;

    static Int load(const int32_t* x) { return Int4{x[0], x[1], x[2], x[3]}; }
    static void storeInt32(Float v, int32_t* out) {
        for (int l = 0; l < 4; ++l) out[l] = toInt32(v[l]);
    }
    static Int splat(int32_t v) { return Int4{} + v; }
    static Float splat(float v) { return Float4{} + v; }
    static Double splat(double v) { return {Double2{v, v}, Double2{v, v}}; }
    static Double toDouble(Int v) {
        return {Double2{static_cast<double>(v[0]), static_cast<double>(v[1])},
                Double2{static_cast<double>(v[2]), static_cast<double>(v[3])}};
    }
    static Float toFloat(Int v) { return __builtin_convertvector(v, Float4); }
    static Double widen(Float v) { return {widenLow(v), widenHigh(v)}; }
    static Float narrow(Double v) { return narrowPairs(v.lo, v.hi); }
    static Double roundToSingle(Double v) { return {roundPairToSingle(v.lo), roundPairToSingle(v.hi)}; }
    static DoubleMask less(Double a, Double b) { return {a.lo < b.lo, a.hi < b.hi}; }
    static DoubleMask greater(Double a, Double b) { return {a.lo > b.lo, a.hi > b.hi}; }
    static Double select(DoubleMask m, Double ifSet, Double otherwise) {
        return {m.lo ? ifSet.lo : otherwise.lo, m.hi ? ifSet.hi : otherwise.hi};
    }
    static Mask laneMask(DoubleMask m) {
        const Int2 lo = __builtin_convertvector(m.lo, Int2);
        const Int2 hi = __builtin_convertvector(m.hi, Int2);
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3);
    }
    static bool any(Mask m) { return (m[0] | m[1] | m[2] | m[3]) != 0; }
};

// The curve at Groups x Width inputs: Groups independent chains of Width
// lanes, for the processor to overlap (a single lane is only ever evaluated
// alone: see toneCurveRatios). Every step states its precision: the
// results are bit-exact and must not change with the compiler's choice of
// evaluation width (built with -ffp-contract=off and SSE arithmetic). Lanes
// below the knee take the straight line; when a chunk straddles the knee,
// both parts are computed and each lane keeps its own.
template <int Width, int Groups>
void toneCurveRatioGroups(const BezierToneCurve& curve, const int32_t* x, int32_t range, int32_t* out) {
    using L = Lanes<Width>;
    using Int = typename L::Int;
    using Float = typename L::Float;
    using Double = typename L::Double;
    using Mask = typename L::Mask;

    const float kx = curve.kneeX;
    const float ky = curve.kneeY;
    const int order = curve.order;
    const int inner = order - 1;  // anchors in use
    const Double rangeD = L::splat(static_cast<double>(range));
    const Double kxD = L::splat(static_cast<double>(kx));

    // Inputs as doubles (exact), normalised, and which lanes lie below the knee.
    Int xi[Groups];
    Double xd[Groups];
    Double xn[Groups];
    Mask below[Groups];
    Mask anyBelow = L::splat(int32_t{0});
    Mask anyAbove = L::splat(int32_t{0});
    for (int g = 0; g < Groups; ++g) {
        xi[g] = L::load(x + Width * g);
        xd[g] = L::toDouble(xi[g]);
        xn[g] = xd[g] / rangeD;
        below[g] = L::laneMask(L::less(xn[g], kxD));
        anyBelow |= below[g];
        anyAbove |= ~below[g];
    }
    const bool someBelow = L::any(anyBelow);
    const bool someAbove = L::any(anyAbove);

    Float yn[Groups] = {};
    if (someAbove) {
        // On the Bezier part. With the knee at full scale (1 - kx == 0 in
        // single) the only input here is the range itself; it takes t = 0,
        // the knee point, instead of 0 / 0.
        const float oneMinusKx = 1.0f - kx;
        const Double oneMinusKxD = L::splat(static_cast<double>(oneMinusKx));
        Float t[Groups];
        Float u[Groups];
        for (int g = 0; g < Groups; ++g) {
            t[g] = L::splat(0.0f);
            if (oneMinusKx != 0.0f) t[g] = L::narrow((xn[g] - kxD) / oneMinusKxD);
            u[g] = 1.0f - t[g];
        }

        // t^(k+1) and (1-t)^(k+1).
        Float powX[kMaxAnchors][Groups];
        Float powDX[kMaxAnchors][Groups];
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

        // The running sum, single precision widened: each step is taken in
        // double and rounded to single.
        Double sum[Groups];
        for (int g = 0; g < Groups; ++g) sum[g] = L::splat(0.0);
        for (int j = 0; j < inner; ++j) {
            const float coefficient = EBZ_COEFF[order][j];
            const Double anchor = L::splat(curve.anchors[j]);
            for (int g = 0; g < Groups; ++g) {
                const Float w = (coefficient * powX[j][g]) * powDX[inner - 1 - j][g];
                sum[g] = L::roundToSingle(anchor * L::widen(w) + sum[g]);
            }
        }

        // The end term t^N: powX holds t^(N-1); for order 1 it is t itself.
        for (int g = 0; g < Groups; ++g) {
            const Float tPowOrderMinusOne = inner > 0 ? powX[inner - 1][g] : L::splat(1.0f);
            const Float bezier = L::narrow(sum[g]) + tPowOrderMinusOne * t[g];
            yn[g] = (1.0f - ky) * bezier + ky;
        }
    }
    if (someBelow) {
        // Below the knee: a straight line through the origin.
        const float slope = kx > 0.0f ? static_cast<float>(ky / kx) : 0.0f;
        const Double slopeD = L::splat(static_cast<double>(slope));
        const Double one = L::splat(1.0);
        const Double zero = L::splat(0.0);
        for (int g = 0; g < Groups; ++g) {
            Double v = slopeD * xd[g] / rangeD;
            // Limits as comparisons so that a NaN passes through.
            v = L::select(L::greater(v, one), one, v);
            v = L::select(L::less(v, zero), zero, v);
            const Float line = L::narrow(v);
            yn[g] = someAbove ? (below[g] ? line : yn[g]) : line;
        }
    }

    // Output/input ratio in units of 1/kRatioOne, all in single.
    for (int g = 0; g < Groups; ++g) {
        const Int divisor = xi[g] == 0 ? L::splat(int32_t{1}) : xi[g];
        const Float scaled = (yn[g] * static_cast<float>(range)) * static_cast<float>(kRatioOne);
        L::storeInt32(scaled / L::toFloat(divisor), out + Width * g);
    }
}

}  // namespace

template <int Width>
void toneCurveRatios(const BezierToneCurve& curve, const int32_t* x, int32_t range, int32_t* y, int count) {
    if constexpr (Width == 1) {
        // One input after the other, never side by side: GCC 12 packs two
        // scalar chains into vectors and then folds the running sums'
        // (double)(float) rounding away, leaving a plain double sum.
        for (int i = 0; i < count; ++i) toneCurveRatioGroups<1, 1>(curve, x + i, range, y + i);
    } else {
        // Chunks of up to four groups: enough independent chains to keep the
        // processor busy. Unused lanes repeat the chunk's first input.
        constexpr int kChunk = 4 * Width;
        for (int done = 0; done < count; done += kChunk) {
            const int lanes = count - done < kChunk ? count - done : kChunk;
            const int groups = (lanes + Width - 1) / Width;
            int32_t inputs[kChunk];
            int32_t outputs[kChunk];
            for (int i = 0; i < Width * groups; ++i) inputs[i] = x[done + (i < lanes ? i : 0)];
            switch (groups) {
                case 1: toneCurveRatioGroups<Width, 1>(curve, inputs, range, outputs); break;
                case 2: toneCurveRatioGroups<Width, 2>(curve, inputs, range, outputs); break;
                case 3: toneCurveRatioGroups<Width, 3>(curve, inputs, range, outputs); break;
                default: toneCurveRatioGroups<Width, 4>(curve, inputs, range, outputs); break;
            }
            for (int i = 0; i < lanes; ++i) y[done + i] = outputs[i];
        }
    }
}

template void toneCurveRatios<1>(const BezierToneCurve&, const int32_t*, int32_t, int32_t*, int);
template void toneCurveRatios<kCurveVectorWidth>(const BezierToneCurve&, const int32_t*, int32_t, int32_t*,
                                                 int);

int32_t toneCurveRatio(const BezierToneCurve& curve, int32_t x, int32_t range) {
    int32_t y;
    toneCurveRatioGroups<1, 1>(curve, &x, range, &y);
    return y;
}

PreparedOETFCurveData::PreparedOETFCurveData(const _OrvaneHdrDynamicInfo& record, int32_t range)
    : mCurve(BezierToneCurve::from(record)) {
    mMeta = record;
    mRange = range;
    mLuminance = 0;
}

int PreparedOETFCurveData::getY(int x) { return toneCurveRatio(mCurve, x, mRange); }

void PreparedOETFCurveData::getYs(const int32_t* x, int32_t* y, int count) const {
#if defined(TONEMILL_SCALAR_CURVE)
    toneCurveRatios<1>(mCurve, x, mRange, y, count);
#else
    toneCurveRatios<kCurveVectorWidth>(mCurve, x, mRange, y, count);
#endif
}

}  // namespace tonemill
