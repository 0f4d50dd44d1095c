#pragma once

#include <cstdint>
#include <vector>

#include "curve/curveData.h"
#include "tonemill/Node.h"

namespace tonemill {

class PreparedOETFCurveData;

// The arrays of an extractor, kept by a caller that runs reduction after
// reduction of long tables: they are sized by the first reduction and
// reused, so later ones allocate nothing. (Tables of up to 64 points are
// reduced in place; see KneeReduction.h.)
struct KneePointStorage {
    std::vector<Node> selected;
    std::vector<Node> candidates;
    std::vector<uint64_t> queue;  // the order of picks
};

}  // namespace tonemill

// Greedy knee-point fitter: keeps the two end points, then repeatedly splits
// the segment whose chord misses the curve most at its middle.
class kneePointExtractor {
public:
    // `plannedSelections`, when known, sizes the two arrays once up front so
    // that a reduction allocates each array only once. With `storage` the
    // arrays are the storage's, lent for the extractor's life.
    explicit kneePointExtractor(curveData& curve, int plannedSelections = 0,
                                tonemill::KneePointStorage* storage = nullptr);
    // Over the prepared tone curve: its evaluations depend on nothing else,
    // so they are made in batches, ahead of the picks that need them.
    kneePointExtractor(tonemill::PreparedOETFCurveData& curve, int plannedSelections,
                       tonemill::KneePointStorage* storage);
    ~kneePointExtractor();
    kneePointExtractor(const kneePointExtractor&) = delete;
    kneePointExtractor& operator=(const kneePointExtractor&) = delete;
    void select_from_candidate(int n);

    // The chosen points: the two end points, then each chosen segment in the
    // order chosen; sorted by compare once select_from_candidate returns.
    const std::vector<Node>& selected() const { return mSelected; }
    // The segments not chosen yet, in the order they were made.
    const std::vector<Node>& candidates() const { return mCandidates; }

private:
    kneePointExtractor(curveData& curve, int plannedSelections, tonemill::KneePointStorage* storage,
                       tonemill::PreparedOETFCurveData* prepared);

    std::vector<Node> mSelected;
    std::vector<Node> mCandidates;
    curveData& mCurve;
    tonemill::KneePointStorage* mStorage;
    tonemill::PreparedOETFCurveData* mPrepared = nullptr;  // the curve, when it is that
};
