/*
 * Checks the lookup tables that the two meta2lut calls write, from frame metadata through
 * adaptation and reduction to the x and y arrays. For three or more entries the last one holds the
 * step from the previous point to the end of the curve, not the end point itself. Further tests
 * cover what surrounds the tables: the caller's record stays unchanged, trace text shows a copy's
 * address and waits in its buffer, evaluations stay few, and two threads get the same results as
 * one.
 */
#include "tonemill/meta2lut.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "curve/DynamicToneTable.h"
#include "curve/kneePointExtractor.h"
#include "tests/curve/records.h"
#include "tests/support/capture.h"

namespace tonemill::test {
namespace {

// A marker that none of the expected tables contains, so an entry that still holds it was not
// written.
constexpr uint32_t kUnwritten = 0xDEADBEEFu;

// Output tables with room past the written entries, which must stay untouched.
struct Tables {
    explicit Tables(size_t size) : x(size, kUnwritten), y(size, kUnwritten) {}
    std::vector<uint32_t> x, y;
};

std::vector<uint32_t> firstEntries(const std::vector<uint32_t>& table, size_t count) {
    return {table.begin(), table.begin() + count};
}

// The frame whose adaptation to a 500-nit panel gives knee (0, 0) and the
// nine anchors below.
_OrvaneHdrDynamicInfo brightFrame() {
    // The largest component is 40000 in units of 0.1 nit, a 4000-nit frame, matching the layer
    // luminance the tests pass with it.
    _OrvaneHdrDynamicInfo record = maxsclRecord(40000, 30000, 20000);
    const uint8_t percentages[] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    const uint32_t percentiles[] = {10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000};
    record.num_maxrgb_percentiles = 9;
    for (int i = 0; i < 9; ++i) {
        record.maxrgb_percentages[i] = percentages[i];
        record.maxrgb_percentiles[i] = percentiles[i];
    }
    return record;
}

// Used to build the same curve without the adaptation, so that a failure can be traced to either
// the curve or the adaptation.
const std::vector<uint16_t> kBrightFrameAnchors = {398, 412, 655, 756, 814, 869, 919, 970, 1001};

// 31 picks and the start point, then the step 134217728 - 100663296 = 33554432 as the last entry.
const std::vector<uint32_t> kBrightFrameX = {
    0,       1,       2,       4,        8,        16,       32,       64,       128,
    256,     512,     1024,    2048,     4096,     8192,     16384,    32768,    65536,
    131072,  262144,  524288,  1048576,  2097152,  4194304,  8388608,  12582912, 16777216,
    25165824, 33554432, 50331648, 67108864, 100663296, 33554432};
// Near input 0 the ratio tends to the slope of the order-10 curve, 10 * 398/1023, which is 10 *
// 398 * 1025 = 4079500 in these units. The first entry is 0 all the same, since input 0 yields 0.
// The last is the step 1048575 - 1281257 = -232682, stored as its unsigned 32-bit equivalent
// because the curve falls towards its end.
const std::vector<uint32_t> kBrightFrameY = {
    0,       4079500, 4079500, 4079500, 4079498, 4079497, 4079495, 4079491, 4079483,
    4079466, 4079432, 4079364, 4079229, 4078959, 4078418, 4077338, 4075180, 4070869,
    4062275, 4045192, 4011450, 3945627, 3820372, 3593514, 3220658, 2933287, 2709712,
    2390760, 2172599, 1864654, 1626509, 1281257, static_cast<uint32_t>(-232682)};

// Runs the call with its trace output captured and returned; the tables come back through `out`,
// which needs room for at least two entries.
std::string quietDtm(unsigned panel, unsigned layer, _OrvaneHdrDynamicInfo& record, Tables& out,
                     unsigned count) {
    return captureStdout(
        [&] { meta2lut_dtm(panel, layer, &record, out.x.data(), out.y.data(), count); });
}

// With count 5 the points are 0, 512, 640, 768 and 1024, and the last entry becomes the step 1024
// - 768 = 256 with 65535 - 64880 = 655. Counts 0 to 2 write the two end points as they are, so
// even count 0 needs room for two entries.
TEST(Meta2LutEotf, TablesForEachCount) {
    struct Case {
        uint32_t luminance;
        uint32_t maxscl[3];
        unsigned count;
        std::vector<uint32_t> x, y;
    } cases[] = {
        {1000, {0, 0, 0}, 0, {0, 1024}, {0, 65535}},
        {1000, {0, 0, 0}, 1, {0, 1024}, {0, 65535}},
        {1000, {0, 0, 0}, 2, {0, 1024}, {0, 65535}},
        {1000, {0, 0, 0}, 3, {0, 512, 512}, {0, 6074, 59461}},
        {1000, {0, 0, 0}, 5, {0, 512, 640, 768, 256}, {0, 6074, 20365, 64880, 655}},
        {0, {40000, 20000, 10000}, 33,
         {0,   256, 384, 448, 512, 576, 608, 640, 672, 704, 720, 736, 752, 768, 784, 800, 816,
          832, 848, 864, 872, 880, 888, 896, 904, 912, 920, 922, 923, 924, 928, 960, 64},
         {0,     84,    404,   799,   1518,  2807,  3788,  5091,  6822,  9119,  10536,
          12169, 14050, 16220, 18721, 21607, 24937, 28782, 33224, 38359, 41221, 44299,
          47610, 51174, 55009, 59138, 63584, 64748, 65338, 65535, 65535, 65535, 0}},
    };
    for (const Case& c : cases) {
        _OrvaneHdrDynamicInfo record = maxsclRecord(c.maxscl[0], c.maxscl[1], c.maxscl[2]);
        // Three spare entries at the end reveal a write beyond the expected length.
        Tables out(c.x.size() + 3);
        meta2lut_eotf(c.luminance, &record, out.x.data(), out.y.data(), c.count);
        EXPECT_EQ(firstEntries(out.x, c.x.size()), c.x) << "count " << c.count;
        EXPECT_EQ(firstEntries(out.y, c.y.size()), c.y) << "count " << c.count;
        for (size_t i = c.x.size(); i < out.x.size(); ++i) {
            EXPECT_EQ(out.x[i], kUnwritten) << "count " << c.count << ", entry " << i;
            EXPECT_EQ(out.y[i], kUnwritten) << "count " << c.count << ", entry " << i;
        }
    }
}

TEST(Meta2LutDtm, TheCurveAloneGivesTheBrightFrameTables) {
    OETFCurveData curve = toneCurve(toneCurveRecord(0, 0, kBrightFrameAnchors));
    kneePointExtractor extractor(curve);
    extractor.select_from_candidate(31);
    ASSERT_EQ(extractor.selected().size(), 33u);
    // Stops at 32 because the last table entry is a step, while the extractor holds the end point
    // itself; that one is checked separately below.
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(extractor.selected()[i].midX), kBrightFrameX[i]) << i;
        EXPECT_EQ(static_cast<uint32_t>(extractor.selected()[i].midY), kBrightFrameY[i]) << i;
    }
    EXPECT_EQ(extractor.selected()[32].midX, 134217728);
    EXPECT_EQ(extractor.selected()[32].midY, 1048575);
}

