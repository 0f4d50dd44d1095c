/*
 * Finds the shift between two sequences of record numbers by trying each one within the limit and
 * counting equal frames, then lists the frames that still differ at the best shift. overlapAt
 * decides which frames face each other, both for the counting and for the final comparison, so the
 * two agree on the range.
 */
#include "tools/analysis/RecordAlignment.h"

#include <algorithm>

namespace tonemill::tool {

namespace {

// A's frames that have a counterpart in B when B is shifted by `offset`.
struct Overlap {
    size_t first = 0;
    size_t count = 0;
};

// With 10 frames in A and 8 in B, offset -2 pairs A's frames 2-9 with B's 0-7, and offset 3 pairs
// A's 0-4 with B's 3-7. A shift that leaves no common frame gives a count of 0.
Overlap overlapAt(size_t aFrames, size_t bFrames, int64_t offset) {
    const int64_t first = std::max<int64_t>(0, -offset);
    const int64_t end = std::min<int64_t>(int64_t(aFrames), int64_t(bFrames) - offset);
    if (end <= first) return {};
    return {size_t(first), size_t(end - first)};
}

size_t matchesAt(const std::vector<int32_t>& a, const std::vector<int32_t>& b, int64_t offset) {
    const Overlap overlap = overlapAt(a.size(), b.size(), offset);
    const int32_t* pa = a.data() + overlap.first;
    const int32_t* pb = b.data() + int64_t(overlap.first) + offset;
    size_t matches = 0;
    // Two frames without metadata are not a match; otherwise long empty stretches could decide the
    // shift.
    for (size_t i = 0; i < overlap.count; ++i) matches += pa[i] != kNoRecord && pa[i] == pb[i];
    return matches;
}

// Meant for frames whose records differ, so at most one side is kNoRecord. Those tests come first;
// who carries its own payload matters only when both sides show a record.
FrameDifferenceKind kindOf(const FrameRecords& a, size_t fa, const FrameRecords& b, size_t fb) {
    if (a.records[fa] == kNoRecord) return FrameDifferenceKind::MissingInA;
    if (b.records[fb] == kNoRecord) return FrameDifferenceKind::MissingInB;
    const bool ownA = a.ownPayload[fa], ownB = b.ownPayload[fb];
    if (ownA != ownB) return ownA ? FrameDifferenceKind::MissingInB : FrameDifferenceKind::MissingInA;
    return FrameDifferenceKind::Differs;
}

}  // namespace

size_t FrameRecords::withOwnPayload() const {
    size_t count = 0;
    for (size_t f = 0; f < records.size(); ++f) count += records[f] != kNoRecord && ownPayload[f];
    return count;
}

RecordAlignment alignRecords(const FrameRecords& inA, const FrameRecords& inB, int maxOffset) {
    const std::vector<int32_t>& a = inA.records;
    const std::vector<int32_t>& b = inB.records;
    RecordAlignment result;
    // No shift beyond the longer input can overlap anything.
    const int64_t limit = std::min<int64_t>(std::max(maxOffset, 0), int64_t(std::max(a.size(), b.size())));
    // 0, -1, +1, -2, +2, ...: the first best is the smallest shift, the negative one first.
    result.matchingFrames = matchesAt(a, b, 0);
    for (int64_t distance = 1; distance <= limit; ++distance)
        for (const int64_t offset : {-distance, distance}) {
            const size_t matches = matchesAt(a, b, offset);
            // Strictly greater, so on a tie the shift tried earlier stays.
            if (matches > result.matchingFrames) {
                result.matchingFrames = matches;
                result.offset = int(offset);
            }
        }
    result.identical = a == b;
    const Overlap overlap = overlapAt(a.size(), b.size(), result.offset);
    result.firstCompared = overlap.first;
    result.comparedFrames = overlap.count;
    for (size_t fa = overlap.first; fa < overlap.first + overlap.count; ++fa) {
        const size_t fb = size_t(int64_t(fa) + result.offset);
        // Here two frames without metadata are equal and not listed, although matchesAt did not
        // count them.
        if (a[fa] != b[fb]) result.differences.push_back({fa, fb, kindOf(inA, fa, inB, fb)});
    }
    result.identicalAfterOffset = result.differences.empty();
    return result;
}

}  // namespace tonemill::tool
