#pragma once

#include "base/trace.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {

// The work of meta2meta without its trace lines: the record's tone curve
// adapted to a panel of `panelPeak` nits, in place.
void adaptToneCurve(unsigned int panelPeak, _OrvaneHdrDynamicInfo& meta);

// meta2meta with its trace lines appended to `trace`.
void adaptRecord(unsigned int panelPeak, _OrvaneHdrDynamicInfo& meta, TraceBuffer& trace);

}  // namespace tonemill
