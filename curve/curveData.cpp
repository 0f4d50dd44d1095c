#include "curve/curveData.h"

#include <cstdint>

#include "base/numeric.h"
#include "curve/BezierToneCurve.h"
#include "hdr10plus/RecordConversion.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/dTable.h"

int OETFCurveData::getY(int x) {
    return tonemill::toneCurveRatio(tonemill::BezierToneCurve::from(mMeta), x, mRange);
}

int EOTFCurveData::getY(int x) {
    // The peak is recomputed from the record at every evaluation.
    LuminanceParameters luminance = tonemill::luminanceParametersFrom(mMeta);
    const double sourcePeak = static_cast<double>(getSourceMaxLuminance(luminance));

    const double lowerBound = static_cast<double>(mLuminance);
    double peak = lowerBound < sourcePeak ? sourcePeak : lowerBound;
    if (10000.0 < peak) peak = 10000.0;  // a NaN peak stays NaN

    double nits = dTable[x];
    if (peak < nits) nits = peak;

    const int32_t relative = tonemill::toInt32(nits * 65535.0 / peak);
    // The last code below the end point always shows the full peak.
    const int32_t lastCode = static_cast<int32_t>(static_cast<uint32_t>(mRange) - 1u);
    if (x == lastCode) return 65535;
    return relative;
}
