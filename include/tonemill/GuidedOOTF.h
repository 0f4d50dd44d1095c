#pragma once

#include "tonemill/CurveParameters.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/export.h"

// Re-targets the record's curve `in`, made for a display of `targetedPeak`
// nits, to a panel of `panelPeak` nits.
TONEMILL_EXPORT void GuidedOOTF(LuminanceParameters& lum, CurveParameters& in, float sourcePeak,
                                unsigned int targetedPeak, unsigned int panelPeak,
                                CurveParameters& out);
