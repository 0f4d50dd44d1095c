#include "curve/KneeTable.h"

#include <cstddef>
#include <cstdint>

#include "curve/kneePointExtractor.h"

namespace tonemill {

void writeKneeTable(curveData& curve, unsigned int* x, unsigned int* y, unsigned int count,
                    KneePointStorage* storage) {
    // Two of the points are the end points; a count below 3 reads as a
    // non-positive number of segments and chooses none.
    const int32_t segments = static_cast<int32_t>(count - 2u);
    kneePointExtractor extractor(curve, segments, storage);
    extractor.select_from_candidate(segments);

    const size_t written = extractor.mSelected.size();
    for (size_t i = 0; i < written; ++i) {
        x[i] = static_cast<uint32_t>(extractor.mSelected[i].midX);
        y[i] = static_cast<uint32_t>(extractor.mSelected[i].midY);
    }
    x[written - 1] -= x[written - 2];
    y[written - 1] -= y[written - 2];
}

}  // namespace tonemill
