#pragma once

#include "base/export.h"

// Adapts the record at `meta` to a panel of `targetMaxLuminance` nits and
// writes the tone curve as `count` points: x in units of 2^-27 of the input
// range, y as output/input ratio (1048575 = 1); the last entry holds the last
// step. `meta` is only read.
TONEMILL_EXPORT void meta2lut_dtm(unsigned int targetMaxLuminance, unsigned int layerMaxLuminance,
                                  void* meta, unsigned int* x, unsigned int* y, unsigned int count);

// The PQ EOTF normalised to the record's peak (at least `luminance` nits) as
// `count` points: x a 10-bit code, y relative luminance (65535 = the peak).
TONEMILL_EXPORT void meta2lut_eotf(unsigned int luminance, void* meta, unsigned int* x,
                                   unsigned int* y, unsigned int count);
