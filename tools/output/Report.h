#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tools/common/ToneCurve.h"

namespace tonemill::tool {

// The panel a record is shown on and the static peak of its layer, in nits:
// the charts' nits axes, the deviation on greys in ΔE ITP and the BT.2390
// curve (from the layer's peak and black 0 to the panel's peak and minimum).
// A peak of 0: not known, none of those is drawn.
struct PanelRange {
    double peak = 0.0;
    double min = 0.0;
    double layerPeak = 0.0;
};

// One distinct record of the input and what the library made of it.
struct ReportRecord {
    int32_t id = 0;
    _OrvaneHdrDynamicInfo record{};   // as the host handed it over
    _OrvaneHdrDynamicInfo adapted{};  // after meta2meta for the panel
    float sourcePeak = 0.0f;
    bool blockReturned = false;
    std::vector<TablePoint> table;  // the 33-point tone table
    PanelRange panel;
    Deviation deviation;     // table against the adapted curve, normalised output
    Deviation deviationItp;  // the same on greys on the panel, in ΔE ITP
    size_t frameCount = 0;
    std::vector<std::pair<int64_t, int64_t>> runs;  // frame ranges [first, last] showing it
};

struct ReportData {
    std::string title;
    std::vector<std::pair<std::string, std::string>> facts;  // shown at the top
    std::vector<std::string> notes;
    std::vector<ReportRecord> records;
    size_t chartLimit = 100;  // records drawn with curves; the rest are listed
    // Timeline, one entry per simulated frame.
    std::vector<int64_t> frameNumbers;
    std::vector<float> sourcePeak;
    std::vector<uint16_t> adaptedKneeX;
    std::vector<uint16_t> adaptedKneeY;
};

// A self-contained HTML page (inline CSS and SVG, nothing fetched).
void writeReport(FILE* out, const ReportData& data);

// Parts of the page for other pages that show records: a record's two charts
// (output over input; gain over a log2 input) as inline SVG, the style sheet
// they are drawn with, and text escaped for HTML.
std::string recordCurveChart(const ReportRecord& record);
// The record's largest deviation in ΔE ITP, with where and what it means.
std::string itpDeviationText(const ReportRecord& record);
std::string recordGainChart(const ReportRecord& record);
const char* reportStyleSheet();
std::string htmlEscape(const std::string& text);

}  // namespace tonemill::tool
