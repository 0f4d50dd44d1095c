#include "hdr10plus/BasisOOTF.h"

// STUB: replaced by the real implementation.
float calcP1(float, float, float, float, float, float, float, float, float, float, float, float,
             float, float, float, float*) { return 0.0f; }
void BasisOOTF(LuminanceParameters&, float, float, CurveParameters&) {}
