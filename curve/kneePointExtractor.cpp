#include "curve/kneePointExtractor.h"

#include <algorithm>
#include <cstdint>

#include "curve/BezierToneCurve.h"
#include "curve/KneeReduction.h"

namespace {

// Arrays are reserved up front for at most this many selections; beyond it
// they grow as needed instead of taking a huge block at once.
constexpr int kLargestReservation = 4096;

}  // namespace

bool compare(const Node& a, const Node& b) { return a.midX < b.midX; }

kneePointExtractor::kneePointExtractor(curveData& curve, int plannedSelections,
                                       tonemill::KneePointStorage* storage)
    : kneePointExtractor(curve, plannedSelections, storage, nullptr) {}

kneePointExtractor::kneePointExtractor(tonemill::PreparedOETFCurveData& curve, int plannedSelections,
                                       tonemill::KneePointStorage* storage)
    : kneePointExtractor(curve, plannedSelections, storage, &curve) {}

kneePointExtractor::kneePointExtractor(curveData& curve, int plannedSelections,
                                       tonemill::KneePointStorage* storage,
                                       tonemill::PreparedOETFCurveData* prepared)
    : mCurve(curve), mStorage(storage), mPrepared(prepared) {
    if (mStorage != nullptr) {
        mSelected.swap(mStorage->selected);
        mCandidates.swap(mStorage->candidates);
        mSelected.clear();
        mCandidates.clear();
    }
    // n selections hold n + 2 nodes; while picking, the candidate list holds
    // every candidate made, at most 1 + 2n.
    const size_t planned = static_cast<size_t>(std::clamp(plannedSelections, 0, kLargestReservation));
    mSelected.reserve(planned + 2);
    mCandidates.reserve(2 * planned + 1);
    int32_t inputs[tonemill::kStartInputs];
    int32_t values[tonemill::kStartInputs];
    tonemill::startInputs(mCurve.mRange, inputs);
    // A pure curve takes them together.
    if (mPrepared != nullptr) {
        mPrepared->getYs(inputs, values, tonemill::kStartInputs);
    } else {
        for (int i = 0; i < tonemill::kStartInputs; ++i) values[i] = mCurve.getY(inputs[i]);
    }
    tonemill::startLists(mCurve.mRange, values, mSelected, mCandidates);
}

kneePointExtractor::~kneePointExtractor() {
    if (mStorage == nullptr) return;
    mSelected.swap(mStorage->selected);
    mCandidates.swap(mStorage->candidates);
}

void kneePointExtractor::select_from_candidate(int n) {
    std::vector<uint64_t> ownQueue;
    std::vector<uint64_t>& queue = mStorage != nullptr ? mStorage->queue : ownQueue;
    // Each pick takes one candidate out and puts two in.
    queue.reserve(mCandidates.size() + static_cast<size_t>(std::clamp(n, 0, kLargestReservation)));
    if (mPrepared != nullptr) {
        tonemill::selectSegmentsAhead(*mPrepared, n, mSelected, mCandidates, queue);
    } else {
        tonemill::selectSegments(mCurve, n, mSelected, mCandidates, queue);
    }
}
