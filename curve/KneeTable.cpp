#include "curve/KneeTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "curve/KneeReduction.h"
#include "curve/kneePointExtractor.h"

namespace tonemill {

namespace {

// Two of the points are the end points; a count below 3 reads as a
// non-positive number of segments and chooses none.
int32_t segmentsOf(unsigned int count) { return static_cast<int32_t>(count - 2u); }

// The last entry becomes the step from the one before, modulo 2^32.
void writeLastStep(unsigned int* x, unsigned int* y, size_t written) {
    x[written - 1] -= x[written - 2];
    y[written - 1] -= y[written - 2];
}

void writeSelection(kneePointExtractor& extractor, unsigned int* x, unsigned int* y,
                    unsigned int count) {
    extractor.select_from_candidate(segmentsOf(count));
    const std::vector<Node>& selected = extractor.selected();
    const size_t written = selected.size();
    for (size_t i = 0; i < written; ++i) {
        x[i] = static_cast<uint32_t>(selected[i].midX);
        y[i] = static_cast<uint32_t>(selected[i].midY);
    }
    writeLastStep(x, y, written);
}

}  // namespace

void writeKneeTable(curveData& curve, unsigned int* x, unsigned int* y, unsigned int count,
                    KneePointStorage* storage) {
    kneePointExtractor extractor(curve, segmentsOf(count), storage);
    writeSelection(extractor, x, y, count);
}

void writeKneeTable(PreparedOETFCurveData& curve, unsigned int* x, unsigned int* y,
                    unsigned int count, KneePointStorage* storage) {
    // A short table is reduced in place; a long one by the extractor.
    int32_t inputs[kMaxQuickSelections + 2];
    int32_t values[kMaxQuickSelections + 2];
    const int written = selectKneePoints(curve, std::max(segmentsOf(count), 0), inputs, values);
    if (written < 0) {
        kneePointExtractor extractor(curve, segmentsOf(count), storage);
        writeSelection(extractor, x, y, count);
        return;
    }
    for (int i = 0; i < written; ++i) {
        x[i] = static_cast<uint32_t>(inputs[i]);
        y[i] = static_cast<uint32_t>(values[i]);
    }
    writeLastStep(x, y, static_cast<size_t>(written));
}

}  // namespace tonemill
