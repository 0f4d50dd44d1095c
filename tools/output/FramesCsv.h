#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>

#include "tools/common/SimulationPlan.h"
#include "tools/common/SimulationRun.h"

namespace tonemill::tool {

// frames.csv: a header line, then a row per simulated frame: its number,
// scene, record and block status, the record as handed over and as adapted,
// and the 33-point table of its block (of meta2lut_dtm without a block).
// `rowsDone` follows the rows written, for a progress display.
void writeFramesCsv(FILE* out, const SimulationPlan& plan, const SimulationRun& run, std::atomic<size_t>& rowsDone);

}  // namespace tonemill::tool
