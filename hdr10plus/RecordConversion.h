#pragma once

#include "tonemill/CurveParameters.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {

// The statistics of a record: 0.1-nit values divided by 10 in double; a count
// above the 15 array slots is read as 15.
LuminanceParameters luminanceParametersFrom(const _OrvaneHdrDynamicInfo& record);

// The tone curve of a record in double: knee point / 4095, anchors / 1023,
// order = anchor count + 1 with a count above 14 read as 14. Anchor slots
// past the order are zero. The one reading of a record's curve: consumers
// that keep it in single cast from these values.
CurveParameters curveParametersFrom(const _OrvaneHdrDynamicInfo& record);

}  // namespace tonemill
