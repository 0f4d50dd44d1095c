#pragma once

#include <string>
#include <vector>

#include "tools/common/SimulationPlan.h"
#include "tools/common/SimulationRun.h"
#include "tools/output/SimulationAnalysis.h"
#include "tools/output/SimulationSummary.h"

namespace tonemill::tool {

// Writes blocks.bin, frames.csv and report.html side by side into the output
// folder `setup.out`, which appears only when all three are complete; a
// progress bar on standard error when `showProgress`. Throws
// std::runtime_error naming the file that could not be written.
void writeSimulationOutputs(const SimulationSetup& setup, const SimulationPlan& plan, const SimulationRun& run,
                            const SimulationAnalysis& analysis, bool showProgress);

}  // namespace tonemill::tool
