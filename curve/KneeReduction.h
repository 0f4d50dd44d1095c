#pragma once

#include <cstdint>
#include <vector>

#include "curve/curveData.h"
#include "curve/kneePointExtractor.h"

namespace tonemill {

class PreparedOETFCurveData;

// The greedy reduction of a curve to knee points (the rule is
// kneePointExtractor's): the two end points, then n picks, each the
// candidate segment whose chord misses the curve most at its middle (the
// earliest made among equal misses), split into two new candidates unless it
// is narrower than 3. The picks come from a heap ordered by error and
// creation; the prepared tone curve is evaluated ahead of its picks, in the
// batches that planBatch plans (BatchPlanner.h).

// The segment from (startX, startY) to (endX, endY) whose curve value at the
// middle input (startX + endX) >> 1 is midY; the middle input and the chord
// error are derived with 32-bit wrap-around arithmetic.
Node makeNode(int32_t startX, int32_t startY, int32_t endX, int32_t endY, int32_t midY);

// The inputs a reduction of 0..range evaluates first, in this order: the
// start, the end and the middle.
constexpr int kStartInputs = 3;
void startInputs(int32_t range, int32_t* inputs);

// Puts in the lists what a reduction of 0..range starts from, given the
// curve's values at startInputs: the two end points selected, the whole
// range the one candidate.
void startLists(int32_t range, const int32_t* values, std::vector<Node>& selected,
                std::vector<Node>& candidates);

// n picks (none when n < 1; fewer when no candidate is left) over lists
// started by startLists: `selected` gets the picks and ends sorted by
// compare; `candidates` ends holding those not picked, in the order they
// were made. `queue` is the pick order's heap, reused across reductions.
void selectSegments(curveData& curve, int n, std::vector<Node>& selected,
                    std::vector<Node>& candidates, std::vector<uint64_t>& queue);
// The same for the prepared tone curve, evaluated ahead in batches.
void selectSegmentsAhead(const PreparedOETFCurveData& curve, int n, std::vector<Node>& selected,
                         std::vector<Node>& candidates, std::vector<uint64_t>& queue);

// The whole reduction of the prepared tone curve with `n` picks (at most
// kMaxQuickSelections), run in place without the heap: writes the middle
// input and value of the selected nodes, by input, to x and y (room for
// n + 2) and returns their number; -1 when n is larger. The points of
// kneePointExtractor's selection.
constexpr int kMaxQuickSelections = 62;
int selectKneePoints(const PreparedOETFCurveData& curve, int n, int32_t* x, int32_t* y);

}  // namespace tonemill
