#pragma once

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tonemill/export.h"

// Rewrites the record's tone curve (knee point, anchor count, anchors) in
// place for a panel of `panelPeak` nits and marks it as carrying a curve.
// `layerPeak` is accepted for the host interface and not used.
TONEMILL_EXPORT void meta2meta(unsigned int panelPeak, unsigned int layerPeak,
                               _OrvaneHdrDynamicInfo& meta);
