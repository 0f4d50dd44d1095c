#include "tools/input/St2094Payload.h"

#include <cstring>

#include "tools/input/BitReader.h"
#include "tools/input/BitWriter.h"
#include "tools/common/InputError.h"

namespace tonemill::tool {

namespace {


// Throws unless a header field already read has its one allowed value. `digits` is the field's
// width in hex digits, 2 for 8 bits and 4 for 16, so a wrong provider code shows as 0x003D rather
// than 0x3D.
void expect(uint32_t value, uint32_t wanted, const char* field, int digits) {
    if (value == wanted) return;
    char text[96];
    snprintf(text, sizeof text, "0x%0*X where an HDR10+ payload has 0x%0*X", digits, value, digits,
             wanted);
    throw FieldError(field, text);
}

// Reads a grid whose size comes first in the bits. `name` is the suffix of the two count fields
// and the whole name of the values, so an error tells the two grids of a payload apart.
PeakLuminanceGrid readGrid(BitReader& in, const char* name) {
    PeakLuminanceGrid grid;
    grid.rows = static_cast<uint8_t>(in.read(5, std::string("num_rows_") + name));
    grid.cols = static_cast<uint8_t>(in.read(5, std::string("num_cols_") + name));
    // Two 5-bit counts allow at most 31 x 31 = 961 values, which bounds this allocation even for a
    // damaged payload. Values lie row by row: with 3 columns, row 1, column 2 is at 1 * 3 + 2 = 5.
    // If either count is 0, the grid is empty and no value bits follow.
    grid.values.resize(size_t(grid.rows) * grid.cols);
    for (unsigned r = 0; r < grid.rows; ++r)
        for (unsigned c = 0; c < grid.cols; ++c)
            grid.values[r * grid.cols + c] = static_cast<uint8_t>(in.read(4, FieldName(name, int(r), int(c))));
    return grid;
}

// The reader takes exactly rows * cols values, so that many are written whatever `values` holds:
// missing ones become 0, and surplus ones are left out. Otherwise every field after the grid would
// be read from the wrong bit.
void writeGrid(BitWriter& out, const PeakLuminanceGrid& grid) {
    out.write(grid.rows, 5);
    out.write(grid.cols, 5);
    for (size_t i = 0; i < size_t(grid.rows) * grid.cols; ++i)
        out.write(i < grid.values.size() ? grid.values[i] : 0, 4);
}

// The T.35 header, which must be HDR10+'s, and the application version.
void readHeader(BitReader& in, Hdr10PlusMetadata& m) {
    // Each field is checked as soon as it is read, so the error names the first one that differs
    // and nothing later is interpreted under a foreign header.
    m.itu_t_t35_country_code = static_cast<uint8_t>(in.read(8, "itu_t_t35_country_code"));
    expect(m.itu_t_t35_country_code, 0xB5, "itu_t_t35_country_code", 2);
    m.itu_t_t35_terminal_provider_code =
        static_cast<uint16_t>(in.read(16, "itu_t_t35_terminal_provider_code"));
    expect(m.itu_t_t35_terminal_provider_code, 0x003C, "itu_t_t35_terminal_provider_code", 4);
    m.itu_t_t35_terminal_provider_oriented_code =
        static_cast<uint16_t>(in.read(16, "itu_t_t35_terminal_provider_oriented_code"));
    expect(m.itu_t_t35_terminal_provider_oriented_code, 0x0001,
           "itu_t_t35_terminal_provider_oriented_code", 4);
    m.application_identifier = static_cast<uint8_t>(in.read(8, "application_identifier"));
    expect(m.application_identifier, 4, "application_identifier", 2);
    // The version comes after the six bytes hasHdr10PlusHeader compares, so a payload of version 2
    // passes that test and is refused only here.
    m.application_version = static_cast<uint8_t>(in.read(8, "application_version"));
    if (m.application_version > 1)
        throw FieldError("application_version",
                         std::to_string(m.application_version) + " is not a known version (0 or 1)");
}

// The place and shape of processing window `w` (1 or 2; window 0 is the whole picture).
ProcessingWindowGeometry readWindowGeometry(BitReader& in, int w) {
    // One geometry takes 153 bits (nine 16-bit fields, 8 for the angle, 1 for the option), so what
    // follows it starts at a different bit position within a byte. The values are stored as read,
    // with no check that the corners are in order or inside the picture.
    ProcessingWindowGeometry g;
    g.upper_left_corner_x = static_cast<uint16_t>(in.read(16, FieldName("window_upper_left_corner_x", w)));
    g.upper_left_corner_y = static_cast<uint16_t>(in.read(16, FieldName("window_upper_left_corner_y", w)));
    g.lower_right_corner_x = static_cast<uint16_t>(in.read(16, FieldName("window_lower_right_corner_x", w)));
    g.lower_right_corner_y = static_cast<uint16_t>(in.read(16, FieldName("window_lower_right_corner_y", w)));
    g.center_of_ellipse_x = static_cast<uint16_t>(in.read(16, FieldName("center_of_ellipse_x", w)));
    g.center_of_ellipse_y = static_cast<uint16_t>(in.read(16, FieldName("center_of_ellipse_y", w)));
    g.rotation_angle = static_cast<uint8_t>(in.read(8, FieldName("rotation_angle", w)));
    g.semimajor_axis_internal_ellipse =
        static_cast<uint16_t>(in.read(16, FieldName("semimajor_axis_internal_ellipse", w)));
    g.semimajor_axis_external_ellipse =
        static_cast<uint16_t>(in.read(16, FieldName("semimajor_axis_external_ellipse", w)));
    g.semiminor_axis_external_ellipse =
        static_cast<uint16_t>(in.read(16, FieldName("semiminor_axis_external_ellipse", w)));
    g.overlap_process_option = static_cast<uint8_t>(in.read(1, FieldName("overlap_process_option", w)));
    return g;
}

// Window `w`'s luminance statistics: maxSCL, the average, the percentiles.
void readLuminanceStatistics(BitReader& in, int w, WindowMetadata& win) {
    const auto statistic = [&](const FieldName& name) {
        const uint32_t value = in.read(17, name);
        if (value > kLargestLuminanceStatistic)
            throw FieldError(name.text(), std::to_string(value) + " is out of range (0 to " +
                                              std::to_string(kLargestLuminanceStatistic) + ")");
        return value;
    };
    for (size_t i = 0; i < 3; ++i) win.maxscl[i] = statistic(FieldName("maxscl", w, int(i)));
    win.average_maxrgb = statistic(FieldName("average_maxrgb", w));
    win.num_distribution_maxrgb_percentiles =
        static_cast<uint8_t>(in.read(4, FieldName("num_distribution_maxrgb_percentiles", w)));
    for (size_t i = 0; i < win.num_distribution_maxrgb_percentiles; ++i) {
        const FieldName name("distribution_maxrgb_percentages", w, int(i));
        win.distribution_maxrgb_percentages[i] = static_cast<uint8_t>(in.read(7, name));
        if (win.distribution_maxrgb_percentages[i] > 100)
            throw FieldError(name.text(), std::to_string(win.distribution_maxrgb_percentages[i]) +
                                              " is out of range (0 to 100)");
        win.distribution_maxrgb_percentiles[i] = statistic(FieldName("distribution_maxrgb_percentiles", w, int(i)));
    }
    win.fraction_bright_pixels = static_cast<uint16_t>(in.read(10, FieldName("fraction_bright_pixels", w)));
}

// Window `w`'s tone curve (knee point and Bezier anchors) and saturation weight, each when flagged.
void readToneMapping(BitReader& in, int w, WindowMetadata& win) {
    // Fields whose flag is 0 take no bits and keep the values of the fresh WindowMetadata. A
    // window with both flags clear therefore uses just 2 bits here.
    win.tone_mapping_flag = static_cast<uint8_t>(in.read(1, FieldName("tone_mapping_flag", w)));
    if (win.tone_mapping_flag) {
        win.knee_point_x = static_cast<uint16_t>(in.read(12, FieldName("knee_point_x", w)));
        win.knee_point_y = static_cast<uint16_t>(in.read(12, FieldName("knee_point_y", w)));
        win.num_bezier_curve_anchors = static_cast<uint8_t>(in.read(4, FieldName("num_bezier_curve_anchors", w)));
        for (size_t i = 0; i < win.num_bezier_curve_anchors; ++i)
            win.bezier_curve_anchors[i] =
                static_cast<uint16_t>(in.read(10, FieldName("bezier_curve_anchors", w, int(i))));
    }
    // This flag is read whether or not there was a tone curve; the two parts are independent.
    win.color_saturation_mapping_flag =
        static_cast<uint8_t>(in.read(1, FieldName("color_saturation_mapping_flag", w)));
    if (win.color_saturation_mapping_flag)
        win.color_saturation_weight = static_cast<uint8_t>(in.read(6, FieldName("color_saturation_weight", w)));
}

}  // namespace

// The size is tested first, so memcmp never reads beyond a buffer shorter than the header. A match
// says nothing about the rest of the payload, which may still fail to decode.
bool hasHdr10PlusHeader(const uint8_t* data, size_t size) {
    return size >= sizeof kHdr10PlusHeader && memcmp(data, kHdr10PlusHeader, sizeof kHdr10PlusHeader) == 0;
}

// Parses group by group, not window by window: all geometries, all luminance statistics, then all
// tone mappings, with the display fields in between. Handling one window completely before the
// next would misread any payload with several windows.
Hdr10PlusMetadata decodeHdr10PlusPayload(const uint8_t* data, size_t size, size_t* consumedBytes) {
    BitReader in(data, size);
    Hdr10PlusMetadata m;
    readHeader(in, m);
    m.num_windows = static_cast<uint8_t>(in.read(2, "num_windows"));
    // The 2-bit field can hold 0 to 3, so 0 is the only value to refuse.
    if (m.num_windows == 0) throw FieldError("num_windows", "0 is out of range (1 to 3)");
    // All windows are created before any is filled, since the three loops below index them. Window
    // 0 keeps its default geometry, as the bits carry none for it.
    m.windows.assign(m.num_windows, WindowMetadata{});
    for (size_t w = 1; w < m.num_windows; ++w) m.windows[w].geometry = readWindowGeometry(in, int(w));

    m.targeted_system_display_maximum_luminance =
        in.read(27, "targeted_system_display_maximum_luminance");
    m.targeted_system_display_actual_peak_luminance_flag =
        static_cast<uint8_t>(in.read(1, "targeted_system_display_actual_peak_luminance_flag"));
    if (m.targeted_system_display_actual_peak_luminance_flag)
        m.targeted_system_display_actual_peak_luminance =
            readGrid(in, "targeted_system_display_actual_peak_luminance");

    for (size_t w = 0; w < m.num_windows; ++w) readLuminanceStatistics(in, int(w), m.windows[w]);

    m.mastering_display_actual_peak_luminance_flag =
        static_cast<uint8_t>(in.read(1, "mastering_display_actual_peak_luminance_flag"));
    if (m.mastering_display_actual_peak_luminance_flag)
        m.mastering_display_actual_peak_luminance =
            readGrid(in, "mastering_display_actual_peak_luminance");

    for (size_t w = 0; w < m.num_windows; ++w) readToneMapping(in, int(w), m.windows[w]);
    // Written only on success, and a null pointer is accepted. The smallest payload, one window
    // with no percentiles and every flag 0, has 171 bits and so counts as 22 bytes.
    if (consumedBytes) *consumedBytes = in.bytesUsed();
    return m;
}

std::vector<uint8_t> encodeHdr10PlusPayload(const Hdr10PlusMetadata& m) {
    BitWriter out;
    out.write(m.itu_t_t35_country_code, 8);
    out.write(m.itu_t_t35_terminal_provider_code, 16);
    out.write(m.itu_t_t35_terminal_provider_oriented_code, 16);
    out.write(m.application_identifier, 8);
    out.write(m.application_version, 8);
    out.write(m.num_windows, 2);
    // `num_windows` goes into the bits and drives the loops, while this is how many windows are
    // really there. If fewer exist than announced, default ones stand in, so the announced number
    // of groups is still written and `windows` is never indexed past its end.
    const size_t windows = m.windows.size();
    for (size_t w = 1; w < m.num_windows; ++w) {
        const ProcessingWindowGeometry g = w < windows ? m.windows[w].geometry : ProcessingWindowGeometry{};
        out.write(g.upper_left_corner_x, 16);
        out.write(g.upper_left_corner_y, 16);
        out.write(g.lower_right_corner_x, 16);
        out.write(g.lower_right_corner_y, 16);
        out.write(g.center_of_ellipse_x, 16);
        out.write(g.center_of_ellipse_y, 16);
        out.write(g.rotation_angle, 8);
        out.write(g.semimajor_axis_internal_ellipse, 16);
        out.write(g.semimajor_axis_external_ellipse, 16);
        out.write(g.semiminor_axis_external_ellipse, 16);
        out.write(g.overlap_process_option, 1);
    }
    out.write(m.targeted_system_display_maximum_luminance, 27);
    out.write(m.targeted_system_display_actual_peak_luminance_flag, 1);
    if (m.targeted_system_display_actual_peak_luminance_flag)
        writeGrid(out, m.targeted_system_display_actual_peak_luminance);
    for (size_t w = 0; w < m.num_windows; ++w) {
        const WindowMetadata win = w < windows ? m.windows[w] : WindowMetadata{};
        for (int i = 0; i < 3; ++i) out.write(win.maxscl[i], 17);
        out.write(win.average_maxrgb, 17);
        out.write(win.num_distribution_maxrgb_percentiles, 4);
        // The bound of 15 is the largest count that fits the 4 bits above.
        for (int i = 0; i < win.num_distribution_maxrgb_percentiles && i < 15; ++i) {
            out.write(win.distribution_maxrgb_percentages[i], 7);
            out.write(win.distribution_maxrgb_percentiles[i], 17);
        }
        out.write(win.fraction_bright_pixels, 10);
    }
    out.write(m.mastering_display_actual_peak_luminance_flag, 1);
    if (m.mastering_display_actual_peak_luminance_flag)
        writeGrid(out, m.mastering_display_actual_peak_luminance);
    // As in the decoder, tone mapping needs its own pass over the windows, after the mastering
    // display fields.
    for (size_t w = 0; w < m.num_windows; ++w) {
        const WindowMetadata win = w < windows ? m.windows[w] : WindowMetadata{};
        out.write(win.tone_mapping_flag, 1);
        if (win.tone_mapping_flag) {
            out.write(win.knee_point_x, 12);
            out.write(win.knee_point_y, 12);
            out.write(win.num_bezier_curve_anchors, 4);
            for (int i = 0; i < win.num_bezier_curve_anchors && i < 15; ++i)
                out.write(win.bezier_curve_anchors[i], 10);
        }
        out.write(win.color_saturation_mapping_flag, 1);
        if (win.color_saturation_mapping_flag) out.write(win.color_saturation_weight, 6);
    }
    return out.take();
}

}  // namespace tonemill::tool
