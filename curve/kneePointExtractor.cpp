#include "curve/kneePointExtractor.h"

#include "curve/BezierToneCurve.h"
#include "curve/KneeTable.h"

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

// Arrays are reserved up front for at most this many selections; beyond it
// they grow as needed instead of taking a huge block at once.
constexpr int kLargestReservation = 4096;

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
    const int32_t range = mCurve.mRange;
    // Evaluation order: start, end, middle (a pure curve takes them together).
    const int32_t inputs[3] = {0, range, wrapMiddle(0, range)};
    int32_t values[3];
    if (mPrepared != nullptr) {
        mPrepared->getYs(inputs, values, 3);
    } else {
        for (int i = 0; i < 3; ++i) values[i] = mCurve.getY(inputs[i]);
    }
    mSelected.push_back(tonemill::makeNode(0, values[0], 0, values[0], values[0]));
    mSelected.push_back(tonemill::makeNode(range, values[1], range, values[1], values[1]));
    mCandidates.push_back(tonemill::makeNode(0, values[0], range, values[1], values[2]));
}

kneePointExtractor::~kneePointExtractor() {
    if (mStorage == nullptr) return;
    mSelected.swap(mStorage->selected);
    mCandidates.swap(mStorage->candidates);
}

namespace {

// Segments narrower than 3 have no inner point left to split at.
bool splittable(int32_t startX, int32_t endX) { return wrapSub(endX, startX) >= 3; }
bool splittable(const Node& node) { return splittable(node.startX, node.endX); }

// The order of picks as one number: a larger error first (signed comparison)
// and, among equal errors, the candidate made earlier (lower index in the
// list of all candidates made so far).
uint64_t pickKey(int32_t error, size_t index) {
    const uint32_t biasedError = static_cast<uint32_t>(error) ^ 0x80000000u;
    return (static_cast<uint64_t>(biasedError) << 32) | (UINT32_MAX - static_cast<uint32_t>(index));
}

size_t indexOf(uint64_t key) { return UINT32_MAX - static_cast<uint32_t>(key); }

// The inputs of a segment's two halves, left first.
void halfInputs(const Node& node, int32_t* inputs) {
    inputs[0] = wrapMiddle(node.midX, node.startX);
    inputs[1] = wrapMiddle(node.endX, node.midX);
}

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

// Picks the chosen segments and appends the halves of each split one. The
// pick is always the candidate with the largest error, the earliest in the
// list among equal ones; the list keeps the order in which candidates were
// made. `candidates` holds every candidate made while picking (a pick stays
// in place) and `queue` the picks' order of those not picked, as a heap. The
// selection is in pick order.
template <class Selected, class Candidates, class Keys, class EvaluateHalves>
void selectSegments(Selected& selected, Candidates& candidates, Keys& queue, int n,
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
        if (!splittable(pick)) continue;

        int32_t values[2];
        evaluateHalves(pick, queue, n - chosen - 1, values);
        const int32_t startX = pick.startX, startY = pick.startY, midX = pick.midX, midY = pick.midY;
        const int32_t endX = pick.endX, endY = pick.endY;
        const Node left = tonemill::makeNode(startX, startY, midX, midY, values[0]);
        const Node right = tonemill::makeNode(midX, midY, endX, endY, values[1]);
        candidates.push_back(left);
        queue.push_back(pickKey(left.error, candidates.size() - 1));
        std::push_heap(queue.begin(), queue.end());
        candidates.push_back(right);
        queue.push_back(pickKey(right.error, candidates.size() - 1));
        std::push_heap(queue.begin(), queue.end());
    }
}

// After selectSegments: the candidates left, in the order they were made,
// and the selection in compare's order.
void finishLists(std::vector<Node>& selected, std::vector<Node>& candidates, std::vector<uint64_t>& queue) {
    for (uint64_t& key : queue) key = indexOf(key);
    std::sort(queue.begin(), queue.end());
    size_t kept = 0;
    for (uint64_t index : queue) candidates[kept++] = candidates[index];
    candidates.resize(kept);

    // Spelt out so that the comparison is inlined.
    std::sort(selected.begin(), selected.end(), [](const Node& a, const Node& b) { return a.midX < b.midX; });
}

