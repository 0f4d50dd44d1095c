#include "curve/KneeReduction.h"

#include <algorithm>
#include <cstddef>
#include <span>

#include "base/numeric.h"
#include "curve/BatchPlanner.h"
#include "curve/BezierToneCurve.h"
#include "curve/HalvesCache.h"

namespace tonemill {

namespace {

// A list of at most N elements in place: what a reduction of a short table
// needs, without the heap.
template <class T, size_t N>
class FixedList {
public:
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    T* begin() { return mItems; }
    T* end() { return mItems + mSize; }
    const T* begin() const { return mItems; }
    const T* end() const { return mItems + mSize; }
    T& operator[](size_t i) { return mItems[i]; }
    const T& operator[](size_t i) const { return mItems[i]; }
    T& back() { return mItems[mSize - 1]; }
    void push_back(const T& item) { mItems[mSize++] = item; }
    void pop_back() { --mSize; }
    void clear() { mSize = 0; }
    void resize(size_t size) { mSize = size; }  // shrinks only

private:
    size_t mSize = 0;
    T mItems[N];
};

// The order of picks as one number: a larger error first (signed comparison)
// and, among equal errors, the candidate made earlier (lower index in the
// list of all candidates made so far).
uint64_t pickKey(int32_t error, size_t index) {
    const uint32_t biasedError = static_cast<uint32_t>(error) ^ 0x80000000u;
    return (static_cast<uint64_t>(biasedError) << 32) | (UINT32_MAX - static_cast<uint32_t>(index));
}

size_t indexOf(uint64_t key) { return UINT32_MAX - static_cast<uint32_t>(key); }

// The indices of the candidates that the next `most` picks take if no new
// candidate comes first: those of the largest keys in `queue`, largest first.
int nextPicks(std::span<const uint64_t> queue, int most, size_t* indices) {
    uint64_t ranked[kNextInLineLooked];  // the largest keys, largest first
    most = std::min(most, kNextInLineLooked);
    int count = 0;
    for (uint64_t key : queue) {
        if (count == most && (most == 0 || key <= ranked[count - 1])) continue;
        int at = count < most ? count++ : count - 1;
        while (at > 0 && ranked[at - 1] < key) {
            ranked[at] = ranked[at - 1];
            --at;
        }
        ranked[at] = key;
    }
    for (int r = 0; r < count; ++r) indices[r] = indexOf(ranked[r]);
    return count;
}

// startLists over either kind of list.
template <class Selected, class Candidates>
void startListsIn(int32_t range, const int32_t* values, Selected& selected, Candidates& candidates) {
    selected.push_back(makeNode(0, values[0], 0, values[0], values[0]));
    selected.push_back(makeNode(range, values[1], range, values[1], values[1]));
    candidates.push_back(makeNode(0, values[0], range, values[1], values[2]));
}

// Picks the chosen segments and appends the halves of each split one. The
// pick is always the candidate with the largest error, the earliest in the
// list among equal ones; the list keeps the order in which candidates were
// made. `candidates` holds every candidate made while picking (a pick stays
// in place) and `queue` the picks' order of those not picked, as a heap. The
// selection is in pick order. `evaluateHalves(pick, queue, later, values)`
// writes the curve at the middles of the pick's halves, left first; `later`
// picks follow.
template <class Selected, class Candidates, class Keys, class EvaluateHalves>
void greedyPicks(Selected& selected, Candidates& candidates, Keys& queue, int n,
                 EvaluateHalves evaluateHalves) {
    queue.clear();
    for (size_t i = 0; i < candidates.size(); ++i) queue.push_back(pickKey(candidates[i].error, i));
    std::make_heap(queue.begin(), queue.end());

    // Asking for more segments than the curve can supply stops when none is
    // left rather than reading from an empty list.
    for (int chosen = 0; chosen < n && !queue.empty(); ++chosen) {
        std::pop_heap(queue.begin(), queue.end());
        const size_t pickIndex = indexOf(queue.back());
        queue.pop_back();
        // The pick is read field by field: a whole-node copy of a node that
        // was stored a moment ago stalls on its overlapping moves.
        const Node& pick = candidates[pickIndex];
        selected.push_back(pick);
        if (!Span::of(pick).splittable()) continue;

        int32_t values[2];
        evaluateHalves(pick, queue, n - chosen - 1, values);
        const int32_t startX = pick.startX, startY = pick.startY, midX = pick.midX, midY = pick.midY;
        const int32_t endX = pick.endX, endY = pick.endY;
        const Node left = makeNode(startX, startY, midX, midY, values[0]);
        const Node right = makeNode(midX, midY, endX, endY, values[1]);
        candidates.push_back(left);
        queue.push_back(pickKey(left.error, candidates.size() - 1));
        std::push_heap(queue.begin(), queue.end());
        candidates.push_back(right);
        queue.push_back(pickKey(right.error, candidates.size() - 1));
        std::push_heap(queue.begin(), queue.end());
    }
}

// After greedyPicks: the candidates left, in the order they were made, and
// the selection in compare's order.
void finishLists(std::vector<Node>& selected, std::vector<Node>& candidates, std::vector<uint64_t>& queue) {
    for (uint64_t& key : queue) key = indexOf(key);
    std::sort(queue.begin(), queue.end());
    size_t kept = 0;
    for (uint64_t index : queue) candidates[kept++] = candidates[index];
    candidates.resize(kept);

    // Spelt out so that the comparison is inlined.
    std::sort(selected.begin(), selected.end(), [](const Node& a, const Node& b) { return a.midX < b.midX; });
}

// The curve's values at the halves of each pick, evaluated ahead of the
// picks in the batches planBatch plans and kept until their pick. Which
// segment is picked is decided as without it.
class HalvesAhead {
public:
    explicit HalvesAhead(const PreparedOETFCurveData& curve) : mCurve(curve) {}

