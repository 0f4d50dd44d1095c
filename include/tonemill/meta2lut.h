#pragma once

#include "tonemill/export.h"

// Both functions write max(count, 2) entries to x and to y: the two end
// points are always written, so with a count of 0 or 1 the arrays must still
// hold 2 entries each.

// Adapts the record at `meta` to a panel of `targetMaxLuminance` nits and
// writes the tone curve as max(count, 2) points: x in units of 2^-27 of the
// input range, y as output/input ratio (1048575 = 1); the last entry holds the
// last step. `meta` is only read.
TONEMILL_EXPORT void meta2lut_dtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance,
                                  void* meta, unsigned int* x, unsigned int* y, unsigned int count);

// The PQ EOTF normalised to the record's peak (at least `luminance` nits) as
// max(count, 2) points: x a 10-bit code, y relative luminance (65535 = the
// peak).
TONEMILL_EXPORT void meta2lut_eotf(unsigned int luminance, void* meta, unsigned int* x,
                                   unsigned int* y, unsigned int count);
