#include "curve/BatchPlanner.h"

#include <algorithm>

namespace tonemill {

namespace {

// Predicts the dive: the ratio at input 0 is 0 (its divisor is 1), so the
// chord of the segment from input 0 misses the curve by about half the ratio
// at every width, and that segment is split again and again, down to the
// narrowest. Adds its left halves not known yet, level by level, no more
// than the later picks can split; returns how many it added.
int addDive(const Span& pick, int later, const HalvesCache& cache, SpanBatch& batch) {
    const int before = batch.count;
    for (Span left = pick.leftHalf(); !batch.full() && batch.count - before < later && left.splittable();
         left = left.leftHalf()) {
        if (!cache.known(left)) batch.add(left);
    }
    return batch.count - before;
}

// Predicts the picks after the dive: they go to the widest segments it
// leaves, the right halves of its first levels (the pick's own first). The
// picks left after the dive bound how many.
void addRightHalvesOfDive(const Span& pick, int picksLeft, const HalvesCache& cache, SpanBatch& batch) {
    const int levels = std::min(picksLeft, kRightHalvesAfterDive);
    Span level = pick;
    for (int k = 0; k < levels && !batch.full(); ++k, level = level.leftHalf()) {
        const Span right = level.rightHalf();
        if (right.splittable() && !cache.known(right)) batch.add(right);
    }
}

// Predicts that the candidates next in line are picked next.
void addNextInLine(std::span<const Span> nextInLine, const HalvesCache& cache, SpanBatch& batch) {
    for (const Span& span : nextInLine) {
        if (batch.full()) return;
        if (span.splittable() && !cache.known(span)) batch.add(span);
    }
}

}  // namespace

SpanBatch planBatch(const Span& pick, int later, std::span<const Span> nextInLine,
                    const HalvesCache& cache) {
    SpanBatch batch;
    batch.add(pick);
    if (pick.startX == 0) {
        const int diving = addDive(pick, later, cache, batch);
        addRightHalvesOfDive(pick, later - diving, cache, batch);
    }
    addNextInLine(nextInLine, cache, batch);
    return batch;
}

}  // namespace tonemill
