#pragma once

#include <cstdint>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::tool {

// A curve in the payload's integers: knee point /4095, anchors /1023.
struct BasisCurve {
    uint16_t kneePointX = 0;
    uint16_t kneePointY = 0;
    std::vector<uint16_t> anchors;
};

// The curve the library's exported BasisOOTF makes for a display of
// `targetNits` from the statistics of `record` (its MaxScl and distribution;
// the source peak from getSourceMaxLuminance), converted to the payload's
// scales as the library writes its own records (truncated), within the
// fields' 12 and 10 bits.
BasisCurve basisCurveFor(const _OrvaneHdrDynamicInfo& record, unsigned targetNits);

}  // namespace tonemill::tool
