#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/analysis/FrameRows.h"
#include "tools/analysis/MetadataAudit.h"
#include "tools/analysis/Scenes.h"

namespace tonemill::tool {

struct AnalysisSettings {
    double sceneThreshold = kDefaultSceneThreshold;
    bool perFrame = false;  // every frame keeps its own measurement
};

// The reduce step of the analysis: from every frame's row to the scenes, the
// generated metadata and the audit of the carried metadata.
struct FilmAnalysis {
    std::vector<bool> sceneStarts;     // per frame
    std::vector<uint32_t> sceneOfFrame;  // per frame, from 0
    size_t sceneCount = 0;
    // The generated metadata's distinct entries (one per scene, or with
    // perFrame one per frame) and the entry each frame carries.
    std::vector<GeneratedStatistics> entries;
    std::vector<uint32_t> entryOfFrame;
    // Per frame when the film carries HDR10+; empty otherwise.
    std::vector<FindingSet> findings;
    std::array<size_t, kFindingCount> framesWithFinding{};  // per Finding
    bool audited() const { return !findings.empty(); }
};

// `rows` are the film's, frames 0 to N-1 in order, their carried statistics filled.
FilmAnalysis analyseFilm(const std::vector<FrameRow>& rows, const AnalysisSettings& settings, bool carriesHdr10Plus);

}  // namespace tonemill::tool
