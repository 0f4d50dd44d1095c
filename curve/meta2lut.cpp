#include "curve/meta2lut.h"

#include <cstdint>
#include <cstring>

#include "curve/BezierToneCurve.h"
#include "curve/DynamicToneTable.h"
#include "curve/curveData.h"
#include "curve/kneePointExtractor.h"
#include "hdr10plus/OrvaneHdrDynamicInfo.h"
#include "hdr10plus/RecordAdaptation.h"

namespace {

// Input range of the tone curve: x in units of 2^-27 of full scale.
constexpr int32_t kToneCurveRange = 134217728;
// Input range of the PQ source: the 10-bit codes and one step past full scale.
constexpr int32_t kEotfRange = 1024;

// Reduces `curve` to `count` points (at least 2) and writes them; the last
// entry holds the step from the previous point to the end point, modulo 2^32.
void writeKneeTable(curveData& curve, unsigned int* x, unsigned int* y, unsigned int count) {
    // Two of the points are the end points; a count below 3 reads as a
    // non-positive number of segments and chooses none.
    const int32_t segments = static_cast<int32_t>(count - 2u);
    kneePointExtractor extractor(curve, segments);
    extractor.select_from_candidate(segments);

    const size_t written = extractor.mSelected.size();
    for (size_t i = 0; i < written; ++i) {
        x[i] = static_cast<uint32_t>(extractor.mSelected[i].midX);
        y[i] = static_cast<uint32_t>(extractor.mSelected[i].midY);
    }
    x[written - 1] -= x[written - 2];
    y[written - 1] -= y[written - 2];
}

}  // namespace

namespace tonemill {

void meta2lutDtm(unsigned int targetMaxLuminance, unsigned int /*layerMaxLuminance*/,
                 const void* meta, unsigned int* x, unsigned int* y, unsigned int count,
                 TraceBuffer& trace) {
    // The caller's record is only read; the adaptation rewrites a private copy.
    _OrvaneHdrDynamicInfo record;
    std::memcpy(&record, meta, sizeof record);
    trace.print("%s(%d)meta : %p\n", "meta2lut_dtm", 401, static_cast<const void*>(&record));

    adaptRecord(targetMaxLuminance, record, trace);
    adaptedToneTable(record, x, y, count);
}

void adaptedToneTable(const _OrvaneHdrDynamicInfo& adapted, unsigned int* x, unsigned int* y,
                      unsigned int count) {
    PreparedOETFCurveData curve(adapted, kToneCurveRange);
    writeKneeTable(curve, x, y, count);
}

}  // namespace tonemill

void meta2lut_dtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance, void* meta,
                  unsigned int* x, unsigned int* y, unsigned int count) {
    tonemill::TraceBuffer trace;
    tonemill::meta2lutDtm(targetMaxLuminance, layerMaxLuminance, meta, x, y, count, trace);
}

void meta2lut_eotf(unsigned int luminance, void* meta, unsigned int* x, unsigned int* y,
                   unsigned int count) {
    EOTFCurveData curve{};
    std::memcpy(&curve.mMeta, meta, sizeof curve.mMeta);
    curve.mRange = kEotfRange;
    curve.mLuminance = luminance;
    writeKneeTable(curve, x, y, count);
}
