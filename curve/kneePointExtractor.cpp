#include "curve/kneePointExtractor.h"

// STUB: replaced by the real implementation.
bool compare(const Node& a, const Node& b) { return a.midX < b.midX; }
kneePointExtractor::kneePointExtractor(curveData& curve) : mCurve(curve) {}
void kneePointExtractor::select_from_candidate(int) {}
