/*
 * Compares the metadata each frame carries with what was measured on the picture, and gives back a
 * set of finding bits per row. The rows are walked scene by scene: a first pass finds the scene's
 * peak, a second judges each frame against its own measurement, that peak and the previous frame's
 * payload. The rest converts findings to their text codes and back.
 */
#include "tools/analysis/MetadataAudit.h"

#include <algorithm>

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

namespace {

// Indexed by the value of Finding, so the order has to follow the enum.
constexpr const char* kCodes[kFindingCount] = {"maxscl-below-picture", "maxscl-far-above-picture",
                                               "change-without-cut", "cut-without-change", "missing"};

// The PQ signal of a light level in 0.1 cd/m2.
double pqOfTenths(uint32_t tenths) { return pqInverseEotf(double(tenths) / 10.0); }

}  // namespace

const char* findingCode(Finding finding) { return kCodes[size_t(finding)]; }

std::optional<Finding> findingOfCode(const std::string& code) {
    for (int f = 0; f < kFindingCount; ++f)
        if (code == kCodes[f]) return Finding(f);
    return std::nullopt;
}

std::string findingCodes(FindingSet findings) {
    std::string text;
    for (int f = 0; f < kFindingCount; ++f)
        if (findings & findingBit(Finding(f))) text += (text.empty() ? "" : ";") + std::string(kCodes[f]);
    return text;
}

std::vector<FindingSet> auditCarriedMetadata(const std::vector<FrameRow>& rows, const std::vector<bool>& sceneStarts) {
    std::vector<FindingSet> findings(rows.size(), 0);
    size_t sceneFirst = 0;
    while (sceneFirst < rows.size()) {
        // `sceneStarts` needs an entry for every row. The entry at sceneFirst itself is not looked
        // at, so row 0 opens a scene whatever its flag.
        size_t sceneEnd = sceneFirst + 1;
        while (sceneEnd < rows.size() && !sceneStarts[sceneEnd]) ++sceneEnd;
        uint32_t scenePeak = 0;  // the brightest maxRGB of the scene: its largest MaxScl
        for (size_t f = sceneFirst; f < sceneEnd; ++f)
            scenePeak = std::max({scenePeak, rows[f].maxScl[0], rows[f].maxScl[1], rows[f].maxScl[2]});
        const double scenePeakPq = pqOfTenths(scenePeak);

        for (size_t f = sceneFirst; f < sceneEnd; ++f) {
            const FrameRow& r = rows[f];
            FindingSet& found = findings[f];
            // A repeated payload is reported as missing and still goes through the comparisons
            // below, as it is in force on this frame; with None there is nothing to compare.
            if (r.carried != CarriedKind::Own) found |= findingBit(Finding::Missing);
            if (r.carried == CarriedKind::None) continue;
            const double carriedPq = pqOfTenths(r.carriedStatistics.largestMaxScl());
            if (pqOfTenths(r.distribution[8]) - carriedPq > kJustNoticeablePq)
                found |= findingBit(Finding::MaxSclBelowPicture);
            if (carriedPq - scenePeakPq > kFarAbovePq) found |= findingBit(Finding::MaxSclFarAbovePicture);
            // A change needs a payload on both sides. The film's first payload after frames
            // without any is therefore neither a change nor an unchanged cut.
            if (f == 0 || rows[f - 1].carried == CarriedKind::None) continue;
            const bool changed = r.carriedPayload != rows[f - 1].carriedPayload;
            if (changed && f != sceneFirst) found |= findingBit(Finding::ChangeWithoutCut);
            if (!changed && f == sceneFirst) found |= findingBit(Finding::CutWithoutChange);
        }
        sceneFirst = sceneEnd;
    }
    return findings;
}

}  // namespace tonemill::tool
