#pragma once

#include <cstdio>
#include <vector>

#include "tools/analysis/FilmAnalysis.h"
#include "tools/analysis/FrameRows.h"
#include "tools/output/AnalysisOutput.h"

namespace tonemill::tool {

// report.html of `analyze`, self-contained (inline SVG and CSS): the facts, a
// timeline of the measured, carried and generated peak and average per frame
// with the scenes marked, the findings with their frames, and the generated
// metadata's scenes.
void writeAnalysisReport(FILE* out, const AnalysisSetup& setup, const std::vector<FrameRow>& rows,
                         const FilmAnalysis& analysis);

}  // namespace tonemill::tool
