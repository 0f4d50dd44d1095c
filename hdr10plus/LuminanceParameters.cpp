#include "hdr10plus/LuminanceParameters.h"

// STUB: replaced by the real implementation.
float getSourceMaxLuminance(LuminanceParameters&) { return 0.0f; }
void getPercentile_50_99(LuminanceParameters&, float& p50, float& p99) { p50 = p99 = -1.0f; }
float rampWeight(float y0, float, float, float, float) { return y0; }
namespace tonemill {
LuminanceParameters luminanceParametersFrom(const _OrvaneHdrDynamicInfo&) { return {}; }
}