// The inputs that fix a segment's halves.
struct Span {
    int32_t startX, midX, endX;

    static Span of(const Node& node) { return {node.startX, node.midX, node.endX}; }
    bool operator==(const Span& other) const {
        return startX == other.startX && midX == other.midX && endX == other.endX;
    }
    bool splittable() const { return ::splittable(startX, endX); }
    Span leftHalf() const { return {startX, wrapMiddle(midX, startX), midX}; }
    Span rightHalf() const { return {midX, wrapMiddle(endX, midX), endX}; }
};

// The halves of segments evaluated before their pick, so that the curve's
// long chains of dependent arithmetic run side by side instead of one pick
// after another. Every value is the curve at an input that a pick needs or
// may need; which segment is picked is decided as without it.
template <class Nodes, class Keys>
class Lookahead {
public:
    // Segments whose halves one evaluation batch computes at most: the pick,
    // every level of the first segment below it (the input range has 27
    // bits), a few right halves of those and a few candidates next in line.
    static constexpr int kRanksLooked = 4;
    static constexpr int kSpansPerBatch = 1 + 27 + 2 * kRanksLooked;

    Lookahead(const Nodes& candidates, const tonemill::PreparedOETFCurveData& curve)
        : mCandidates(candidates), mCurve(curve) {}

    // The values at the halves of `pick`; `queue` holds the order of the
    // candidates left and `later` picks follow this one.
    void halves(const Node& pick, const Keys& queue, int later, int32_t* values) {
        const Span span = Span::of(pick);
        if (take(span, values)) return;
        evaluate(span, &queue, later, nullptr, 0, nullptr, values);
    }

    // Evaluates the inputs `first` (their values to `firstValues`) together
    // with the batch that the pick of `span` would evaluate, `later` picks
    // before the end; the batch's values are kept. A reduction starts so:
    // its end points and middle with the first pick's batch.
    void evaluateWith(const int32_t* first, int firstCount, int32_t* firstValues, const Span& span,
                      int later) {
        evaluate(span, nullptr, later, first, firstCount, firstValues, nullptr);
    }

private:
    // The values evaluated ahead, by segment: an open-addressing table with
    // room to spare (a reduction keeps a few dozen at most at a time). Only
    // the occupancy bits start cleared.
    struct Entry {
        bool taken;
        Span span;
        int32_t values[2];
    };
    static constexpr uint32_t kSlots = 128;
    // Entries ever put in; past this many, no more are kept (values are
    // then evaluated again when their pick comes).
    static constexpr int kCapacity = kSlots / 2;

    static uint32_t slotOf(const Span& span) {
        return (static_cast<uint32_t>(span.midX) * 0x9E3779B1u) >> 25;  // 7 bits: kSlots
    }
    bool occupied(uint32_t slot) const { return (mOccupied[slot / 64] >> (slot % 64)) & 1u; }

    // The entry of `span` not yet taken, or nullptr.
    Entry* find(const Span& span) {
        for (uint32_t slot = slotOf(span); occupied(slot); slot = (slot + 1) % kSlots) {
            Entry& e = mEntries[slot];
            if (!e.taken && e.span == span) return &e;
        }
        return nullptr;
    }

    bool known(const Span& span) { return find(span) != nullptr; }

    bool take(const Span& span, int32_t* values) {
        Entry* e = find(span);
        if (e == nullptr) return false;
        values[0] = e->values[0];
        values[1] = e->values[1];
        e->taken = true;
        return true;
    }

