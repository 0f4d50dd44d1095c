#include "curve/KneeTable.h"

#include <cstddef>
#include <cstdint>

#include "curve/kneePointExtractor.h"

namespace tonemill {

namespace {

// Two of the points are the end points; a count below 3 reads as a
// non-positive number of segments and chooses none.
int32_t segmentsOf(unsigned int count) { return static_cast<int32_t>(count - 2u); }

void writeSelection(kneePointExtractor& extractor, unsigned int* x, unsigned int* y,
                    unsigned int count) {
    extractor.select_from_candidate(segmentsOf(count));

    const size_t written = extractor.mSelected.size();
    for (size_t i = 0; i < written; ++i) {
        x[i] = static_cast<uint32_t>(extractor.mSelected[i].midX);
        y[i] = static_cast<uint32_t>(extractor.mSelected[i].midY);
    }
    x[written - 1] -= x[written - 2];
    y[written - 1] -= y[written - 2];
}

}  // namespace

void writeKneeTable(curveData& curve, unsigned int* x, unsigned int* y, unsigned int count,
                    KneePointStorage* storage) {
    kneePointExtractor extractor(curve, segmentsOf(count), storage);
    writeSelection(extractor, x, y, count);
}

void writeKneeTable(PreparedOETFCurveData& curve, unsigned int* x, unsigned int* y,
                    unsigned int count, KneePointStorage* storage) {
    kneePointExtractor extractor(curve, segmentsOf(count), storage);
    writeSelection(extractor, x, y, count);
}

}  // namespace tonemill
