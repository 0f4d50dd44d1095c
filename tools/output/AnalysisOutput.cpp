#include "tools/output/AnalysisOutput.h"

#include <algorithm>
#include <string>

#include "tools/common/FileHandle.h"
#include "tools/output/AnalysisReport.h"
#include "tools/output/OutputFolder.h"

namespace tonemill::tool {

namespace {

// Each value brings its own leading comma, so `line` must already hold a field. The order (MaxScl,
// average, distribution) has to match statisticsColumns, or values land under the wrong headings.
void appendStatistics(std::string& line, const std::array<uint32_t, 3>& maxScl, uint32_t average,
                      const std::array<uint32_t, 9>& distribution) {
    for (uint32_t v : maxScl) line += "," + std::to_string(v);
    line += "," + std::to_string(average);
    for (uint32_t v : distribution) line += "," + std::to_string(v);
}

// The prefix goes after the comma: "carried_" gives ",carried_maxscl_r", and so on.
std::string statisticsColumns(const std::string& prefix) {
    std::string names;
    for (const char* n : {"maxscl_r", "maxscl_g", "maxscl_b", "average_maxrgb"}) names += "," + prefix + n;
    for (uint8_t p : FrameMeasurement::kDistributionIndex) names += "," + prefix + "dist_" + std::to_string(p);
    return names;
}

// Integer arithmetic keeps the stored tenth exact: 1234 becomes "123.4" and 7 becomes "0.7".
std::string tenthsAsNits(uint32_t tenths) {
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

// Frames 0, 1 and 4 give "0-1, 4"; with maxRuns 1 they give "0-1, ... (2 runs)". Without a
// matching frame the text is empty.
std::string frameRuns(size_t frames, const std::function<bool(size_t)>& has, size_t maxRuns) {
    std::string text;
    size_t runs = 0;
    for (size_t f = 0; f < frames; ++f) {
        if (!has(f)) continue;
        size_t end = f;
        while (end + 1 < frames && has(end + 1)) ++end;
        if (runs < maxRuns)
            text += (runs ? ", " : "") + (end == f ? std::to_string(f) : std::to_string(f) + "-" + std::to_string(end));
        // Runs past the limit are still counted, for the total at the end.
        ++runs;
        f = end;
    }
    if (runs > maxRuns) text += ", ... (" + std::to_string(runs) + " runs)";
    return text;
}

void writeAnalysisCsv(FILE* out, const std::vector<FrameRow>& rows, const FilmAnalysis& analysis) {
    const bool carried = analysis.audited();
    std::string text = "frame,scene,cut_distance,shape_distance" + statisticsColumns("");
    if (carried) text += statisticsColumns("carried_") + ",findings";
    text += "\n";
    for (size_t f = 0; f < rows.size(); ++f) {
        const FrameRow& r = rows[f];
        char distance[64];
        snprintf(distance, sizeof distance, "%.6f,%.6f", cutDistance(r), shapeDistance(r));
        text += std::to_string(r.frame) + "," + std::to_string(analysis.sceneOfFrame[f]) + "," + distance;
        appendStatistics(text, r.maxScl, r.averageMaxRgb, r.distribution);
        if (carried) {
            const CarriedStatistics& c = r.carriedStatistics;
            if (r.carried == CarriedKind::None) {
                text += std::string(4 + FrameMeasurement::kDistributionIndex.size(), ',');
            } else {
                for (uint32_t v : c.maxScl) text += "," + std::to_string(v);
                text += "," + std::to_string(c.averageMaxRgb);
                for (uint8_t p : FrameMeasurement::kDistributionIndex) {
                    const int64_t v = c.distributionValue(p);
                    text += v < 0 ? std::string(",") : "," + std::to_string(v);
                }
            }
            text += "," + findingCodes(analysis.findings[f]);
        }
        text += "\n";
        if (text.size() > (1 << 16)) {
            fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    fwrite(text.data(), 1, text.size(), out);
}

void writeAnalysisOutputs(const std::filesystem::path& path, const AnalysisSetup& setup,
                          const std::vector<FrameRow>& rows, const FilmAnalysis& analysis,
                          const std::function<void(FILE*)>& writeMeasuredJson) {
    // An exception from one of the writes leaves this function before commit().
    OutputFolder folder(path, "analyze");
    writeFile(folder.file("measured.json"), writeMeasuredJson);
    writeFile(folder.file("analysis.csv"), [&](FILE* csv) { writeAnalysisCsv(csv, rows, analysis); });
    writeFile(folder.file("report.html"), [&](FILE* html) { writeAnalysisReport(html, setup, rows, analysis); });
    folder.commit();
}

void printAnalysisSummary(FILE* out, const AnalysisSetup& setup, const std::vector<FrameRow>& rows,
                          const FilmAnalysis& analysis) {
    uint32_t peak = 0;
    uint64_t averageSum = 0;
    for (const FrameRow& r : rows) {
        peak = std::max({peak, r.maxScl[0], r.maxScl[1], r.maxScl[2]});
        averageSum += r.averageMaxRgb;
    }
    const uint32_t average = rows.empty() ? 0 : uint32_t((averageSum + rows.size() / 2) / rows.size());
    fprintf(out, "%s: %s\n", setup.film.c_str(), setup.video.c_str());
    fprintf(out, "frames: %zu, scenes: %zu (cuts: a change above %g that stands out of its shot)\n", rows.size(),
            analysis.sceneCount, setup.sceneThreshold);
    fprintf(out, "measured: brightest maxRGB %s cd/m2, mean of the frames' average maxRGB %s cd/m2\n",
            tenthsAsNits(peak).c_str(), tenthsAsNits(average).c_str());
    fprintf(out, "generated: %zu %s (%s)%s\n", analysis.entries.size(), analysis.entries.size() == 1 ? "entry" : "entries",
            setup.perFrame ? "one per frame" : "one per scene",
            setup.targetDisplay ? (", curves for a " + std::to_string(setup.targetDisplay) + "-nit display").c_str()
                                : "");
    if (!analysis.audited()) {
        fprintf(out, "carried HDR10+: none\n");
        return;
    }
    size_t any = 0;
    for (FindingSet s : analysis.findings) any += s != 0;
    fprintf(out, "carried HDR10+: findings on %zu of %zu frames\n", any, rows.size());
    for (int k = 0; k < kFindingCount; ++k) {
        const size_t count = analysis.framesWithFinding[size_t(k)];
        if (count == 0) continue;
        const FindingSet bit = findingBit(Finding(k));
        fprintf(out, "  %s: %zu frames: %s\n", findingCode(Finding(k)), count,
                frameRuns(rows.size(), [&](size_t f) { return (analysis.findings[f] & bit) != 0; }, 8).c_str());
    }
}

}  // namespace tonemill::tool
