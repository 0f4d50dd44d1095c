#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::tool {

// The fields of one HDR10+ (ST 2094-40, application 4) metadata payload, as
// integers straight from the bitstream: luminances in whole nits or in units of
// 0.1 nit as the syntax has them, knee points as 12-bit and anchors as 10-bit
// fractions.

// The largest maxscl, average_maxrgb and distribution_maxrgb_percentiles
// value the syntax allows (0.1 nit: 10,000 nits). Their 17-bit fields hold
// up to 131071, which no payload may carry.
constexpr uint32_t kLargestLuminanceStatistic = 100000;

// Geometry of an elliptical processing window; only windows 1 and 2 carry it
// (window 0 is the whole picture).
struct ProcessingWindowGeometry {
    uint16_t upper_left_corner_x = 0;
    uint16_t upper_left_corner_y = 0;
    uint16_t lower_right_corner_x = 0;
    uint16_t lower_right_corner_y = 0;
    uint16_t center_of_ellipse_x = 0;
    uint16_t center_of_ellipse_y = 0;
    uint8_t rotation_angle = 0;
    uint16_t semimajor_axis_internal_ellipse = 0;
    uint16_t semimajor_axis_external_ellipse = 0;
    uint16_t semiminor_axis_external_ellipse = 0;
    uint8_t overlap_process_option = 0;
    bool operator==(const ProcessingWindowGeometry&) const = default;
};

// Per-window luminance statistics and tone curve.
struct WindowMetadata {
    ProcessingWindowGeometry geometry;  // unused for window 0
    uint32_t maxscl[3] = {0, 0, 0};     // 0.1 nit
    uint32_t average_maxrgb = 0;        // 0.1 nit
    uint8_t num_distribution_maxrgb_percentiles = 0;
    uint8_t distribution_maxrgb_percentages[15] = {};
    uint32_t distribution_maxrgb_percentiles[15] = {};  // 0.1 nit
    uint16_t fraction_bright_pixels = 0;
    uint8_t tone_mapping_flag = 0;
    uint16_t knee_point_x = 0;  // /4095
    uint16_t knee_point_y = 0;  // /4095
    uint8_t num_bezier_curve_anchors = 0;
    uint16_t bezier_curve_anchors[15] = {};  // /1023
    uint8_t color_saturation_mapping_flag = 0;
    uint8_t color_saturation_weight = 0;
    bool operator==(const WindowMetadata&) const = default;
};

// A rows x cols grid of 4-bit peak luminance values.
struct PeakLuminanceGrid {
    uint8_t rows = 0;
    uint8_t cols = 0;
    std::vector<uint8_t> values;  // row-major
    bool operator==(const PeakLuminanceGrid&) const = default;
};

struct Hdr10PlusMetadata {
    uint8_t itu_t_t35_country_code = 0xB5;
    uint16_t itu_t_t35_terminal_provider_code = 0x003C;
    uint16_t itu_t_t35_terminal_provider_oriented_code = 0x0001;
    uint8_t application_identifier = 4;
    uint8_t application_version = 1;
    uint8_t num_windows = 1;
    uint32_t targeted_system_display_maximum_luminance = 0;  // whole nits
    uint8_t targeted_system_display_actual_peak_luminance_flag = 0;
    PeakLuminanceGrid targeted_system_display_actual_peak_luminance;
    uint8_t mastering_display_actual_peak_luminance_flag = 0;
    PeakLuminanceGrid mastering_display_actual_peak_luminance;
    // Window 0 always; windows 1 and 2 when num_windows says so.
    std::vector<WindowMetadata> windows = std::vector<WindowMetadata>(1);

    // The JSON metadata format carries only part of the syntax (no window
    // geometry, fraction of bright pixels, peak grids or colour saturation);
    // false means those fields were not in the source and are not shown.
    bool fullSyntax = true;

    bool operator==(const Hdr10PlusMetadata&) const = default;
};

// The host record for window 0 (the whole picture). Bytes the payload does not
// carry are 0.
_OrvaneHdrDynamicInfo toRecord(const Hdr10PlusMetadata& metadata);

// A field's name in the ST 2094-40 syntax: `prefix`, `base` and, for a
// per-window field or a grid row, "[index]" ("maxscl[0]",
// "num_rows_mastering_display_actual_peak_luminance"). `jsonName` is the
// field's name in the JSON metadata layout when that layout carries it
// (window 0's statistics and curve, the targeted luminance, the window count).
struct FieldLabel {
    const char* base;
    int index = -1;
    const char* prefix = "";
    const char* jsonName = nullptr;
    std::string text() const;
};

// Receives the fields of a payload in syntax order, those the syntax leaves
// out (a curve when tone_mapping_flag is 0, ...) left out too.
class FieldVisitor {
public:
    virtual ~FieldVisitor() = default;
    virtual void value(const FieldLabel& name, uint32_t value) = 0;
    virtual void array(const FieldLabel& name, const uint32_t* values, size_t count) = 0;
    // A code of the T.35 header, shown in hexadecimal with `digits` digits.
    virtual void code(const FieldLabel& name, uint32_t value, int /*digits*/) { this->value(name, value); }
};

// Every field `metadata` holds, in syntax order; without fullSyntax, only
// those the JSON layout carries.
void visitFields(const Hdr10PlusMetadata& metadata, FieldVisitor& visitor);

// One line per field, "name: value" (arrays as space-separated values),
// each line starting with `indent`.
std::string describeFields(const Hdr10PlusMetadata& metadata, const std::string& indent);

// The same for the host record's fields.
std::string describeRecord(const _OrvaneHdrDynamicInfo& record, const std::string& indent);

}  // namespace tonemill::tool
