#pragma once

#include "base/trace.h"
#include "hdr10plus/OrvaneHdrDynamicInfo.h"

namespace tonemill {

// meta2meta with its trace lines appended to `trace`.
void adaptRecord(unsigned int panelPeak, _OrvaneHdrDynamicInfo& meta, TraceBuffer& trace);

}  // namespace tonemill
