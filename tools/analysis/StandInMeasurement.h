#pragma once

#include "tools/analysis/FrameMeasurement.h"
#include "tools/common/Picture.h"

namespace tonemill::tool {

// A plain measurement of a picture, kept until the real engine lands.
FrameMeasurement measureFrame(const PqPicture& picture);

}  // namespace tonemill::tool
