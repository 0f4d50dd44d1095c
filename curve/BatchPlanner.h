#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "base/units.h"
#include "curve/HalvesCache.h"

namespace tonemill {

// Which segments' halves to evaluate together when a pick's halves are not
// known yet, so that the curve's long chains of dependent arithmetic run
// side by side instead of one pick after another. A plan is a prediction of
// the picks to come; a wrong one costs evaluations, never a different pick.

// A segment from input 0 is halved at most this many times before it is too
// narrow to split: the input range has this many bits.
constexpr int kDiveLevelsAtMost = std::bit_width(static_cast<uint32_t>(kToneCurveRange)) - 1;
// The right halves of the dive's first levels that a plan takes, and the
// candidates next in line that it looks at.
constexpr int kRightHalvesAfterDive = 4;
constexpr int kNextInLineLooked = 4;
// Segments in one batch at most: the pick and all of the above.
constexpr int kSpansPerBatch = 1 + kDiveLevelsAtMost + kRightHalvesAfterDive + kNextInLineLooked;

// The segments whose halves one evaluation computes, the pick first.
struct SpanBatch {
    Span spans[kSpansPerBatch];
    int count = 0;

    bool full() const { return count == kSpansPerBatch; }
    void add(const Span& span) { spans[count++] = span; }
};

// The batch to evaluate with `pick`, which `later` picks follow: segments
// that those picks are expected to split, splittable and not yet in `cache`.
// `nextInLine` are the candidates that would be picked next if no new half
// came first, in that order (at most kNextInLineLooked of them).
SpanBatch planBatch(const Span& pick, int later, std::span<const Span> nextInLine,
                    const HalvesCache& cache);

}  // namespace tonemill
