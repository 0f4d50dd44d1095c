#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/analysis/FilmAnalysis.h"
#include "tools/analysis/FrameRows.h"

namespace tonemill::tool {

// What `analyze` was asked and what the film is, for the report and the summary.
struct AnalysisSetup {
    std::string film;    // the film's path as given
    std::string video;   // "hevc (hevc) in matroska, 3840x2160 yuv420p10le"
    bool carriesHdr10Plus = false;
    double sceneThreshold = 0;
    bool perFrame = false;
    unsigned targetDisplay = 0;  // nits; 0: no curve (profile A)
    // With a target display: per entry of the analysis, its curve as text.
    std::vector<std::string> entryCurves;
};

// analysis.csv: one row per frame, the frame's own measurement, and with
// carried metadata its statistics and the findings.
void writeAnalysisCsv(FILE* out, const std::vector<FrameRow>& rows, const FilmAnalysis& analysis);

// The output folder: measured.json (written by `writeMeasuredJson`),
// analysis.csv and report.html, complete or not at all. Throws
// std::runtime_error when it cannot be written.
void writeAnalysisOutputs(const std::filesystem::path& folder, const AnalysisSetup& setup,
                          const std::vector<FrameRow>& rows, const FilmAnalysis& analysis,
                          const std::function<void(FILE*)>& writeMeasuredJson);

// The summary on the terminal: frames, scenes, the light levels, findings.
void printAnalysisSummary(FILE* out, const AnalysisSetup& setup, const std::vector<FrameRow>& rows,
                          const FilmAnalysis& analysis);

// "3-7, 12, 20-21": frames where `has(frame)`, as runs; at most `maxRuns`
// runs, then ", ... (N runs)".
std::string frameRuns(size_t frames, const std::function<bool(size_t)>& has, size_t maxRuns);

}  // namespace tonemill::tool
