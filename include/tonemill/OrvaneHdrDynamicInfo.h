#pragma once

#include <cstddef>
#include <cstdint>

// The per-frame HDR10+ dynamic metadata record shared with the host: 312
// bytes, native byte order, 4-byte alignment. Luminance statistics are in
// units of 0.1 nit, knee point components are 12-bit fractions (/4095) and
// Bezier anchors 10-bit fractions (/1023).
struct _OrvaneHdrDynamicInfo {
    uint8_t reserved_0[180];
    uint32_t targeted_system_display_maximum_luminance;  // whole nits
    uint32_t maxscl[3];                                  // 0.1 nit
    uint8_t num_maxrgb_percentiles;
    uint8_t maxrgb_percentages[15];
    uint32_t maxrgb_percentiles[15];  // 0.1 nit
    uint16_t tone_mapping_flag;
    uint16_t knee_point_x;
    uint16_t knee_point_y;
    uint16_t num_bezier_curve_anchors;
    uint16_t bezier_curve_anchors[15];
    uint8_t reserved_310[2];
};

static_assert(offsetof(_OrvaneHdrDynamicInfo, reserved_0) == 0);
static_assert(offsetof(_OrvaneHdrDynamicInfo, targeted_system_display_maximum_luminance) == 180);
static_assert(offsetof(_OrvaneHdrDynamicInfo, maxscl) == 184);
static_assert(offsetof(_OrvaneHdrDynamicInfo, num_maxrgb_percentiles) == 196);
static_assert(offsetof(_OrvaneHdrDynamicInfo, maxrgb_percentages) == 197);
static_assert(offsetof(_OrvaneHdrDynamicInfo, maxrgb_percentiles) == 212);
static_assert(offsetof(_OrvaneHdrDynamicInfo, tone_mapping_flag) == 272);
static_assert(offsetof(_OrvaneHdrDynamicInfo, knee_point_x) == 274);
static_assert(offsetof(_OrvaneHdrDynamicInfo, knee_point_y) == 276);
static_assert(offsetof(_OrvaneHdrDynamicInfo, num_bezier_curve_anchors) == 278);
static_assert(offsetof(_OrvaneHdrDynamicInfo, bezier_curve_anchors) == 280);
static_assert(offsetof(_OrvaneHdrDynamicInfo, reserved_310) == 310);
static_assert(sizeof(_OrvaneHdrDynamicInfo) == 312);
static_assert(alignof(_OrvaneHdrDynamicInfo) == 4);
