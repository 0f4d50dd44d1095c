#pragma once

#include <cstdint>

// The system's units and fixed sizes, named once: the record's scales
// (used in hdr10plus/), the in-memory curve's anchor count (hdr10plus/,
// curve/), the tone curve's range and ratio (curve/) and the table size
// (writer/); the tests, benchmarks and fuzz targets use them too. Each could
// live in the lowest subsystem that uses it (curve/ builds on hdr10plus/,
// writer/ on both); they are kept together in base/, which every folder
// includes anyway, so that the units are read in one place and belong to no
// subsystem.
//
// The public structs (CurveParameters, hdrCoef) spell their array sizes out
// so that an installed header needs nothing else; they equal the values here.

namespace tonemill {

// HDR10+ record fields.
constexpr double kKneeScale = 4095.0;    // knee point components: 12-bit fractions, 4095 = 1
constexpr double kAnchorScale = 1023.0;  // Bezier anchors: 10-bit fractions, 1023 = 1
// Inner anchors the in-memory curve holds (order 15 at most); the record has
// 15 slots, a count above 14 is read and written back as 14.
constexpr uint16_t kMaxAnchors = 14;
// Entries of the maxRGB distribution the arrays hold.
constexpr uint32_t kMaxPercentileEntries = 15;

// The tone curve and its register table.
constexpr int32_t kToneCurveRange = 134217728;  // 2^27: input full scale of the tone curve
constexpr int32_t kRatioOne = 1048575;          // output/input ratio 1 (20 bits)
constexpr unsigned kTonePoints = 33;            // knee points of the tone-mapping table

}  // namespace tonemill
