#pragma once

// Two inputs' metadata lined up frame by frame: the shift at which they agree
// best, and the frames that still differ.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonemill::tool {

constexpr int32_t kNoRecord = -1;

// One input's frames in presentation order.
struct FrameRecords {
    // The record each frame shows, as a number equal for equal records (in
    // either input), or kNoRecord for a frame without metadata.
    std::vector<int32_t> records;
    // Whether the frame carries its record itself rather than repeating the
    // last one (a stream may carry a payload only where it changes).
    std::vector<bool> ownPayload;

    size_t withOwnPayload() const;
};

// Why two aligned frames are listed: their records differ, or one side has no
// payload of its own there (no metadata at all, or it repeats the last
// payload) while the other side has.
enum class FrameDifferenceKind { Differs, MissingInA, MissingInB };

struct FrameDifference {
    size_t a;  // frame of A
    size_t b;  // frame of B, a + offset
    FrameDifferenceKind kind;
};

struct RecordAlignment {
    // B's frame i + offset carries A's frame i's record for `matchingFrames`
    // frames, more than at any other shift within the limit. Ties go to the
    // smaller shift, then to the negative one; 0 when no frame matches at all.
    int offset = 0;
    size_t matchingFrames = 0;
    // The frames both inputs have after the shift: A's frames
    // [firstCompared, firstCompared + comparedFrames).
    size_t firstCompared = 0;
    size_t comparedFrames = 0;
    // Frame for frame, without a shift: as many frames and every one equal.
    bool identical = false;
    // Every compared frame equal after the shift.
    bool identicalAfterOffset = false;
    // The compared frames whose records differ, in frame order.
    std::vector<FrameDifference> differences;
};

// Lines up `b` against `a` with shifts from -maxOffset to +maxOffset frames.
// Frames are equal when they show equal records, whether or not they carry
// them themselves; carrying decides only how a frame that differs is listed.
RecordAlignment alignRecords(const FrameRecords& a, const FrameRecords& b, int maxOffset);

}  // namespace tonemill::tool
