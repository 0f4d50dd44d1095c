#pragma once

#include <cstdint>

#include "hdr10plus/LuminanceParameters.h"
#include "hdr10plus/OrvaneHdrDynamicInfo.h"

namespace tonemill {

// The statistics of a record: 0.1-nit values divided by 10 in double; a count
// above the 15 array slots is read as 15.
LuminanceParameters luminanceParametersFrom(const _OrvaneHdrDynamicInfo& record);

// Number of distribution entries the arrays actually hold.
constexpr uint32_t kMaxPercentileEntries = 15;

}  // namespace tonemill
