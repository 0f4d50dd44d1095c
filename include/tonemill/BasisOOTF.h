#pragma once

#include "tonemill/CurveParameters.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/export.h"

// The first anchor P1 of a curve with the given knee point; the low-knee
// weight goes to `lowKneeWeight` unless it is null.
TONEMILL_EXPORT float calcP1(float kneeX, float kneeY, float panelPeak, float sourcePeak, float, float,
                             float, float, float, float, float, float, float, float, float,
                             float* lowKneeWeight);

// A knee point and nine anchors (order 10) for the panel, from the frame's
// statistics alone. Anchors 9 to 13 of `out` are left as they were.
TONEMILL_EXPORT void BasisOOTF(LuminanceParameters& lum, float panelPeak, float sourcePeak,
                               CurveParameters& out);
