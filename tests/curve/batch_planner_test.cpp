#include "curve/BatchPlanner.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <vector>

namespace tonemill {

// Found by argument-dependent lookup, in Span's namespace.
static void PrintTo(const Span& s, std::ostream* os) { *os << s.startX << "-" << s.midX << "-" << s.endX; }

namespace test {
namespace {

constexpr int32_t kRange = kToneCurveRange;
constexpr Span kWhole = {0, kRange / 2, kRange};

// The segment from input 0 after `levels` left halvings of the whole range.
Span diveLevel(int levels) { return {0, (kRange >> levels) / 2, kRange >> levels}; }

// The dive's left halves from `first` levels down to `last`, in order.
std::vector<Span> dive(int first, int last) {
    std::vector<Span> out;
    for (int level = first; level <= last; ++level) out.push_back(diveLevel(level));
    return out;
}

std::vector<Span> spansOf(const SpanBatch& batch) { return {batch.spans, batch.spans + batch.count}; }

std::vector<Span> concat(std::vector<std::vector<Span>> parts) {
    std::vector<Span> out;
    for (const std::vector<Span>& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(BatchPlanner, PlansTheDiveItsRightHalvesAndTheCandidatesNextInLine) {
    // The dive of the whole 2^27 range halves it down to width 4: 25 levels.
    const std::vector<Span> rightHalves = {diveLevel(0).rightHalf(), diveLevel(1).rightHalf(),
                                           diveLevel(2).rightHalf(), diveLevel(3).rightHalf()};
    const Span narrow = {1000, 1001, 1002};
    const Span wide = {1000, 2000, 3000};
    struct Case {
        const char* what;
        Span pick;
        int later;
        std::vector<Span> nextInLine, known;
        std::vector<Span> planned;
    } cases[] = {
        {"the first pick of a 33-point table", kWhole, 30, {}, {}, concat({{kWhole}, dive(1, 25), rightHalves})},
        {"no more dive levels than later picks", kWhole, 3, {}, {}, concat({{kWhole}, dive(1, 3)})},
        {"right halves only for the picks the dive leaves", kWhole, 27, {}, {},
         concat({{kWhole}, dive(1, 25), {rightHalves[0], rightHalves[1]}})},
        {"known halves are not planned again", kWhole, 30, {}, {diveLevel(2), rightHalves[1]},
         concat({{kWhole, diveLevel(1)}, dive(3, 25), {rightHalves[0], rightHalves[2], rightHalves[3]}})},
        {"away from input 0: the splittable unknown candidates next in line", {4000, 5000, 6000}, 30,
         {narrow, diveLevel(5), wide}, {diveLevel(5)}, {{4000, 5000, 6000}, wide}},
        {"the dive and the candidates next in line, no half narrower than 3", diveLevel(23), 30, {wide}, {},
         {diveLevel(23), diveLevel(24), diveLevel(25), diveLevel(23).rightHalf(), diveLevel(24).rightHalf(),
          wide}},
    };
    for (const Case& c : cases) {
        HalvesCache cache;
        const std::vector<int32_t> values(2 * c.known.size());
        cache.keep(c.known, values.data());
        EXPECT_EQ(spansOf(planBatch(c.pick, c.later, c.nextInLine, cache)), c.planned) << c.what;
    }
}

// A range wider than the tone curve's dives deeper than a batch holds: the
// batch stops full.
TEST(BatchPlanner, AWiderRangeFillsTheBatchAndNoMore) {
    const Span whole = {0, INT32_MAX / 2, INT32_MAX};
    const std::vector<Span> nextInLine(kNextInLineLooked, Span{1000, 2000, 3000});
    HalvesCache cache;
    const SpanBatch batch = planBatch(whole, INT_MAX, nextInLine, cache);
    ASSERT_EQ(batch.count, kSpansPerBatch);
    for (int i = 1; i < batch.count; ++i) EXPECT_TRUE(batch.spans[i].splittable()) << i;
}

}  // namespace
}  // namespace test
}  // namespace tonemill
