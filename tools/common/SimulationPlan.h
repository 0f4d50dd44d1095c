#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::tool {

// What a simulation is to run: the frames of the input that are shown with
// metadata, the distinct host records they show, and the host frames that
// go through a writer.
struct SimulationPlan {
    // Distinct 312-byte records, numbered by first appearance.
    std::vector<_OrvaneHdrDynamicInfo> records;
    // The simulated frames, every picture from the first one with metadata
    // on: its number in the input and its record.
    std::vector<int64_t> frameNumbers;
    std::vector<int32_t> frameRecord;
    // Pictures before the first metadata, which are not simulated.
    size_t framesWithoutMetadata = 0;
    // A host frame per simulated frame; otherwise one per distinct record,
    // whose block every frame showing the record takes.
    bool hostFramePerFrame = false;

    size_t frameCount() const { return frameNumbers.size(); }
    size_t hostFrameCount() const { return hostFramePerFrame ? frameCount() : records.size(); }
    // The host frame whose block frame `i` shows.
    size_t hostFrameOf(size_t i) const { return hostFramePerFrame ? i : size_t(frameRecord[i]); }
    // Whether frame `i` begins a scene: a run of consecutive frames showing
    // the same record.
    bool startsScene(size_t i) const {
        return i == 0 || frameRecord[i] != frameRecord[i - 1] || frameNumbers[i] != frameNumbers[i - 1] + 1;
    }
};

}  // namespace tonemill::tool
