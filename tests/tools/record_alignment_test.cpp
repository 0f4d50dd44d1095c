// Lining up two inputs' records: the shift found, its tie rules, and how the
// frames that still differ are listed.

#include "tools/analysis/RecordAlignment.h"

#include <gtest/gtest.h>

#include <vector>

namespace tonemill::tool {
namespace {

constexpr int32_t N = kNoRecord;

// Every frame with a record carries its own unless `repeats` lists it.
FrameRecords frames(std::vector<int32_t> records, std::vector<size_t> repeats = {}) {
    FrameRecords f;
    f.ownPayload.assign(records.size(), true);
    for (size_t r : repeats) f.ownPayload[r] = false;
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i] == N) f.ownPayload[i] = false;
    f.records = std::move(records);
    return f;
}

TEST(RecordAlignment, FindsTheShiftWithTheMostMatchingFrames) {
    const struct {
        const char* what;
        FrameRecords a, b;
        int maxOffset;
        int offset;
        size_t matching;
        bool identical, identicalAfterOffset;
    } cases[] = {
        {"equal", frames({1, 2, 3, 4}), frames({1, 2, 3, 4}), 24, 0, 4, true, true},
        {"B two frames late", frames({1, 2, 3, 4, 5}), frames({7, 8, 1, 2, 3}), 24, 2, 3, false, true},
        {"B two frames early", frames({1, 2, 3, 4, 5}), frames({3, 4, 5}), 24, -2, 3, false, true},
        {"late beyond the limit", frames({1, 2, 3, 4, 5}), frames({7, 8, 1, 2, 3}), 1, 0, 0, false, false},
        {"nothing matches: no shift", frames({1, 2, 3}), frames({4, 5, 6}), 24, 0, 0, false, false},
        // Frames without metadata on both sides agree but do not count as matches.
        {"no metadata is no match", frames({N, N, 1}), frames({N, N, 9, 1}), 24, 1, 1, false, false},
        // 1 2 1 2 ...: shifts of 0, -2 and +2 all match four frames; 0 wins.
        {"tie: the smallest shift", frames({1, 2, 1, 2, 1, 2}), frames({1, 2, 1, 2, 9, 9}), 24, 0, 4, false, false},
        // Shifts -1 and +1 match as many frames; the negative one wins.
        {"tie: the negative shift", frames({1, 2, 1, 2}), frames({2, 1, 2, 1}), 24, -1, 3, false, true},
        {"more frames in B", frames({1, 2, 3}), frames({1, 2, 3, 4}), 24, 0, 3, false, true},
        {"a limit above the frame count", frames({1, 2}), frames({3, 1}), 1000000, 1, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordAlignment r = alignRecords(c.a, c.b, c.maxOffset);
        EXPECT_EQ(r.offset, c.offset);
        EXPECT_EQ(r.matchingFrames, c.matching);
        EXPECT_EQ(r.identical, c.identical);
        EXPECT_EQ(r.identicalAfterOffset, c.identicalAfterOffset);
        EXPECT_EQ(r.identicalAfterOffset, r.differences.empty());
    }
}

TEST(RecordAlignment, ComparesTheFramesBothHaveAfterTheShift) {
    const RecordAlignment r = alignRecords(frames({1, 2, 3, 4, 5}), frames({8, 9, 1, 2, 6, 4}), 24);
    EXPECT_EQ(r.offset, 2);
    EXPECT_EQ(r.firstCompared, 0u);
    EXPECT_EQ(r.comparedFrames, 4u);  // A 0-3 against B 2-5; A's frame 4 has no counterpart
    ASSERT_EQ(r.differences.size(), 1u);
    EXPECT_EQ(r.differences[0].a, 2u);
    EXPECT_EQ(r.differences[0].b, 4u);
    EXPECT_EQ(r.differences[0].kind, FrameDifferenceKind::Differs);
}

// A frame that repeats the last payload, or has none, where the other side
// carries one of its own is "missing" on its side; carrying alone (equal
// records) is no difference.
TEST(RecordAlignment, ListsAFrameWithoutAPayloadOfItsOwnAsMissing) {
    const FrameRecords a = frames({1, 2, 3, 4, 4});
    const struct {
        const char* what;
        FrameRecords b;
        std::vector<FrameDifferenceKind> kinds;  // of frames 2, 3, 4
    } cases[] = {
        {"the last frames repeat", frames({1, 2, 2, 2, 2}, {2, 3, 4}),
         {FrameDifferenceKind::MissingInB, FrameDifferenceKind::MissingInB, FrameDifferenceKind::MissingInB}},
        {"both carry their own", frames({1, 2, 7, 8, 9}),
         {FrameDifferenceKind::Differs, FrameDifferenceKind::Differs, FrameDifferenceKind::Differs}},
        {"no metadata", frames({1, 2, N, N, N}),
         {FrameDifferenceKind::MissingInB, FrameDifferenceKind::MissingInB, FrameDifferenceKind::MissingInB}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RecordAlignment r = alignRecords(a, c.b, 0);
        ASSERT_EQ(r.differences.size(), 3u);
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(r.differences[i].kind, c.kinds[i]) << "frame " << i + 2;
    }
    // A repeats frame 3's record in frame 4; B carries its own there.
    const RecordAlignment r = alignRecords(frames({1, 2, 3, 4, 4}, {4}), frames({1, 2, 3, 4, 5}), 0);
    ASSERT_EQ(r.differences.size(), 1u);
    EXPECT_EQ(r.differences[0].kind, FrameDifferenceKind::MissingInA);
    // The same records, carried in different frames: identical.
    EXPECT_TRUE(alignRecords(frames({1, 1, 2, 2}, {1, 3}), frames({1, 1, 2, 2}), 0).identical);
}

}  // namespace
}  // namespace tonemill::tool
