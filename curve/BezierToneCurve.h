#pragma once

#include <cstdint>

#include "base/units.h"
#include "curve/curveData.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {

// A record's knee-point-and-Bezier tone curve in the precision it is
// evaluated in: knee point in single, anchors in double. A record announcing
// more than 14 anchors is read with its first 14 (kMaxAnchors: the
// coefficient table and the scratch arrays are sized for order 15).
struct BezierToneCurve {
    float kneeX;
    float kneeY;
    int order;  // 1..15
    double anchors[kMaxAnchors];

    static BezierToneCurve from(const _OrvaneHdrDynamicInfo& record);
};

// The curve at input x of 0..range as output/input ratio, kRatioOne = 1: what
// OETFCurveData::getY returns for the record the curve came from.
int32_t toneCurveRatio(const BezierToneCurve& curve, int32_t x, int32_t range);

// The curve at `count` inputs, evaluated one lane at a time (Width 1) or
// kCurveVectorWidth lanes to a vector register: both give toneCurveRatio's
// value for each input. PreparedOETFCurveData::getYs uses the vector width,
// or width 1 in a library built with TONEMILL_SCALAR_CURVE; tests reach both.
constexpr int kCurveVectorWidth = 4;
template <int Width>
void toneCurveRatios(const BezierToneCurve& curve, const int32_t* x, int32_t range, int32_t* y, int count);
extern template void toneCurveRatios<1>(const BezierToneCurve&, const int32_t*, int32_t, int32_t*, int);
extern template void toneCurveRatios<kCurveVectorWidth>(const BezierToneCurve&, const int32_t*, int32_t,
                                                        int32_t*, int);

// An OETFCurveData whose knee point and anchors are derived once, when it is
// built, instead of at every evaluation; it evaluates to the same values. Its
// record must not change after construction.
class PreparedOETFCurveData : public OETFCurveData {
public:
    PreparedOETFCurveData(const _OrvaneHdrDynamicInfo& record, int32_t range);
    int getY(int x) override;
    // getY at `count` inputs, evaluated side by side: the values getY gives,
    // one by one.
    void getYs(const int32_t* x, int32_t* y, int count) const;

private:
    BezierToneCurve mCurve;
};

}  // namespace tonemill
