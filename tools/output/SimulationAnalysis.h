#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/common/SimulationPlan.h"
#include "tools/common/SimulationRun.h"
#include "tools/output/Report.h"

namespace tonemill::tool {

// What a simulation shows, frame by frame and record by record.
struct SimulationAnalysis {
    // Per distinct record: the frames and runs that show it, its table and
    // how far that strays from the adapted curve.
    std::vector<ReportRecord> records;
    size_t scenes = 0;
    size_t framesWithoutBlock = 0;
    double largestDeviation = 0.0;  // of full output
    int32_t largestDeviationRecord = -1;  // -1: no record
    double largestDeviationItp = 0.0;  // on greys, ΔE ITP
    int32_t largestDeviationItpRecord = -1;
};

SimulationAnalysis analyseSimulation(const SimulationPlan& plan, const SimulationRun& run, const PanelRange& panel);

// A record's table against its adapted curve on `panel`: the deviation in
// normalised output and, with the outputs as greys on the panel (clipped to
// its peak), in ΔE ITP. Sets record.panel, .deviation and .deviationItp.
void measureTable(ReportRecord& record, const PanelRange& panel);

}  // namespace tonemill::tool
