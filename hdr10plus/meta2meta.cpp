/*
 * Adapts the caller's record in place for the panel peak, ignoring the layer peak.
 */
#include "tonemill/meta2meta.h"

#include "base/trace.h"
#include "hdr10plus/RecordAdaptation.h"

void meta2meta(unsigned int panelPeak, unsigned int /*layerPeak*/, _OrvaneHdrDynamicInfo& meta) {
    tonemill::TraceBuffer trace;
    tonemill::adaptRecord(panelPeak, meta, trace);
}
