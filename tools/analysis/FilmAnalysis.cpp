/*
 * Reduces per-frame rows to scenes, metadata entries and audit counts. Scene starts come first,
 * because the scene numbers, the per-scene entries and the audit all depend on them.
 */
#include "tools/analysis/FilmAnalysis.h"

namespace tonemill::tool {

FilmAnalysis analyseFilm(const std::vector<FrameRow>& rows, const AnalysisSettings& settings, bool carriesHdr10Plus) {
    FilmAnalysis a;
    a.sceneStarts = findSceneStarts(rows, settings.sceneThreshold);
    a.sceneOfFrame.resize(rows.size());
    a.entryOfFrame.resize(rows.size());
    for (size_t f = 0; f < rows.size(); ++f) {
        if (a.sceneStarts[f]) ++a.sceneCount;
        // Needs frame 0 marked as a start, or the subtraction would wrap. Starts at frames 0 and 3
        // of five give 0, 0, 0, 1, 1.
        a.sceneOfFrame[f] = uint32_t(a.sceneCount - 1);
    }
    if (settings.perFrame) {
        a.entries.reserve(rows.size());
        for (size_t f = 0; f < rows.size(); ++f) {
            a.entries.push_back(frameStatistics(rows[f]));
            a.entryOfFrame[f] = uint32_t(f);
        }
    } else {
        size_t first = 0;
        while (first < rows.size()) {
            // Starting one past `first` gives each scene at least one frame, so the loop advances.
            size_t end = first + 1;
            while (end < rows.size() && !a.sceneStarts[end]) ++end;
            a.entries.push_back(aggregateScene(&rows[first], end - first));
            for (size_t f = first; f < end; ++f) a.entryOfFrame[f] = uint32_t(a.entries.size() - 1);
            first = end;
        }
    }
    if (carriesHdr10Plus) {
        a.findings = auditCarriedMetadata(rows, a.sceneStarts);
        // A frame with several findings counts once under each.
        for (FindingSet set : a.findings)
            for (int k = 0; k < kFindingCount; ++k)
                if (set & findingBit(Finding(k))) ++a.framesWithFinding[size_t(k)];
    }
    return a;
}

}  // namespace tonemill::tool
