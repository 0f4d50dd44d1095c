#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/analysis/FrameMeasurement.h"

namespace tonemill::tool {

// What the analysis of a film keeps per presented frame: the frame's own
// measurement, how far its picture is from the previous one (for the cut
// detector), and the HDR10+ metadata the film carries for it. Rows are made
// by measuring frames, in any number of segments on any number of machines;
// everything after (scenes, generated metadata, audit) works from rows alone.

// How a frame carries HDR10+ metadata.
enum class CarriedKind : uint8_t {
    None,      // no metadata at all (before the film's first payload, or a film without any)
    Own,       // a payload of its own
    Repeated,  // no payload of its own: it repeats the last one
};

// Window 0 of a carried payload, in the bitstream's units (0.1 cd/m2).
struct CarriedStatistics {
    std::array<uint32_t, 3> maxScl{};
    uint32_t averageMaxRgb = 0;
    uint8_t distributionCount = 0;
    std::array<uint8_t, 15> distributionPercentages{};
    std::array<uint32_t, 15> distributionValues{};
    uint32_t largestMaxScl() const;
    // The value listed for `percentage`, or -1 when the payload lists none.
    int64_t distributionValue(uint8_t percentage) const;
};

struct FrameRow {
    int64_t frame = 0;  // presented frame, from 0
    // The measurement (FrameMeasurement's fields but its histogram).
    std::array<uint32_t, 3> maxScl{};
    uint32_t averageMaxRgb = 0;
    std::array<uint32_t, 9> distribution{};
    uint64_t pixels = 0;
    // Sum over the histogram's bins of |this frame's count - the previous
    // frame's|, in pixels; 0 for frame 0, 2 x pixels when the picture size changed.
    uint64_t cutDifference = 0;
    // The same sum over FrameMeasurement::shapeHistogram's bins: what
    // changed besides a gain on the whole picture (2 x pixels when the
    // picture size changed).
    uint64_t shapeDifference = 0;
    CarriedKind carried = CarriedKind::None;
    // The carried payload's bytes, as lowercase hex (empty with None): equal
    // text is equal metadata.
    std::string carriedPayload;
    // Decoded from carriedPayload by whoever reads the rows; not in the file.
    CarriedStatistics carriedStatistics;
};

// The measurement's part of a row.
void setMeasurement(FrameRow& row, const FrameMeasurement& measurement);
// cutDifference and shapeDifference between two consecutive frames' measurements.
void setDifferences(FrameRow& row, const FrameMeasurement& previous, const FrameMeasurement& current);

// The film a rows file belongs to, and which of its frames the file holds.
struct RowsHeader {
    int64_t filmFrames = 0;   // presented frames of the whole film
    uint64_t filmBytes = 0;   // the film file's size, to tell films apart
    int64_t first = 0;        // the rows' frames, first..last inclusive
    int64_t last = -1;
    // The film could not be measured from frame cutAt on (cut short, or a
    // frame that does not decode), last < cutAt <= filmFrames; -1 when the
    // rows end where their range ends. cutReason says why, in one line.
    int64_t cutAt = -1;
    std::string cutReason;
    bool cut() const { return cutAt >= 0; }
    bool carriesHdr10Plus = false;  // the film holds HDR10+ payloads (anywhere)
    std::string video;              // "hevc (hevc) in matroska, 3840x2160 yuv420p10le"
};

// A rows file: a header naming the film and the range, then one line per
// frame and a closing line. Text, one line per frame, so that it is written
// and read a line at a time.
std::string formatRowsHeader(const RowsHeader& header);
// The row's line; a payload equal to `previous`'s (the line before in the
// same file; null for the first) is written as "=".
std::string formatRow(const FrameRow& row, const FrameRow* previous);
std::string formatRowsEnd(size_t rows);

// Why a row cannot be a measurement of a picture of `picturePixels` pixels
// (0: the size is not known, any size from 1 pixel), empty when it can be:
// every light value 0 to 100000 (0.1 cd/m2, 10,000 cd/m2) and none above the
// largest MaxScl, the percentiles of maxRGB (slots 1, 25 ... 99) in rising
// order, slot 10 a percent, the pixel count the picture's, cutDifference at
// most twice the pixels, and shapeDifference too.
std::string implausibleMeasurement(const FrameRow& row, uint64_t picturePixels);
// The picture size a rows header's video description names ("..., 320x180
// yuv420p10le"), in pixels; 0 when it names none.
uint64_t picturePixelsOf(const std::string& video);

// Reads a rows file's text in order. Throws std::runtime_error
// "NAME: line N: what is wrong" for anything out of place, a file without its
// closing line among them (one cut short), and for a row that no measurement
// gives (implausibleMeasurement). Files of earlier versions (without the cut
// line and the shape column) are refused: the scenes need the column.
class RowsReader {
public:
    explicit RowsReader(std::string name) : mName(std::move(name)) {}
    // Feeds the next line (without its newline).
    void line(const std::string& text);
    // After the last line: the header and the rows, checked complete.
    void finish();
    const RowsHeader& header() const { return mHeader; }
    std::vector<FrameRow>& rows() { return mRows; }

private:
    [[noreturn]] void fail(const std::string& what) const;
    std::string mName;
    size_t mLine = 0;
    int mHeaderLines = 0;
    uint64_t mPicturePixels = 0;
    bool mEnded = false;
    RowsHeader mHeader;
    std::vector<FrameRow> mRows;
};

// One rows file as read.
struct RowsSegment {
    std::string name;
    RowsHeader header;
    std::vector<FrameRow> rows;
};

// Puts segments of one film together, in frame order. Throws
// std::runtime_error naming the files when they belong to different films,
// or when they do not cover frames 0 to filmFrames - 1 exactly once (a gap or
// an overlap, with its frames); RowsOfCutFilm when one of them says the film
// was cut at a frame that none of them holds (a cut where the film's frames
// end, or a frame no run could measure).
struct MergedRows {
    RowsHeader film;  // first 0, last filmFrames - 1
    std::vector<FrameRow> rows;
};
struct RowsOfCutFilm : std::runtime_error {
    using std::runtime_error::runtime_error;
};
MergedRows mergeRows(std::vector<RowsSegment> segments);

}  // namespace tonemill::tool