// The same tables as from the bare curve, now starting from the frame's statistics, so adaptation
// must arrive at exactly knee (0, 0) and the nine listed anchors.
TEST(Meta2LutDtm, BrightFrameEndToEnd) {
    _OrvaneHdrDynamicInfo record = brightFrame();
    Tables out(36);
    quietDtm(500, 4000, record, out, 33);
    EXPECT_EQ(firstEntries(out.x, 33), kBrightFrameX);
    EXPECT_EQ(firstEntries(out.y, 33), kBrightFrameY);
    for (size_t i = 33; i < out.x.size(); ++i) {
        EXPECT_EQ(out.x[i], kUnwritten) << i;
        EXPECT_EQ(out.y[i], kUnwritten) << i;
    }
}

TEST(Meta2LutDtm, CountsBelowThreeWriteTheEndPointsOnly) {
    for (unsigned count : {0u, 1u, 2u}) {
        _OrvaneHdrDynamicInfo record = brightFrame();
        Tables out(4);
        quietDtm(500, 4000, record, out, count);
        EXPECT_EQ(out.x, (std::vector<uint32_t>{0, 134217728, kUnwritten, kUnwritten})) << count;
        EXPECT_EQ(out.y, (std::vector<uint32_t>{0, 1048575, kUnwritten, kUnwritten})) << count;
    }
}

