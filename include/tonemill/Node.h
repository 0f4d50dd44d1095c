#pragma once

#include <cstdint>

#include "tonemill/export.h"

// A segment of the curve between two inputs, with the curve at its middle and
// how far the chord misses it there. All arithmetic wraps in 32 bits.
struct Node {
    int32_t startX, startY, endX, endY, midX, midY, error;
};

// Orders nodes by their middle input.
TONEMILL_EXPORT bool compare(const Node& a, const Node& b);