    void keep(const Span& span, const int32_t* values) {
        if (mCount == kCapacity) return;
        ++mCount;
        uint32_t slot = slotOf(span);
        while (occupied(slot)) slot = (slot + 1) % kSlots;
        mOccupied[slot / 64] |= uint64_t{1} << (slot % 64);
        mEntries[slot] = {false, span, {values[0], values[1]}};
    }

    // Evaluates the halves of `span` and of what goes with them (below), and
    // `firstCount` more inputs placed first. The values of span's halves go
    // to `spanValues`, or are kept with the others when it is nullptr.
    void evaluate(const Span& span, const Keys* queue, int later, const int32_t* first, int firstCount,
                  int32_t* firstValues, int32_t* spanValues) {
        // With the pick's halves go, first, the next levels of the first
        // segment when the pick is that segment: the ratio at input 0 is
        // 0 (its divisor is 1), so the first segment's chord misses the curve
        // by about half the ratio at every width and it is split again and
        // again, down to the narrowest. The picks after that dive go to the
        // widest segments it leaves: the right halves of its first levels.
        // Then the candidates next in line.
        Span batch[kSpansPerBatch];
        batch[0] = span;
        int spans = 1;
        if (span.startX == 0) {
            for (Span left = span.leftHalf(); spans < kSpansPerBatch && spans <= later && left.splittable();
                 left = left.leftHalf()) {
                if (!known(left)) batch[spans++] = left;
            }
            const int afterDive = std::min(later - (spans - 1), kRanksLooked);
            Span level = span;
            for (int k = 0; k < afterDive && spans < kSpansPerBatch; ++k, level = level.leftHalf()) {
                const Span right = level.rightHalf();
                if (right.splittable() && !known(right)) batch[spans++] = right;
            }
        }
        if (queue != nullptr) nextInLine(*queue, later, batch, spans);

        constexpr int kFirstAtMost = 4;
        int32_t inputs[kFirstAtMost + 2 * kSpansPerBatch];
        int32_t outputs[kFirstAtMost + 2 * kSpansPerBatch];
        for (int i = 0; i < firstCount; ++i) inputs[i] = first[i];
        int32_t* halves = inputs + firstCount;
        for (int i = 0; i < spans; ++i) {
            halves[2 * i] = wrapMiddle(batch[i].midX, batch[i].startX);
            halves[2 * i + 1] = wrapMiddle(batch[i].endX, batch[i].midX);
        }
        mCurve.getYs(inputs, outputs, firstCount + 2 * spans);
        for (int i = 0; i < firstCount; ++i) firstValues[i] = outputs[i];
        const int32_t* values = outputs + firstCount;
        if (spanValues != nullptr) {
            spanValues[0] = values[0];
            spanValues[1] = values[1];
        } else {
            keep(batch[0], values);
        }
        for (int i = 1; i < spans; ++i) keep(batch[i], values + 2 * i);
    }

    // Adds to `batch` the splittable segments without known halves among the
    // candidates that would be picked next if no new half came first. Only
    // the first `later` of them can still be picked at all, and only the
    // first few are looked at.
    void nextInLine(const Keys& queue, int later, Span* batch, int& spans) {
        const int looked = std::min(later, kRanksLooked);
        uint64_t ranked[kRanksLooked];  // the largest keys, largest first
        int count = 0;
        for (uint64_t key : queue) {
            if (count == looked && (looked == 0 || key <= ranked[count - 1])) continue;
            int at = count < looked ? count++ : count - 1;
            while (at > 0 && ranked[at - 1] < key) {
                ranked[at] = ranked[at - 1];
                --at;
            }
            ranked[at] = key;
        }
        for (int r = 0; r < count && spans < kSpansPerBatch; ++r) {
            const Span span = Span::of(mCandidates[indexOf(ranked[r])]);
            if (span.splittable() && !known(span)) batch[spans++] = span;
        }
    }

    const Nodes& mCandidates;
    const tonemill::PreparedOETFCurveData& mCurve;
    uint64_t mOccupied[kSlots / 64] = {};
    Entry mEntries[kSlots];
    int mCount = 0;  // entries ever kept
};

}  // namespace

