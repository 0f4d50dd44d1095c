#pragma once

#include "base/trace.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {

struct KneePointStorage;

// The tone table of a record already adapted to the panel: its curve as
// output/input ratio, reduced to max(count, 2) points (x and y must hold that
// many), the last holding the last step.
void adaptedToneTable(const _OrvaneHdrDynamicInfo& adapted, unsigned int* x, unsigned int* y,
                      unsigned int count, KneePointStorage* storage = nullptr);

// meta2lut_dtm with its trace lines (and those of the adaptation) appended to
// `trace`; writes max(count, 2) entries like it.
// `storage`, when given, lends the reduction its arrays (see KneePointStorage).
void meta2lutDtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance, const void* meta,
                 unsigned int* x, unsigned int* y, unsigned int count, TraceBuffer& trace,
                 KneePointStorage* storage = nullptr);

}  // namespace tonemill
