#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tools/output/Report.h"
#include "tools/output/TestChart.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {

// A chart patch as the page labels it: its nits in the source and the
// maxRGB it gets on the panel in each rendering, in nits (after clipping),
// and the ΔE ITP of the table's rendering against ideal there.
struct PatchReading {
    ChartPatch patch;
    double sourceNits = 0.0;  // maxRGB of the patch
    double idealNits = 0.0, tableNits = 0.0, bt2390Nits = 0.0, clipNits = 0.0;
    double deltaEItpTable = 0.0;
};

// Pixels above the curve's source peak beyond this share of a picture get a
// warning: its metadata does not describe it.
constexpr double kAboveSourcePeakWarning = 0.01;

// One picture on one panel: the five PNG files beside the page and the record
// as the report shows it (its two charts come from the report).
struct PreviewRow {
    unsigned panelPeak = 0;
    // A frame without a dynamic record: the static path alone, BT.2390 from
    // the layer's peak (`record.sourcePeak`) and clip; no curve, table or map.
    bool staticPath = false;
    ReportRecord record;
    std::string idealFile, tableFile, bt2390File, clipFile, deltaEFile;
    double largestDifference = 0.0;  // over the picture, normalised output
    DeltaEStats tableItp, bt2390Itp;  // ΔE ITP against ideal over the picture
    double shareAboveSourcePeak = 0.0;
    std::vector<PatchReading> patches;  // chart pictures only
};

// One picture (a video frame or the chart with one record) on every panel.
struct PreviewItem {
    std::string name;  // "frame12", "chart-r0": the start of its file names
    std::string heading;
    std::vector<std::pair<std::string, std::string>> facts;
    int width = 0, height = 0;
    std::vector<PreviewRow> rows;  // one per panel
};

struct PreviewPageData {
    std::string title;
    std::vector<std::pair<std::string, std::string>> facts;
    std::vector<std::string> notes;
    std::vector<PreviewItem> items;
};

// index.html: self-contained apart from the PNG files it names beside it
// (inline style and script, nothing fetched): per picture an A/B view of
// any two of its renderings, per panel the pictures (a click shows one at
// full size), the record's charts and, on chart pictures, the patches.
void writePreviewPage(FILE* out, const PreviewPageData& data);

// preview.csv: one row per picture and panel (and per patch on chart
// pictures): picture, panel_nits, record, source_peak_nits,
// largest_deviation, largest_pixel_difference (both in normalised output),
// patch, patch_source_nits, ideal_nits, table_nits, clip_nits, then
// bt2390_nits and deltae_itp_table (per patch), deltae_itp_max,
// deltae_itp_p99 and share_above_1jnd (per picture, table against ideal;
// the share as a fraction).
void writePreviewCsv(FILE* out, const PreviewPageData& data);

}  // namespace tonemill::tool