TEST(Meta2LutDtm, ThirtyThreeEntriesEndingInTheLastStep) {
    // A record that already carries a curve with a knee.
    _OrvaneHdrDynamicInfo record = toneCurveRecord(600, 900, {300, 500, 700, 800, 900});
    record.tone_mapping_flag = 1;
    record.targeted_system_display_maximum_luminance = 1000;
    record.maxscl[0] = record.maxscl[1] = record.maxscl[2] = 10000;
    Tables out(34);
    quietDtm(500, 1000, record, out, 33);
    EXPECT_EQ(out.x[0], 0u);
    // Starts at 2 and ends at 31: entry 32 is a step and may be smaller than the entry before it,
    // so it is excluded from the rising order.
    for (int i = 2; i <= 31; ++i) EXPECT_LT(out.x[i - 1], out.x[i]) << i;
    EXPECT_EQ(out.x[32], 134217728u - out.x[31]);
    EXPECT_EQ(out.x[33], kUnwritten);
    EXPECT_EQ(out.y[33], kUnwritten);
}

TEST(Meta2Lut, CallersRecordIsOnlyRead) {
    _OrvaneHdrDynamicInfo record = brightFrame();
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    // A varied byte pattern replaces the sensible frame, so a field that is overwritten is
    // unlikely to get its old value back.
    for (size_t i = 0; i < 180; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    record.reserved_310[0] = 0xA5;
    record.reserved_310[1] = 0x5A;
    _OrvaneHdrDynamicInfo before;
    // Copied as bytes so that any padding matches too; otherwise the memcmp below could fail
    // without a field having changed.
    std::memcpy(&before, &record, sizeof record);

    Tables out(33);
    quietDtm(500, 4000, record, out, 33);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0) << "meta2lut_dtm";
    meta2lut_eotf(1000, &record, out.x.data(), out.y.data(), 33);
    EXPECT_EQ(std::memcmp(&before, &record, sizeof record), 0) << "meta2lut_eotf";
}

TEST(Meta2LutDtm, TraceShowsThePrivateCopy) {
    _OrvaneHdrDynamicInfo record = brightFrame();
    Tables out(33);
    const std::string text = quietDtm(500, 4000, record, out, 33);
    const std::vector<std::string> lines = splitLines(text);
    ASSERT_FALSE(lines.empty());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, std::regex(R"(meta2lut_dtm\(401\)meta : (0x[0-9a-f]+))")))
        << lines[0];
    char callers[32];
    std::snprintf(callers, sizeof callers, "%p", static_cast<void*>(&record));
    // The printed address must differ from that of the caller's record, as the trace describes the
    // copy the function works on.
    EXPECT_NE(match[1].str(), callers);

    // Exactly what printf would print for some address.
    void* printed = nullptr;
    // Parsing the address and printing it again tests the format without knowing the value: a
    // different prefix or digit case would not reproduce the line.
    ASSERT_EQ(std::sscanf(match[1].str().c_str(), "%p", &printed), 1);
    char reprinted[64];
    std::snprintf(reprinted, sizeof reprinted, "%s(%d)meta : %p", "meta2lut_dtm", 401, printed);
    EXPECT_EQ(lines[0], reprinted);
}

TEST(Meta2LutDtm, TraceLinesOfOneCallComeOutThroughTheGivenBuffer) {
    _OrvaneHdrDynamicInfo record = brightFrame();
    Tables out(33);
    const std::string text = captureStdout([&] {
        // Lives inside the lambda, so it is gone before the capture ends and its lines are part of
        // the text.
        TraceBuffer trace;
        meta2lutDtm(500, 4000, &record, out.x.data(), out.y.data(), 33, trace);
        std::printf("after the call\n");
        std::fflush(stdout);
    });
    // Nothing is written until the caller's buffer is flushed.
    ASSERT_EQ(text.rfind("after the call\n", 0), 0u) << text;
    // The first trace line must follow directly. If any had been written during the call, the
    // first match would lie before this position.
    EXPECT_EQ(text.find("meta2lut_dtm(401)meta : "), std::string("after the call\n").size());
}

