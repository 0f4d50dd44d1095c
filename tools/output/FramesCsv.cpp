/*
 * Writes the simulation as CSV text, one row per frame. The columns that depend only on the record
 * are formatted once per record and then appended to each of its frames' rows. A frame that has a
 * host block of its own gets them formatted anew, with the tables of that block.
 */
#include "tools/output/FramesCsv.h"

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

namespace tonemill::tool {

namespace {

// Appends numbers to a text buffer without locale or printf overhead.
class Text {
public:
    void add(std::string_view s) { mText.append(s); }
    void add(char c) { mText.push_back(c); }
    template <class T>
    void number(T value) {
        // A 64-bit integer takes at most 20 characters and the shortest round-trip form of a
        // double at most 24, so 32 hold either.
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        mText.append(digits, end);
    }
    std::string& str() { return mText; }

private:
    std::string mText;
};

// The names must follow the order in which writeFramesCsv and csvRecordColumns emit values: 4 per
// frame and 90 per record, 94 in all.
std::string csvHeader() {
    std::string h =
        "frame,scene,record,status,source_peak_nits,targeted_peak_nits,tone_mapping_flag,knee_x,knee_y,anchors,"
        "adapted_knee_x,adapted_knee_y,adapted_anchors";
    for (int i = 0; i < 15; ++i) h += ",adapted_anchor_" + std::to_string(i);
    for (int i = 0; i < 33; ++i) h += ",tm_x_" + std::to_string(i);
    for (int i = 0; i < 33; ++i) h += ",tm_y_" + std::to_string(i);
    return h + "\n";
}

// The columns from `source_peak_nits` on, the same for every frame of a record.
std::string csvRecordColumns(const _OrvaneHdrDynamicInfo& record, const RecordAnalysis& a, const uint32_t* tmX,
                             const uint32_t* tmY) {
    Text t;
    auto column = [&t](auto value) {
        t.add(',');
        t.number(value);
    };
    column(a.sourcePeak);
    column(record.targeted_system_display_maximum_luminance);
    column(record.tone_mapping_flag);
    column(record.knee_point_x);
    column(record.knee_point_y);
    column(record.num_bezier_curve_anchors);
    column(a.adapted.knee_point_x);
    column(a.adapted.knee_point_y);
    column(a.adapted.num_bezier_curve_anchors);
    // Each of the 15 anchors is written whatever the anchor count says, so that every row has as
    // many columns as the header.
    for (int i = 0; i < 15; ++i) column(a.adapted.bezier_curve_anchors[i]);
    for (int i = 0; i < 33; ++i) column(tmX[i]);
    for (int i = 0; i < 33; ++i) column(tmY[i]);
    t.add('\n');
    // str() returns a reference, so without the move the text would be copied.
    return std::move(t.str());
}

}  // namespace

void writeFramesCsv(FILE* out, const SimulationPlan& plan, const SimulationRun& run, std::atomic<size_t>& rowsDone) {
    const std::vector<_OrvaneHdrDynamicInfo>& records = plan.records;
    std::vector<std::string> recordColumns(records.size());
    for (size_t r = 0; r < records.size(); ++r)
        recordColumns[r] = csvRecordColumns(records[r], run.records[r], run.records[r].tableX, run.records[r].tableY);
    const std::string header = csvHeader();
    fwrite(header.data(), 1, header.size(), out);
    Text row;
    // The first frame that starts a scene raises this to 0.
    int64_t scene = -1;
    for (size_t i = 0; i < plan.frameCount(); ++i) {
        if (plan.startsScene(i)) ++scene;
        const size_t record = size_t(plan.frameRecord[i]);
        const HostFrameResult& host = run.hostFrameOf(plan, i);
        row.str().clear();
        row.number(plan.frameNumbers[i]);
        row.add(',');
        row.number(scene);
        row.add(',');
        row.number(plan.frameRecord[i]);
        row.add(host.blockReturned ? ",block" : ",no-block");
        if (plan.hostFramePerFrame && host.blockReturned) {
            // The frame's own block, which must match its record's.
            row.add(csvRecordColumns(records[record], run.records[record], host.block.tm_x, host.block.tm_y));
        } else {
            // Frames without a block land here too, with the tables of the record's own analysis.
            row.add(recordColumns[record]);
        }
        fwrite(row.str().data(), 1, row.str().size(), out);
        // Progress is stored once in 4096 rows; the store after the loop sets the final count.
        if ((i & 0xfff) == 0) rowsDone = i;
    }
    rowsDone = plan.frameCount();
}

}  // namespace tonemill::tool
