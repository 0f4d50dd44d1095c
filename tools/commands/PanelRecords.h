#pragma once

// What `preview` and `render` share of a film's records: the distinct records
// and each frame's, what the library makes of each on each panel, and the
// per-pixel model's setup for one record on one panel.

#include <cstdint>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tools/host/Simulator.h"
#include "tools/common/StaticMetadata.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/Report.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {

// A film's layer as the panel is told it: each frame's dynamic record, if
// any, and the layer's static peak. Frames without a record (an HDR10 film's,
// or those before an HDR10+ film's first) are shown as the panel shows HDR10,
// through its static path: the BT.2390 EETF from that peak (staticToneSetup).
struct FilmLayer {
    // The records, one entry per frame of the film: its own HDR10+, or
    // those of a metadata file given for it (analyze's measured.json).
    MetadataInput records;
    bool ownRecords = true;
    int64_t frames = 0;             // the film's presented frames
    std::vector<int64_t> framePts;  // their time stamps as the readers list them (VideoDecoder::setFramePts)
    StaticMetadata filmStatic;      // the film's HDR10 static metadata
    StaticPeak peak;                // the layer's static peak
    std::vector<std::string> notes;  // the readers'
};

// Reads `film`'s frames and records (or `metadata`'s, when given, which must
// have as many frames; `format` is that of the records' file), and the
// layer's peak: `layerPeak` when not 0 (the user's --layer-peak), else the
// film's static metadata (staticPeakOf). Throws InputError for a film or a
// metadata file refused, or frame counts that differ; a cut input comes back
// with its cutReason set.
FilmLayer readFilmLayer(const std::string& film, const std::string& metadata, unsigned layerPeak, int64_t maxPixels,
                        InputFormat format = InputFormat::Auto);

// The peak a layer is told: `layerPeak` when not 0, else `film`'s.
StaticPeak layerPeakOf(unsigned layerPeak, const StaticMetadata& film);

// The peak a layer shown with `input`'s records is told: `layerPeak` when not
// 0, else, when `input` is a video, its static metadata (none is known of a
// stream no decoder takes, such as synth's placeholder slices), else 1000.
StaticPeak layerPeakOfInput(unsigned layerPeak, const MetadataInput& input,
                            int64_t maxPixels = VideoDecoder::kDefaultMaxPixels);

// "1500 cd/m2 (the film's MaxCLL)": the static path's peak for a summary.
std::string describeLayerPeak(const StaticPeak& peak);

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

// Whether a record's curve can be shown: its source peak (the curve's input
// 1, getSourceMaxLuminance) is above 0. The metadata of a black frame may be
// all zero: such a frame is shown through the static path, as one without a
// record.
bool hasSourcePeak(const RecordOnPanels& record);

// How record `r` is shown on a panel of `panel` nits (the EETF from the
// layer's peak to the panel's peak and minimum).
ToneSetup toneSetupFor(const ReportRecord& r, unsigned panel);

}  // namespace tonemill::tool