// Wraps a curve and counts its evaluations.
class CountingCurve : public curveData {
public:
    // Copies the range, which the extractor reads from the curve it is given, but keeps only a
    // reference to the inner curve, which must outlive this wrapper.
    explicit CountingCurve(curveData& inner) : curveData(), mInner(inner) { mRange = inner.mRange; }
    int getY(int x) override {
        ++evaluations;
        return mInner.getY(x);
    }
    int evaluations = 0;

private:
    curveData& mInner;
};

TEST(Meta2LutDtm, ThirtyThreePointsCostAtMostSixtyFiveEvaluations) {
    OETFCurveData curve = toneCurve(toneCurveRecord(0, 0, kBrightFrameAnchors));
    CountingCurve counted(curve);
    kneePointExtractor extractor(counted);
    extractor.select_from_candidate(31);
    // Three to start and two for each chosen segment that is split: all of
    // the 31 but the segment 0-2 (middle 1), too narrow to split.
    EXPECT_EQ(counted.evaluations, 63);
    EXPECT_LE(counted.evaluations, 3 + 2 * 31);
}

TEST(CurveEvaluation, TwoThreadsGetTheSingleThreadedResults) {
    const std::vector<_OrvaneHdrDynamicInfo> curves = {
        toneCurveRecord(0, 0, kBrightFrameAnchors),
        toneCurveRecord(0, 0, {512}),
        toneCurveRecord(1000, 1500, {1023, 0, 1023, 0, 512, 700, 100, 50, 900, 1000, 20, 300, 600, 800}),
        toneCurveRecord(400, 800, {300, 600, 900}),
    };
    constexpr int kInputs = 257;
    // The product is formed in 64 bits, since 2^27 * 256 does not fit in 32. Inputs are 524288
    // apart and include both 0 and full scale.
    auto input = [](int i) { return static_cast<int32_t>((134217728LL * i) / (kInputs - 1)); };

    std::vector<std::vector<int32_t>> expected(curves.size());
    for (size_t c = 0; c < curves.size(); ++c) {
        OETFCurveData curve = toneCurve(curves[c]);
        for (int i = 0; i < kInputs; ++i) expected[c].push_back(curve.getY(input(i)));
    }
    std::array<Tables, 2> expectedTables = {Tables(33), Tables(33)};
    _OrvaneHdrDynamicInfo frames[2] = {brightFrame(), toneCurveRecord(600, 900, {300, 500, 700})};
    frames[1].tone_mapping_flag = 1;
    frames[1].targeted_system_display_maximum_luminance = 1000;
    // The expected tables are made before any thread starts, so a mismatch later points to
    // interference between the threads.
    for (int f = 0; f < 2; ++f) quietDtm(500, 4000, frames[f], expectedTables[f], 33);

    std::array<int, 2> mismatches = {0, 0};
    // One capture surrounds both threads, instead of quietDtm in each, because stdout belongs to
    // the whole process.
    captureStdout([&] {
        auto work = [&](int id) {
            for (int round = 0; round < 200; ++round) {
                // Each thread walks the curves in its own order so that
                // curves of different orders are evaluated at the same time.
                for (size_t k = 0; k < curves.size(); ++k) {
                    // Thread 0 goes through the curves as 0, 1, 2, 3 and thread 1 as 3, 2, 1, 0.
                    const size_t c = id == 0 ? k : curves.size() - 1 - k;
                    OETFCurveData curve = toneCurve(curves[c]);
                    for (int i = 0; i < kInputs; ++i) {
                        // Mismatches are counted and checked after the join. Each thread writes
                        // only its own counter, so no lock is needed.
                        if (curve.getY(input(i)) != expected[c][i]) ++mismatches[id];
                    }
                }
                // New tables each round, so that results left from an earlier round cannot hide a
                // missing write.
                Tables out(33);
                meta2lut_dtm(500, 4000, &frames[id], out.x.data(), out.y.data(), 33);
                if (out.x != expectedTables[id].x || out.y != expectedTables[id].y) ++mismatches[id];
            }
        };
        std::thread first(work, 0);
        std::thread second(work, 1);
        first.join();
        second.join();
    });
    EXPECT_EQ(mismatches[0], 0);
    EXPECT_EQ(mismatches[1], 0);
}

}  // namespace
}  // namespace tonemill::test
