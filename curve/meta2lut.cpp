/*
 * Both entry points turn a metadata record into a knee-point table: one hands over to meta2lutDtm,
 * the other fills a curve object here and lets writeKneeTable reduce it.
 */
#include "tonemill/meta2lut.h"

#include <cstdint>
#include <cstring>

#include "base/trace.h"
#include "curve/DynamicToneTable.h"
#include "curve/KneeTable.h"
#include "curve/curveData.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace {

// Input range of the PQ source: the 10-bit codes and one step past full scale.
constexpr int32_t kEotfRange = 1024;

}  // namespace

void meta2lut_dtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance, void* meta,
                  unsigned int* x, unsigned int* y, unsigned int count) {
    tonemill::TraceBuffer trace;
    tonemill::meta2lutDtm(targetMaxLuminance, layerMaxLuminance, meta, x, y, count, trace);
}

void meta2lut_eotf(unsigned int luminance, void* meta, unsigned int* x, unsigned int* y,
                   unsigned int count) {
    EOTFCurveData curve{};
    // `meta` must point to a whole record; getY works from this copy.
    std::memcpy(&curve.mMeta, meta, sizeof curve.mMeta);
    curve.mRange = kEotfRange;
    curve.mLuminance = luminance;
    // A count of 0 or 1 still writes two entries, so x and y need room for max(count, 2).
    tonemill::writeKneeTable(curve, x, y, count);
}
