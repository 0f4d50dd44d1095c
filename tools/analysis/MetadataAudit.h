#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/analysis/FrameRows.h"

namespace tonemill::tool {

// What the audit of a film's carried HDR10+ metadata can find on a frame.
// Light levels are compared as PQ signals (0 to 1): for greys, ΔE ITP is 720
// times the PQ difference, so one just-noticeable difference (ΔE ITP 1) is a
// PQ step of 1/720 (1.42 10-bit code steps).
enum class Finding : uint8_t {
    // The picture's 99.98th maxRGB percentile (slot 99) is brighter than the
    // carried largest MaxScl by more than kJustNoticeablePq: the curve clips it.
    MaxSclBelowPicture,
    // The carried largest MaxScl is above the brightest maxRGB of the frame's
    // detected scene by more than kFarAbovePq: the curve dims the frame for nothing.
    MaxSclFarAbovePicture,
    // The carried payload differs from the previous frame's inside one detected scene.
    ChangeWithoutCut,
    // A detected cut where the carried payload stays the previous frame's.
    CutWithoutChange,
    // The frame has no payload of its own (it repeats the last one, or has none).
    Missing,
};
constexpr int kFindingCount = 5;

constexpr double kJustNoticeablePq = 1.0 / 720.0;
constexpr double kFarAbovePq = 0.1;  // 72 ΔE ITP on greys, about 102 10-bit code steps

// "maxscl-below-picture", ...: the codes of the command line and the outputs.
const char* findingCode(Finding finding);
std::optional<Finding> findingOfCode(const std::string& code);

// A set of findings, one bit per Finding.
using FindingSet = uint8_t;
constexpr FindingSet findingBit(Finding f) { return FindingSet(1u << unsigned(f)); }
// "maxscl-below-picture;missing": the codes in the enum's order, ';' between.
std::string findingCodes(FindingSet findings);

// Per row, what the audit finds, from the rows (whose carriedStatistics are
// filled) and the scenes detected (findSceneStarts).
std::vector<FindingSet> auditCarriedMetadata(const std::vector<FrameRow>& rows, const std::vector<bool>& sceneStarts);

}  // namespace tonemill::tool
