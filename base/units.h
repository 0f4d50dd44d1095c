#pragma once

#include <cstdint>

// The fixed scales shared by the record reader (hdr10plus/), the tone curve
// (curve/) and the register tables (writer/). They live in base/ because
// those three folders all build on it and on nothing else in common.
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
