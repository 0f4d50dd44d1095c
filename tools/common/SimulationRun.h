#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "tools/common/SimulationPlan.h"
#include "tonemill/hdrCoef.h"

namespace tonemill::tool {

// What getParams() returned for one simulated frame.
struct HostFrameResult {
    hdrCoef block{};  // a copy of the writer's block; all zero when getParams() returned null
    bool blockReturned = false;
};

// What the library makes of one distinct record, apart from the host frame.
struct RecordAnalysis {
    _OrvaneHdrDynamicInfo adapted{};  // the record after meta2meta for the panel
    float sourcePeak = 0.0f;          // getSourceMaxLuminance, nits
    uint32_t tableX[33] = {};         // tm_x of the record's block, or of meta2lut_dtm without one
    uint32_t tableY[33] = {};
    bool tableFromBlock = false;
};

// What the library returned for a simulation plan.
struct SimulationRun {
    std::vector<HostFrameResult> hostFrames;  // one per host frame of the plan
    std::vector<RecordAnalysis> records;      // one per distinct record
    // The library's log messages while it ran ("E tag: text"), with counts.
    std::map<std::string, size_t> logMessages;
    double hostFrameSeconds = 0.0;  // wall time of the host frames
    double recordSeconds = 0.0;     // and of the records' analysis
    // The errno of a write of the library's output (the traces) that failed, or 0.
    int libraryOutputError = 0;

    const HostFrameResult& hostFrameOf(const SimulationPlan& plan, size_t frame) const {
        return hostFrames[plan.hostFrameOf(frame)];
    }
};

}  // namespace tonemill::tool
