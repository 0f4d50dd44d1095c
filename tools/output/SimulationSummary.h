#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/SimulationPlan.h"
#include "tools/common/SimulationRun.h"
#include "tools/output/Report.h"
#include "tools/output/SimulationAnalysis.h"

namespace tonemill::tool {

// A simulation's setup as the summary and the report tell it.
struct SimulationSetup {
    std::string input;   // the path as given
    std::string format;  // the input format's name
    std::vector<std::string> inputNotes;
    std::string panel;   // "500 nits peak, 0 nits minimum"
    std::string target;  // the target dataspace's label
    std::string layers;  // "0: HDR10+ <dataspace>, 1000 nits; 1: ..."
    std::string preset;  // empty without a preset
    std::string out;     // the output folder as given
    unsigned jobs = 1;
    size_t reportRecords = 100;  // records drawn with curves in the report
};

// Wall times of the steps, in seconds.
struct SimulationTimes {
    double read = 0.0;
    double hostFrames = 0.0;
    double curves = 0.0;
    double write = 0.0;
    double total = 0.0;
};

// The report's content: the facts at the top, the notes (the input's, then the
// library's log messages with counts), the records and the timeline.
ReportData simulationReport(const SimulationSetup& setup, const SimulationPlan& plan, const SimulationRun& run,
                            const SimulationAnalysis& analysis);

// The summary printed when a simulation is done.
void printSimulationSummary(FILE* out, const SimulationSetup& setup, const SimulationPlan& plan,
                            const SimulationRun& run, const SimulationAnalysis& analysis,
                            const SimulationTimes& times);

}  // namespace tonemill::tool
