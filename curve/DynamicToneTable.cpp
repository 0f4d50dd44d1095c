/*
 * Adapts a copy of the metadata record to the target luminance, prepares its curve once and
 * reduces that curve to the points in x and y.
 */
#include "curve/DynamicToneTable.h"

#include <cstring>

#include "base/units.h"
#include "curve/BezierToneCurve.h"
#include "curve/KneeTable.h"
#include "hdr10plus/RecordAdaptation.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {

void meta2lutDtm(unsigned int targetMaxLuminance, unsigned int /*layerMaxLuminance*/,
                 const void* meta, unsigned int* x, unsigned int* y, unsigned int count,
                 TraceBuffer& trace, KneePointStorage* storage) {
    // The caller's record is only read; the adaptation rewrites a private copy.
    _OrvaneHdrDynamicInfo record;
    // A byte copy needs no alignment of meta, but sizeof record bytes must be readable there.
    std::memcpy(&record, meta, sizeof record);
    trace.print<"%s(%d)meta : %p\n">("meta2lut_dtm", 401, static_cast<const void*>(&record));

    adaptRecord(targetMaxLuminance, record, trace);
    adaptedToneTable(record, x, y, count, storage);
}

void adaptedToneTable(const _OrvaneHdrDynamicInfo& adapted, unsigned int* x, unsigned int* y,
                      unsigned int count, KneePointStorage* storage) {
    // The knee point and anchors are derived here once, so the record must already be adapted.
    PreparedOETFCurveData curve(adapted, kToneCurveRange);
    writeKneeTable(curve, x, y, count, storage);
}

}  // namespace tonemill
