#include "curve/kneePointExtractor.h"

#include "curve/BezierToneCurve.h"

#include <algorithm>
#include <cstdint>

namespace {

// Two's-complement 32-bit arithmetic without signed overflow: computed on the
// unsigned bit patterns and read back as signed.
int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// The middle of two values; >> of a negative value is an arithmetic shift,
// so the middle rounds toward minus infinity.
int32_t wrapMiddle(int32_t a, int32_t b) { return wrapAdd(a, b) >> 1; }

// |a| in the same arithmetic: INT32_MIN has no positive counterpart and stays.
int32_t wrapAbs(int32_t a) { return a < 0 ? wrapSub(0, a) : a; }

}  // namespace

bool compare(const Node& a, const Node& b) { return a.midX < b.midX; }

namespace tonemill {

Node makeNode(int32_t startX, int32_t startY, int32_t endX, int32_t endY, int32_t midY) {
    Node node{};
    node.startX = startX;
    node.startY = startY;
    node.endX = endX;
    node.endY = endY;
    node.midX = wrapMiddle(startX, endX);
    node.midY = midY;
    node.error = wrapAbs(wrapSub(midY, wrapMiddle(startY, endY)));
    return node;
}

}  // namespace tonemill

kneePointExtractor::kneePointExtractor(curveData& curve, int plannedSelections,
                                       tonemill::KneePointStorage* storage)
    : mCurve(curve), mStorage(storage) {
    if (mStorage != nullptr) {
        mSelected.swap(mStorage->selected);
        mCandidates.swap(mStorage->candidates);
        mSelected.clear();
        mCandidates.clear();
    }
    // n selections hold n + 2 nodes, and the candidates never exceed n + 1
    // (each pick removes one and adds at most two). Beyond a modest size the
    // arrays grow as needed instead of reserving a huge block up front.
    constexpr int kLargestReservation = 4096;
    const int planned = std::clamp(plannedSelections, 0, kLargestReservation);
    mSelected.reserve(static_cast<size_t>(planned) + 2);
    mCandidates.reserve(static_cast<size_t>(planned) + 1);
    const int32_t range = mCurve.mRange;
    // Evaluation order: start, end, middle.
    const int32_t y0 = mCurve.getY(0);
    mSelected.push_back(tonemill::makeNode(0, y0, 0, y0, y0));
    const int32_t yR = mCurve.getY(range);
    mSelected.push_back(tonemill::makeNode(range, yR, range, yR, yR));
    const int32_t ym = mCurve.getY(wrapMiddle(0, range));
    mCandidates.push_back(tonemill::makeNode(0, y0, range, yR, ym));
}

kneePointExtractor::kneePointExtractor(tonemill::PreparedOETFCurveData& curve, int plannedSelections,
                                       tonemill::KneePointStorage* storage)
    : kneePointExtractor(static_cast<curveData&>(curve), plannedSelections, storage) {
    mPrepared = &curve;
}

kneePointExtractor::~kneePointExtractor() {
    if (mStorage == nullptr) return;
    mSelected.swap(mStorage->selected);
    mCandidates.swap(mStorage->candidates);
}

namespace {

constexpr size_t kNone = SIZE_MAX;

// The first candidate with the largest error (signed comparison), or kNone
// when there is none: the earliest of equal errors wins.
size_t firstLargestError(const std::vector<Node>& nodes) {
    if (nodes.empty()) return kNone;
    size_t best = 0;
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].error > nodes[best].error) best = i;
    }
    return best;
}

}  // namespace

void kneePointExtractor::select_from_candidate(int n) {
    // The pick is the first candidate with the largest error. After a split
    // that is the first largest of the older candidates, unless one of the two
    // new halves (appended after them, left first) has a strictly larger one:
    // the older candidates are searched before the halves are evaluated, so
    // the search does not wait for the curve.
    size_t best = firstLargestError(mCandidates);
    // Asking for more segments than the curve can supply stops when none is
    // left rather than reading from an empty list.
    for (int chosen = 0; chosen < n && !mCandidates.empty(); ++chosen) {
        const Node pick = mCandidates[best];
        mCandidates.erase(mCandidates.begin() + static_cast<std::ptrdiff_t>(best));
        mSelected.push_back(pick);
        best = firstLargestError(mCandidates);

        // Segments narrower than 3 have no inner point left to split at.
        if (wrapSub(pick.endX, pick.startX) >= 3) {
            const int32_t inputs[2] = {wrapMiddle(pick.midX, pick.startX),
                                       wrapMiddle(pick.endX, pick.midX)};
            int32_t values[2];
            if (mPrepared != nullptr) {
                // A pure curve: both halves evaluated side by side.
                mPrepared->getY2(inputs, values);
            } else {
                values[0] = mCurve.getY(inputs[0]);  // the left half first
                values[1] = mCurve.getY(inputs[1]);
            }
            mCandidates.push_back(
                tonemill::makeNode(pick.startX, pick.startY, pick.midX, pick.midY, values[0]));
            mCandidates.push_back(
                tonemill::makeNode(pick.midX, pick.midY, pick.endX, pick.endY, values[1]));
            const size_t left = mCandidates.size() - 2;
            const size_t right = left + 1;
            if (best == kNone || mCandidates[left].error > mCandidates[best].error) best = left;
            if (mCandidates[right].error > mCandidates[best].error) best = right;
        }
    }
    // By compare's order; spelt out so that the comparison is inlined.
    std::sort(mSelected.begin(), mSelected.end(),
              [](const Node& a, const Node& b) { return a.midX < b.midX; });
}