    // The curve at the start inputs (kStartInputs of them) to `values`,
    // evaluated together with the batch of the first pick, `whole`, which
    // `later` picks follow; the batch's values are kept.
    void start(const int32_t* inputs, int32_t* values, const Span& whole, int later) {
        const SpanBatch batch = planBatch(whole, later, {}, mCache);
        int32_t outputs[kStartInputs + 2 * kSpansPerBatch];
        evaluate({inputs, kStartInputs}, batch, outputs);
        std::copy_n(outputs, kStartInputs, values);
        keep(batch, 0, outputs + kStartInputs);
    }

    // The values at the halves of `pick`, left first; `queue` holds the
    // order of `candidates` not picked and `later` picks follow this one.
    void halves(const Node& pick, std::span<const Node> candidates, std::span<const uint64_t> queue,
                int later, int32_t* values) {
        const Span span = Span::of(pick);
        if (!mCache.take(span, values)) evaluateWithBatch(span, candidates, queue, later, values);
    }

private:
    // Evaluates the inputs `leading` (the start inputs at most), then the
    // halves of each segment of `batch`, to `outputs` in that order.
    void evaluate(std::span<const int32_t> leading, const SpanBatch& batch, int32_t* outputs) const {
        int32_t inputs[kStartInputs + 2 * kSpansPerBatch];
        const int leadingCount = static_cast<int>(leading.size());
        std::copy(leading.begin(), leading.end(), inputs);
        int32_t* halves = inputs + leadingCount;
        for (int i = 0; i < batch.count; ++i) {
            halves[2 * i] = batch.spans[i].leftInput();
            halves[2 * i + 1] = batch.spans[i].rightInput();
        }
        mCurve.getYs(inputs, outputs, leadingCount + 2 * batch.count);
    }

    // The halves of `span`, not known yet, evaluated with those of the
    // segments that the later picks are expected to split.
    void evaluateWithBatch(const Span& span, std::span<const Node> candidates, std::span<const uint64_t> queue,
                           int later, int32_t* values) {
        size_t next[kNextInLineLooked];
        Span nextInLine[kNextInLineLooked];
        const int count = nextPicks(queue, later, next);
        for (int i = 0; i < count; ++i) nextInLine[i] = Span::of(candidates[next[i]]);

        const SpanBatch batch = planBatch(span, later, {nextInLine, static_cast<size_t>(count)}, mCache);
        int32_t outputs[2 * kSpansPerBatch];
        evaluate({}, batch, outputs);
        values[0] = outputs[0];
        values[1] = outputs[1];
        keep(batch, 1, outputs);
    }

