/*
 * Checks how a curve is reduced to a few points by repeatedly picking the segment whose middle
 * lies farthest from its chord and splitting it in two. Small logging curves pin down the order of
 * picks and evaluations, and a plain version of the greedy rule then serves as the reference for
 * the extractor and the in-place reduction. Ties go to the segment created first, so the order in
 * which segments are kept is part of the result. Points are read from the middles of the selected
 * nodes, the two end points included.
 */
#include "curve/kneePointExtractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdint>
#include <utility>
#include <vector>

#include "curve/BezierToneCurve.h"
#include "curve/KneeReduction.h"
#include "hdr10plus/RecordAdaptation.h"
#include "tests/curve/records.h"
#include "tests/support/sample_records.h"

namespace tonemill::test {
namespace {

// y = x over 0..range; logs every input it is evaluated at.
class IdentityCurve : public curveData {
public:
    // The extractor takes the extent of its first segment from mRange, so a test curve has to set
    // it itself.
    explicit IdentityCurve(int32_t range) : curveData() { mRange = range; }
    // On a straight line each error is 0 for the even widths used here, which leaves the tie rule
    // alone to decide the picks.
    int getY(int x) override {
        inputs.push_back(x);
        return x;
    }
    std::vector<int32_t> inputs;
};

// 0 below `step`, the full range from it on; logs every input it is
// evaluated at.
class StepCurve : public curveData {
public:
    // A segment that straddles the step misses it by half the range, while one on a single side
    // has error 0, so the picks home in on the step.
    StepCurve(int32_t range, int32_t step) : curveData(), mStep(step) { mRange = range; }
    int getY(int x) override {
        inputs.push_back(x);
        return x >= mStep ? mRange : 0;
    }
    std::vector<int32_t> inputs;

private:
    int32_t mStep;
};

using Point = std::pair<int32_t, int32_t>;  // (midX, midY)

// Start, end and error are dropped here, so a comparison of points does not notice a wrong
// segment; segments() covers those.
std::vector<Point> points(const std::vector<Node>& nodes) {
    std::vector<Point> out;
    for (const Node& node : nodes) out.emplace_back(node.midX, node.midY);
    return out;
}

std::vector<int32_t> midInputs(const std::vector<Node>& nodes) {
    std::vector<int32_t> out;
    for (const Node& node : nodes) out.push_back(node.midX);
    return out;
}

// (startX, endX, error) of each segment.
struct Segment {
    int32_t startX, endX, error;
    bool operator==(const Segment&) const = default;
};

// The order of the nodes is kept, because for candidates it shows the order of creation that
// settles ties.
std::vector<Segment> segments(const std::vector<Node>& nodes) {
    std::vector<Segment> out;
    for (const Node& node : nodes) out.push_back({node.startX, node.endX, node.error});
    return out;
}

void PrintTo(const Segment& s, std::ostream* os) {
    *os << s.startX << "-" << s.endX << " (error " << s.error << ")";
}

// The middle is the halved sum of the ends, rounded down, and the error is the distance of midY
// from the halved sum of startY and endY. For ends 0 and 100 with midY 80 that is |80 - 50| = 30.
// An error of INT32_MIN stays negative, so in a signed comparison it ranks below all other errors.
TEST(Node, MiddleAndErrorWrapInThirtyTwoBits) {
    struct Case {
        const char* what;
        int32_t startX, startY, endX, endY, midY;
        int32_t midX, error;
    } cases[] = {
        {"on the chord", 0, 0, 1024, 1024, 512, 512, 0},
        {"above the chord", 0, 0, 1024, 100, 80, 512, 30},
        {"below the chord", 0, 0, 0, 0, -5, 0, 5},
        {"middle rounds down", 1, 0, 2, 0, 0, 1, 0},
        {"middle rounds toward minus infinity", -3, 0, 0, 0, 0, -2, 0},
        {"odd negative chord", 0, -1, 0, 0, 0, 0, 1},
        {"input sum wraps", INT32_MAX, 0, INT32_MAX, 0, 0, -1, 0},
        {"chord sum wraps", 0, INT32_MAX, 0, INT32_MAX, 0, 0, 1},
        {"difference wraps; |INT32_MIN| stays", 0, INT32_MAX, 0, INT32_MAX, INT32_MAX, 0, INT32_MIN},
        {"|INT32_MIN| stays", 0, 0, 0, 0, INT32_MIN, 0, INT32_MIN},
        {"largest positive error", 0, 0, 0, 0, -INT32_MAX, 0, INT32_MAX},
    };
    for (const Case& c : cases) {
        const Node node = makeNode(c.startX, c.startY, c.endX, c.endY, c.midY);
        EXPECT_EQ(node.startX, c.startX) << c.what;
        EXPECT_EQ(node.startY, c.startY) << c.what;
        EXPECT_EQ(node.endX, c.endX) << c.what;
        EXPECT_EQ(node.endY, c.endY) << c.what;
        EXPECT_EQ(node.midY, c.midY) << c.what;
        EXPECT_EQ(node.midX, c.midX) << c.what;
        EXPECT_EQ(node.error, c.error) << c.what;
    }
}

// Only midX decides the order, and equal middles compare false both ways, as std::sort requires of
// its ordering.
TEST(Node, CompareOrdersByMiddleInputSigned) {
    const Node negative = makeNode(-4, 0, 0, 0, 0);  // midX -2
    const Node zero = makeNode(0, 0, 0, 0, 0);       // midX 0
    const Node high = makeNode(0x3FFFFFFE, 0, 0x40000000, 0, 0);  // midX 0x3FFFFFFF
    EXPECT_TRUE(compare(negative, zero));
    EXPECT_FALSE(compare(zero, negative));
    EXPECT_FALSE(compare(zero, zero));
    EXPECT_TRUE(compare(zero, high));
    EXPECT_FALSE(compare(high, negative));
}

TEST(KneePointExtractor, NothingChosenBelowOne) {
    for (int n : {0, -1, INT_MIN}) {
        IdentityCurve curve(1024);
        kneePointExtractor extractor(curve);
        // Asking for no points still leaves a usable result: the two ends are selected and the
        // whole range waits as a candidate. Its middle has already been evaluated, hence three
        // inputs and not two.
        extractor.select_from_candidate(n);
        EXPECT_EQ(points(extractor.selected()), (std::vector<Point>{{0, 0}, {1024, 1024}})) << n;
        EXPECT_EQ(segments(extractor.candidates()), (std::vector<Segment>{{0, 1024, 0}})) << n;
        EXPECT_EQ(extractor.candidates()[0].midX, 512);
        EXPECT_EQ(curve.inputs, (std::vector<int32_t>{0, 1024, 512})) << n;
    }
}

// All errors are 0 here, so any container or search that disturbs the order of equal candidates
// changes the picks.
TEST(KneePointExtractor, EqualErrorsAreChosenInCreationOrder) {
    IdentityCurve curve(1024);
    kneePointExtractor extractor(curve);
    extractor.select_from_candidate(7);
    EXPECT_EQ(midInputs(extractor.selected()),
              (std::vector<int32_t>{0, 128, 256, 384, 512, 640, 768, 896, 1024}));
    // Each pick evaluates the middles of its two halves, left first: the picks
    // were 512, 256, 768, 128, 384, 640, 896.
    EXPECT_EQ(curve.inputs, (std::vector<int32_t>{0, 1024, 512, 256, 768, 128, 384, 640, 896, 64,
                                                  192, 320, 448, 576, 704, 832, 960}));
}

TEST(KneePointExtractor, PicksTheLargestErrorOnThePqCurve) {
    EOTFCurveData curve = pqCurve(maxsclRecord(0, 0, 0), 1000);
    {
        // Picks 512, 768, 640. After 512 the left half has error |338 - 3037| = 2699 and the right
        // one |64880 - 35804| = 29076, so 768 is next; its left half then has |20365 - 35477| =
        // 15112 and gives 640.
        kneePointExtractor extractor(curve);
        extractor.select_from_candidate(3);
        EXPECT_EQ(points(extractor.selected()),
                  (std::vector<Point>{{0, 0}, {512, 6074}, {640, 20365}, {768, 64880}, {1024, 65535}}));
        // Oldest first: 0-512 remains from the first split, 768-1024 from the second, and the last
        // two are the halves of the third.
        EXPECT_EQ(segments(extractor.candidates()),
                  (std::vector<Segment>{{0, 512, 2699}, {768, 1024, 328}, {512, 640, 1990},
                                        {640, 768, 6144}}));
    }
    {
        // Two more picks follow the errors listed above: 704 with 6144, then 256 with 2699, so the
        // left side gets its point only after the steep part is refined.
        kneePointExtractor extractor(curve);
        extractor.select_from_candidate(5);
        EXPECT_EQ(points(extractor.selected()),
                  (std::vector<Point>{{0, 0}, {256, 338}, {512, 6074}, {640, 20365},
                                      {704, 36478}, {768, 64880}, {1024, 65535}}));
    }
}

TEST(KneePointExtractor, NarrowSegmentsAreChosenButNotSplit) {
    {
        // A width-2 segment yields its middle and nothing more. The step
        // steers the picks to the right halves, each missing the step by
        // half its height, down to 1022-1024, the tenth pick.
        StepCurve curve(1024, 1023);
        kneePointExtractor extractor(curve);
        extractor.select_from_candidate(10);
        EXPECT_EQ(midInputs(extractor.selected()),
                  (std::vector<int32_t>{0, 512, 768, 896, 960, 992, 1008, 1016, 1020, 1022, 1023, 1024}));
        // The left halves of the nine splits are left; 1022-1024 was not split.
        EXPECT_EQ(segments(extractor.candidates()),
                  (std::vector<Segment>{{0, 512, 0}, {512, 768, 0}, {768, 896, 0}, {896, 960, 0},
                                        {960, 992, 0}, {992, 1008, 0}, {1008, 1016, 0}, {1016, 1020, 0},
                                        {1020, 1022, 0}}));
        // Three evaluations to start and two for each of the nine splits; the tenth pick adds
        // none.
        ASSERT_EQ(curve.inputs.size(), 3u + 2 * 9);
        EXPECT_EQ(curve.inputs.back(), 1023);  // the right half of 1020-1024, the ninth pick
    }
    {
        // The narrowest case: the whole range is one width-2 segment. Splitting it would give
        // halves of width 1, whose middle rounds down to their own start and would repeat a point.
        IdentityCurve curve(2);
        kneePointExtractor extractor(curve);
        extractor.select_from_candidate(1);
        EXPECT_EQ(points(extractor.selected()), (std::vector<Point>{{0, 0}, {1, 1}, {2, 2}}));
        EXPECT_TRUE(extractor.candidates().empty());
        EXPECT_EQ(curve.inputs, (std::vector<int32_t>{0, 2, 1}));
    }
    {
        // Range 4 supplies three segments: 0-4, then its halves 0-2 and 2-4.
        IdentityCurve curve(4);
        kneePointExtractor extractor(curve);
        extractor.select_from_candidate(3);
        EXPECT_EQ(midInputs(extractor.selected()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
        EXPECT_TRUE(extractor.candidates().empty());
        EXPECT_EQ(curve.inputs, (std::vector<int32_t>{0, 4, 2, 1, 3}));
    }
}

TEST(KneePointExtractor, StopsWhenNoSegmentIsLeft) {
    IdentityCurve curve(4);
    kneePointExtractor extractor(curve);
    // Only three segments can ever arise here, so the selection ends with five points although ten
    // picks were asked for. Callers cannot count on n + 2 points.
    extractor.select_from_candidate(10);
    EXPECT_EQ(midInputs(extractor.selected()), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(extractor.candidates().empty());
}

// The greedy rule spelt out plainly: the candidates in a list, the pick the
// first of the largest errors, erased; the halves appended, left first.
struct PlainGreedy {
    std::vector<Node> selected, candidates;

    // Does all its work in the constructor and leaves the two lists to be read. The search is
    // linear and the erase shifts elements, which is slow but leaves no doubt about the order.
    PlainGreedy(curveData& curve, int n) {
        const int32_t range = curve.mRange;
        const int32_t y0 = curve.getY(0), yR = curve.getY(range);
        // The end points are zero-width nodes with error 0, so their position is read from midX
        // and midY like that of a picked segment.
        selected = {makeNode(0, y0, 0, y0, y0), makeNode(range, yR, range, yR, yR)};
        candidates = {makeNode(0, y0, range, yR, curve.getY(range / 2))};
        for (int chosen = 0; chosen < n && !candidates.empty(); ++chosen) {
            size_t best = 0;
            // The strict comparison keeps the earliest of equal errors; >= would pick the latest.
            for (size_t i = 1; i < candidates.size(); ++i)
                if (candidates[i].error > candidates[best].error) best = i;
            const Node pick = candidates[best];
            // Erasing keeps the rest in creation order. Moving the last element into the gap would
            // be quicker but would change how ties fall.
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
            selected.push_back(pick);
            // A segment too narrow to split still counts as one of the n picks, as it was added to
            // the selection just before.
            if (pick.endX - pick.startX < 3) continue;
            // Inputs are not negative here, so this division rounds down just as makeNode does,
            // and the value belongs to the midX that makeNode stores.
            const int32_t left = curve.getY((pick.midX + pick.startX) / 2);
            const int32_t right = curve.getY((pick.endX + pick.midX) / 2);
            candidates.push_back(makeNode(pick.startX, pick.startY, pick.midX, pick.midY, left));
            candidates.push_back(makeNode(pick.midX, pick.midY, pick.endX, pick.endY, right));
        }
        // Picks arrive in order of error; sorting by middle input turns them into a table that
        // runs along the curve.
        std::sort(selected.begin(), selected.end(), compare);
    }
};

bool sameNodes(const std::vector<Node>& a, const std::vector<Node>& b) {
    // The sizes are compared first because std::equal is given no end for b and would read past
    // it. Comparing bytes covers the whole node, so equal points with a different start, end or
    // error still fail.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const Node& p, const Node& q) {
               return std::memcmp(&p, &q, sizeof p) == 0;
           });
}

// The reduction of the prepared tone curve evaluates ahead of its picks, in
// batches, and short tables are reduced in place; the plain curve is
// evaluated one input at a time. All must choose exactly what the plain
// greedy rule chooses (and the extractor leave the same candidates), over
// adapted and unadapted curves of every kind.
TEST(KneePointExtractor, EveryCurvePicksAsThePlainGreedyRule) {
    std::vector<_OrvaneHdrDynamicInfo> curves = {
        toneCurveRecord(0, 0, {512}),
        toneCurveRecord(0, 0, {}),
        toneCurveRecord(0, 2000, {700, 900}),
        toneCurveRecord(4095, 4095, {300, 600, 900}),
        toneCurveRecord(5000, 100, {300, 600, 900}),
        toneCurveRecord(1000, 1500, {1023, 0, 1023, 0, 512, 700, 100, 50, 900, 1000, 20, 300, 600, 800}, 15),
    };
    // Each synthetic record enters five times, as it is and adapted to four panels. Adaptation
    // changes the record it is given, so every panel starts from a new copy.
    for (const _OrvaneHdrDynamicInfo& record : syntheticRecords(120, 7)) {
        curves.push_back(record);
        for (unsigned panel : {100u, 500u, 1000u, 4000u}) {
            _OrvaneHdrDynamicInfo adapted = record;
            adaptToneCurve(panel, adapted);
            curves.push_back(adapted);
        }
    }
    for (size_t c = 0; c < curves.size(); ++c) {
        // The counts cover no picks at all, a few, the 31 that fill a 33-entry table, the limit of
        // the in-place reduction, and a long selection.
        for (int n : {0, 1, 2, 5, 31, kMaxQuickSelections, 200}) {
            OETFCurveData plain = toneCurve(curves[c]);
            const PlainGreedy expected(plain, n);

            kneePointExtractor onPlain(plain);
            onPlain.select_from_candidate(n);
            PreparedOETFCurveData prepared(curves[c], kToneCurveRange);
            // Declared before the extractor that holds its address, so it is destroyed after it.
            KneePointStorage storage;
            kneePointExtractor onPrepared(prepared, n, &storage);
            onPrepared.select_from_candidate(n);

            ASSERT_TRUE(sameNodes(onPlain.selected(), expected.selected)) << "curve " << c << ", n " << n;
            ASSERT_TRUE(sameNodes(onPlain.candidates(), expected.candidates)) << "curve " << c << ", n " << n;
            ASSERT_TRUE(sameNodes(onPrepared.selected(), expected.selected)) << "curve " << c << ", n " << n;
            // Evaluating ahead must not show: a segment whose halves were computed early but which
            // was not picked has to remain whole among the candidates.
            ASSERT_TRUE(sameNodes(onPrepared.candidates(), expected.candidates)) << "curve " << c << ", n " << n;

            // The in-place reduction of short tables: the points of the selection.
            int32_t inputs[kMaxQuickSelections + 2], values[kMaxQuickSelections + 2];
            const int written = selectKneePoints(prepared, n, inputs, values);
            // The in-place reduction refuses counts beyond its limit with -1. The arrays hold
            // kMaxQuickSelections picks and the two ends, no more.
            if (n > kMaxQuickSelections) {
                ASSERT_EQ(written, -1);
                continue;
            }
            std::vector<Point> inPlacePoints;
            // Only the first `written` entries are read, and there may be fewer than n + 2 of them
            // when the segments run out.
            for (int i = 0; i < written; ++i) inPlacePoints.emplace_back(inputs[i], values[i]);
            ASSERT_EQ(inPlacePoints, points(expected.selected))
                << "curve " << c << ", n " << n;
        }
    }
}

}  // namespace
}  // namespace tonemill::test
