#include "hdr10plus/RecordAdaptation.h"

#include <algorithm>
#include <cstdint>

#include "base/numeric.h"
#include "base/units.h"
#include "hdr10plus/RecordConversion.h"
#include "tonemill/BasisOOTF.h"
#include "tonemill/CurveParameters.h"
#include "tonemill/GuidedOOTF.h"
#include "tonemill/LuminanceParameters.h"

namespace {

constexpr const char* kName = "meta2meta";

}  // namespace

namespace tonemill {

void adaptToneCurve(unsigned int panelPeak, _OrvaneHdrDynamicInfo& meta) {
    LuminanceParameters lum = luminanceParametersFrom(meta);
    const float sourcePeak = getSourceMaxLuminance(lum);
    CurveParameters out{};

    if (meta.tone_mapping_flag != 1) {
        BasisOOTF(lum, static_cast<float>(panelPeak), sourcePeak, out);
        meta.tone_mapping_flag = 1;
    } else {
        // A record announcing more than 14 anchors is adapted with its first
        // 14 (order 15) and written back with a count of 14.
        CurveParameters in = curveParametersFrom(meta);
        GuidedOOTF(lum, in, sourcePeak, meta.targeted_system_display_maximum_luminance, panelPeak, out);
    }

    // Back into the record's 12-bit (knee) and 10-bit (anchor) scales:
    // truncated and kept to 16 bits, not clamped, so an anchor above 1 is
    // stored above 1023.
    const uint32_t outAnchors = std::min<uint32_t>(out.order - 1u, kMaxAnchors);
    meta.num_bezier_curve_anchors = static_cast<uint16_t>(out.order - 1u);
    meta.knee_point_x = toUint16Bits(out.knee_point_x * kKneeScale);
    meta.knee_point_y = toUint16Bits(out.knee_point_y * kKneeScale);
    for (uint32_t i = 0; i < outAnchors; ++i) {
        meta.bezier_curve_anchors[i] = toUint16Bits(out.bezier_curve_anchors[i] * kAnchorScale);
    }
}

void adaptRecord(unsigned int panelPeak, _OrvaneHdrDynamicInfo& meta, TraceBuffer& trace) {
    trace.print<"%s(%d)meta knee_pointx : %hu\n">(kName, 387, static_cast<unsigned short>(meta.knee_point_x));
    trace.print<"%s(%d)meta knee_pointy : %hu\n">(kName, 388, static_cast<unsigned short>(meta.knee_point_y));
    trace.print<"%s(%d)meta tone_mapping_flag : %d\n">(kName, 389, static_cast<int>(meta.tone_mapping_flag));

    adaptToneCurve(panelPeak, meta);

    trace.print<"%s(%d)after meta knee_pointx : %hu\n">(kName, 420, static_cast<unsigned short>(meta.knee_point_x));
    trace.print<"%s(%d)after meta knee_pointy : %hu\n">(kName, 421, static_cast<unsigned short>(meta.knee_point_y));
    // All 15 slots, whatever the order.
    constexpr size_t kSlots = sizeof meta.bezier_curve_anchors / sizeof meta.bezier_curve_anchors[0];
    unsigned int anchors[kSlots];
    for (size_t slot = 0; slot < kSlots; ++slot) anchors[slot] = meta.bezier_curve_anchors[slot];
    trace.printRows<"%s(%d)order : %d after meta bezier_curve_anchors[%d]: %hu\n">(
        anchors, kSlots, kName, 425, static_cast<int>(meta.num_bezier_curve_anchors));
}

}  // namespace tonemill
