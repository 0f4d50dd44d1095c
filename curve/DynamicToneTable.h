#pragma once

#include "base/trace.h"

namespace tonemill {

// meta2lut_dtm with its trace lines (and those of the adaptation) appended to `trace`.
void meta2lutDtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance, const void* meta,
                 unsigned int* x, unsigned int* y, unsigned int count, TraceBuffer& trace);

}  // namespace tonemill
