#include "curve/curveData.h"

// STUB: replaced by the real implementation.
int OETFCurveData::getY(int) { return 0; }
int EOTFCurveData::getY(int) { return 0; }
