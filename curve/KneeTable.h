#pragma once

#include <cstdint>

#include "curve/curveData.h"

namespace tonemill {

struct KneePointStorage;
class PreparedOETFCurveData;

// Reduces `curve` to max(count, 2) points and writes them to x and y: the
// two end points always, and count - 2 chosen between them. The last entry
// holds the step from the previous point to the end point, modulo 2^32.
// With `storage` the extractor's arrays are the storage's (see KneePointStorage).
void writeKneeTable(curveData& curve, unsigned int* x, unsigned int* y, unsigned int count,
                    KneePointStorage* storage = nullptr);
// The same for the prepared tone curve, whose evaluations the reduction may
// run side by side.
void writeKneeTable(PreparedOETFCurveData& curve, unsigned int* x, unsigned int* y,
                    unsigned int count, KneePointStorage* storage = nullptr);

}  // namespace tonemill