    // Keeps the values of the batch's segments from `from` on; `values`
    // holds two per segment, for all of them.
    void keep(const SpanBatch& batch, int from, const int32_t* values) {
        const std::span<const Span> spans(batch.spans, static_cast<size_t>(batch.count));
        mCache.keep(spans.subspan(static_cast<size_t>(from)), values + 2 * from);
    }

    const PreparedOETFCurveData& mCurve;
    HalvesCache mCache;
};

}  // namespace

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

void startInputs(int32_t range, int32_t* inputs) {
    inputs[0] = 0;
    inputs[1] = range;
    inputs[2] = wrapMiddle(0, range);
}

void startLists(int32_t range, const int32_t* values, std::vector<Node>& selected,
                std::vector<Node>& candidates) {
    startListsIn(range, values, selected, candidates);
}

void selectSegments(curveData& curve, int n, std::vector<Node>& selected, std::vector<Node>& candidates,
                    std::vector<uint64_t>& queue) {
    greedyPicks(selected, candidates, queue, n,
                [&](const Node& pick, const std::vector<uint64_t>&, int, int32_t* values) {
                    const Span span = Span::of(pick);
                    values[0] = curve.getY(span.leftInput());  // the left half first
                    values[1] = curve.getY(span.rightInput());
                });
    finishLists(selected, candidates, queue);
}

void selectSegmentsAhead(const PreparedOETFCurveData& curve, int n, std::vector<Node>& selected,
                         std::vector<Node>& candidates, std::vector<uint64_t>& queue) {
    HalvesAhead ahead(curve);
    greedyPicks(selected, candidates, queue, n,
                [&](const Node& pick, const std::vector<uint64_t>& order, int later, int32_t* values) {
                    ahead.halves(pick, candidates, order, later, values);
                });
    finishLists(selected, candidates, queue);
}

int selectKneePoints(const PreparedOETFCurveData& curve, int n, int32_t* x, int32_t* y) {
    if (n > kMaxQuickSelections) return -1;
    // n picks: n + 2 selected, at most 1 + 2n candidates made, n + 1 left.
    constexpr size_t kMost = kMaxQuickSelections;
    FixedList<Node, kMost + 2> chosen;
    FixedList<Node, 2 * kMost + 1> candidates;
    FixedList<uint64_t, kMost + 1> queue;

    // As the extractor starts: the end points, and the whole range to split,
    // evaluated with the batch of the first pick (the whole range).
    HalvesAhead ahead(curve);
    const int32_t range = curve.mRange;
    int32_t inputs[kStartInputs];
    int32_t values[kStartInputs];
    startInputs(range, inputs);
    const Span whole = {0, inputs[2], range};
    if (n > 0 && whole.splittable()) {
        ahead.start(inputs, values, whole, n - 1);
    } else {
        curve.getYs(inputs, values, kStartInputs);
    }
    startListsIn(range, values, chosen, candidates);

    greedyPicks(chosen, candidates, queue, n,
                [&](const Node& pick, const decltype(queue)& order, int later, int32_t* halves) {
                    ahead.halves(pick, candidates, order, later, halves);
                });

    // The points by input: sorted as (input, value) pairs, which orders them
    // as compare does (two nodes of one input have one value).
    FixedList<uint64_t, kMost + 2> points;
    for (const Node& node : chosen) {
        const uint32_t biasedInput = static_cast<uint32_t>(node.midX) ^ 0x80000000u;
        points.push_back((static_cast<uint64_t>(biasedInput) << 32) | static_cast<uint32_t>(node.midY));
    }
    std::sort(points.begin(), points.end());
    for (size_t i = 0; i < points.size(); ++i) {
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(points[i] >> 32) ^ 0x80000000u);
        y[i] = static_cast<int32_t>(static_cast<uint32_t>(points[i]));
    }
    return static_cast<int>(points.size());
}

}  // namespace tonemill
