#include "hdr10plus/GuidedOOTF.h"

// STUB: replaced by the real implementation.
void GuidedOOTF(LuminanceParameters&, CurveParameters&, float, unsigned int, unsigned int, CurveParameters&) {}
