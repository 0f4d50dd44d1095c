#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tools/common/SimulationRun.h"

namespace tonemill::tool {

// A layer without HDR10+ metadata declared next to the HDR10+ layer; it takes
// the preset path of the writer.
struct StaticLayer {
    int dataspace;
    unsigned int peak;  // nits
};

// What the simulated host tells the writer besides the records.
struct HostSettings {
    unsigned int panelPeak = 500;  // nits
    unsigned int panelMin = 0;
    int targetDataspace = 0;
    int hdrDataspace = 0;          // of the HDR10+ layer (index 0)
    unsigned int layerPeak = 1000;  // static peak of the HDR10+ layer, nits
    std::vector<StaticLayer> staticLayers;  // indices 1, 2, ...
    unsigned int jobs = 1;
};

// Runs the plan's host frames with the library's standard output aimed at
// the descriptor `libraryOutput`, then analyses every distinct record (its
// traces discarded), on `settings.jobs` threads each, with progress bars on
// standard error when `showProgress`. Throws std::runtime_error when the
// library gives no writer.
SimulationRun runSimulation(const SimulationPlan& plan, const HostSettings& settings, int libraryOutput,
                            bool showProgress);

// Runs a host frame per record: declares the record as layer 0's HDR10+
// metadata (plus the static layers), calls getParams() and keeps the block.
// `records` are split into `jobs` consecutive runs, each on its own thread
// with its own writer, so a run sees its records in order as one host would.
// Library traces go wherever descriptor 1 points. `done` counts finished
// records for a progress display; `whileWaiting` is called on this thread
// about ten times a second. Returns false when a writer could not be created.
bool runHostFrames(const std::vector<const _OrvaneHdrDynamicInfo*>& records, const HostSettings& settings,
                   std::vector<HostFrameResult>& results, std::atomic<size_t>& done,
                   const std::function<void()>& whileWaiting);

// The host frame of a film without HDR10+ (HDR10): layer 0 declared with
// its dataspace and static peak alone, as a host declares such a layer (the
// writer's static path, whose tables come from the preset store), the
// static layers beside it; what getParams() returns, with the library's
// traces wherever descriptor 1 points. False when no writer was created.
bool runStaticHostFrame(const HostSettings& settings, HostFrameResult& result);

// Adapts each record with the exported meta2meta on a private copy, takes its
// source peak with getSourceMaxLuminance, and takes its table from the block
// of `hostResults` (one per record) or, where that frame got no block, from
// meta2lut_dtm.
void analyseRecords(const std::vector<const _OrvaneHdrDynamicInfo*>& records,
                    const std::vector<const HostFrameResult*>& hostResults, const HostSettings& settings,
                    std::vector<RecordAnalysis>& results, std::atomic<size_t>& done,
                    const std::function<void()>& whileWaiting);

}  // namespace tonemill::tool
