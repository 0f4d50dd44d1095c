#pragma once

// What `preview` and `render` share of a film's records: the distinct records
// and each frame's, what the library makes of each on each panel, and the
// per-pixel model's setup for one record on one panel.

#include <cstdint>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tools/host/Simulator.h"
#include "tools/input/MetadataInput.h"
#include "tools/output/Report.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {

// A distinct record with what the library makes of it on each panel.
struct RecordOnPanels {
    _OrvaneHdrDynamicInfo record{};
    std::vector<ReportRecord> perPanel;  // same order as the panels
};

// The distinct records of `input`, numbered by first appearance, and the
// number of each frame's (-1 before the first record). Throws InputError
// naming the frame of a record the host cannot take (more than 14 anchors).
struct DistinctRecords {
    std::vector<RecordOnPanels> records;
    std::vector<int32_t> recordOfFrame;
};
DistinctRecords collectDistinctRecords(const MetadataInput& input);

// Runs the host frame and the analysis of every record for every panel
// (`base`'s panel minimum and layer peak with each panel's peak). False when
// the library gave no writer.
bool analyseOnPanels(std::vector<RecordOnPanels>& records, const std::vector<unsigned>& panels,
                     const HostSettings& base);

// How record `r` is shown on a panel of `panel` nits (the EETF from the
// layer's peak to the panel's peak and minimum).
ToneSetup toneSetupFor(const ReportRecord& r, unsigned panel);

}  // namespace tonemill::tool