void kneePointExtractor::select_from_candidate(int n) {
    std::vector<uint64_t> ownQueue;
    std::vector<uint64_t>& queue = mStorage != nullptr ? mStorage->queue : ownQueue;
    // Each pick takes one candidate out and puts two in.
    queue.reserve(mCandidates.size() + static_cast<size_t>(std::clamp(n, 0, kLargestReservation)));
    if (mPrepared != nullptr) {
        // A pure curve: evaluated ahead, in batches.
        Lookahead<std::vector<Node>, std::vector<uint64_t>> lookahead(mCandidates, *mPrepared);
        selectSegments(mSelected, mCandidates, queue, n,
                       [&](const Node& pick, const std::vector<uint64_t>& order, int later, int32_t* values) {
                           lookahead.halves(pick, order, later, values);
                       });
        finishLists(mSelected, mCandidates, queue);
        return;
    }
    selectSegments(mSelected, mCandidates, queue, n,
                   [&](const Node& pick, const std::vector<uint64_t>&, int, int32_t* values) {
                       int32_t inputs[2];
                       halfInputs(pick, inputs);
                       values[0] = mCurve.getY(inputs[0]);  // the left half first
                       values[1] = mCurve.getY(inputs[1]);
                   });
    finishLists(mSelected, mCandidates, queue);
}

namespace tonemill {

// Declared with the table writer (KneeTable.h), which uses it; it shares the
// extractor's rule and lookahead.
int selectKneePoints(const PreparedOETFCurveData& curve, int n, int32_t* x, int32_t* y) {
    if (n > kMaxQuickSelections) return -1;
    // n picks: n + 2 selected, at most 1 + 2n candidates made, n + 1 left.
    constexpr size_t kMost = kMaxQuickSelections;
    FixedList<Node, kMost + 2> chosen;
    FixedList<Node, 2 * kMost + 1> candidates;
    FixedList<uint64_t, kMost + 2> queue;

    // As the extractor starts: the end points, and the whole range to split,
    // evaluated with the batch of the first pick (the whole range).
    Lookahead<decltype(candidates), decltype(queue)> lookahead(candidates, curve);
    const int32_t range = curve.mRange;
    const int32_t inputs[3] = {0, range, wrapMiddle(0, range)};
    int32_t values[3];
    const Span whole = {0, inputs[2], range};
    if (n > 0 && whole.splittable()) {
        lookahead.evaluateWith(inputs, 3, values, whole, n - 1);
    } else {
        curve.getYs(inputs, values, 3);
    }
    chosen.push_back(makeNode(0, values[0], 0, values[0], values[0]));
    chosen.push_back(makeNode(range, values[1], range, values[1], values[1]));
    candidates.push_back(makeNode(0, values[0], range, values[1], values[2]));

    selectSegments(chosen, candidates, queue, n,
                   [&](const Node& pick, const decltype(queue)& order, int later, int32_t* halves) {
                       lookahead.halves(pick, order, later, halves);
                   });

    // The points by input: sorted as (input, value) pairs, which orders them
    // as compare does (two nodes of one input have one value).
    queue.clear();
    for (const Node& node : chosen) {
        const uint32_t biasedInput = static_cast<uint32_t>(node.midX) ^ 0x80000000u;
        queue.push_back((static_cast<uint64_t>(biasedInput) << 32) | static_cast<uint32_t>(node.midY));
    }
    std::sort(queue.begin(), queue.end());
    for (size_t i = 0; i < queue.size(); ++i) {
        x[i] = static_cast<int32_t>(static_cast<uint32_t>(queue[i] >> 32) ^ 0x80000000u);
        y[i] = static_cast<int32_t>(static_cast<uint32_t>(queue[i]));
    }
    return static_cast<int>(queue.size());
}

}  // namespace tonemill
