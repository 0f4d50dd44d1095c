/*
 * Turns a parsed HDR10+ payload into other forms: the fixed-size host record for window 0, and an
 * ordered walk over the fields for a FieldVisitor. visitFields holds the field order and the
 * conditions under which a field appears, and describeFields prints by sending a text printer
 * through that walk. describeRecord uses the same printer directly, since the host record has its
 * own fixed layout. Flags and counts in the metadata decide which arrays, grids and curves follow,
 * so they must agree with the data stored beside them.
 */
#include "tools/input/Hdr10PlusMetadata.h"

#include <cstring>
#include <sstream>

namespace tonemill::tool {

// Reads window 0 only; at(0) throws std::out_of_range when the window list is empty, so no record
// is built from nothing.
_OrvaneHdrDynamicInfo toRecord(const Hdr10PlusMetadata& metadata) {
    _OrvaneHdrDynamicInfo record;
    // Clears every byte, padding included, so array entries past the counts and the curve fields
    // of a window without a curve read as 0.
    memset(&record, 0, sizeof record);
    const WindowMetadata& window = metadata.windows.at(0);
    record.targeted_system_display_maximum_luminance =
        metadata.targeted_system_display_maximum_luminance;
    for (int i = 0; i < 3; ++i) record.maxscl[i] = window.maxscl[i];
    record.num_maxrgb_percentiles = window.num_distribution_maxrgb_percentiles;
    // The second bound keeps the index inside the 15-entry arrays of WindowMetadata whatever the
    // count says.
    for (int i = 0; i < window.num_distribution_maxrgb_percentiles && i < 15; ++i) {
        record.maxrgb_percentages[i] = window.distribution_maxrgb_percentages[i];
        record.maxrgb_percentiles[i] = window.distribution_maxrgb_percentiles[i];
    }
    record.tone_mapping_flag = window.tone_mapping_flag;
    // Curve values are copied only under the flag. With the flag at 0 they stay 0 in the record
    // even if the window still holds some.
    if (window.tone_mapping_flag == 1) {
        record.knee_point_x = window.knee_point_x;
        record.knee_point_y = window.knee_point_y;
        record.num_bezier_curve_anchors = window.num_bezier_curve_anchors;
        for (int i = 0; i < window.num_bezier_curve_anchors && i < 15; ++i)
            record.bezier_curve_anchors[i] = window.bezier_curve_anchors[i];
    }
    return record;
}

// A negative index means the field is not numbered. For example, base "knee_point_x" with index 1
// gives "knee_point_x[1]", and with the default -1 just "knee_point_x".
std::string FieldLabel::text() const {
    std::string out = std::string(prefix) + base;
    if (index >= 0) out += "[" + std::to_string(index) + "]";
    return out;
}

namespace {

template <class T>
void putArray(std::ostringstream& out, const T* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i) out << ' ';
        // The cast makes 8-bit values print as numbers; a stream would write a uint8_t as a
        // character.
        out << static_cast<uint64_t>(values[i]);
    }
}

// The syntax's arrays hold 8-, 16- and 32-bit values; visitors see them as 32-bit.
template <class T>
void visitArray(FieldVisitor& visitor, const FieldLabel& name, const T* values, size_t count) {
    uint32_t wide[25];  // the longest array: a 25-column row of a peak luminance grid
    // Both the copy and the reported count stop at 25, so the visitor is never pointed at entries
    // of the buffer that were not filled. The buffer lives only for this call, so a visitor must
    // copy what it wants to keep.
    for (size_t i = 0; i < count && i < 25; ++i) wide[i] = values[i];
    visitor.array(name, wide, count < 25 ? count : 25);
}

// Reports the dimensions, then one array per row labelled with the row number. Row r starts at r *
// cols, so with 25 columns row 2 starts at value 50; the vector must therefore hold rows * cols
// values.
void visitGrid(FieldVisitor& visitor, const char* base, const PeakLuminanceGrid& g) {
    visitor.value({base, -1, "num_rows_"}, g.rows);
    visitor.value({base, -1, "num_cols_"}, g.cols);
    for (unsigned r = 0; r < g.rows; ++r) visitArray(visitor, {base, int(r)}, g.values.data() + r * g.cols, g.cols);
}

// Prints one line per field and has two sets of overloads. Braced names build a FieldLabel and
// reach the virtual methods; a plain string cannot convert to that aggregate, so it selects the
// templates used for the host record. The stream is held by reference and must outlive the
// printer.
class FieldPrinter : public FieldVisitor {
public:
    FieldPrinter(std::ostringstream& out, std::string indent) : mOut(out), mIndent(std::move(indent)) {}

    void value(const FieldLabel& name, uint32_t v) override {
        mOut << mIndent << name.text() << ": " << static_cast<uint64_t>(v) << '\n';
    }
    void array(const FieldLabel& name, const uint32_t* values, size_t count) override {
        mOut << mIndent << name.text() << ":";
        // The space is written only when values follow, so an empty array prints as "name:" with
        // no trailing blank.
        if (count) mOut << ' ';
        putArray(mOut, values, count);
        mOut << '\n';
    }
    void code(const FieldLabel& name, uint32_t v, int digits) override {
        char text[16];
        // Pads with zeros to the given width: 0x3C with 4 digits prints as 0x003C.
        snprintf(text, sizeof text, "0x%0*X", digits, v);
        mOut << mIndent << name.text() << ": " << text << '\n';
    }
    // The host record's fixed-size arrays.
    template <class T>
    void array(const char* name, const T* values, size_t count) {
        mOut << mIndent << name << ":";
        if (count) mOut << ' ';
        putArray(mOut, values, count);
        mOut << '\n';
    }
    template <class T>
    void value(const char* name, T v) {
        mOut << mIndent << name << ": " << static_cast<uint64_t>(v) << '\n';
    }

private:
    std::ostringstream& mOut;
    std::string mIndent;
};

}  // namespace

// The order of calls here is the order of the output. The windows are walked three times because
// the geometry of all windows comes first, then all statistics, then all curves, with the
// display-wide fields in between. Moving a call changes what each visitor sees.
void visitFields(const Hdr10PlusMetadata& m, FieldVisitor& p) {
    if (m.fullSyntax) {
        p.code({"itu_t_t35_country_code"}, m.itu_t_t35_country_code, 2);
        p.code({"itu_t_t35_terminal_provider_code"}, m.itu_t_t35_terminal_provider_code, 4);
        p.code({"itu_t_t35_terminal_provider_oriented_code"}, m.itu_t_t35_terminal_provider_oriented_code, 4);
        p.value({"application_identifier"}, m.application_identifier);
        p.value({"application_version"}, m.application_version);
    }
    // Reports the stored count, while the loops below run over windows.size(); whoever fills the
    // metadata has to keep the two equal.
    p.value({"num_windows", -1, "", "NumberOfWindows"}, m.num_windows);
    if (m.fullSyntax) {
        // Starts at 1 because window 0 is the whole picture and has no geometry.
        for (size_t w = 1; w < m.windows.size(); ++w) {
            const ProcessingWindowGeometry& g = m.windows[w].geometry;
            const int s = int(w);
            p.value({"window_upper_left_corner_x", s}, g.upper_left_corner_x);
            p.value({"window_upper_left_corner_y", s}, g.upper_left_corner_y);
            p.value({"window_lower_right_corner_x", s}, g.lower_right_corner_x);
            p.value({"window_lower_right_corner_y", s}, g.lower_right_corner_y);
            p.value({"center_of_ellipse_x", s}, g.center_of_ellipse_x);
            p.value({"center_of_ellipse_y", s}, g.center_of_ellipse_y);
            p.value({"rotation_angle", s}, g.rotation_angle);
            p.value({"semimajor_axis_internal_ellipse", s}, g.semimajor_axis_internal_ellipse);
            p.value({"semimajor_axis_external_ellipse", s}, g.semimajor_axis_external_ellipse);
            p.value({"semiminor_axis_external_ellipse", s}, g.semiminor_axis_external_ellipse);
            p.value({"overlap_process_option", s}, g.overlap_process_option);
        }
    }
    p.value({"targeted_system_display_maximum_luminance", -1, "", "TargetedSystemDisplayMaximumLuminance"},
            m.targeted_system_display_maximum_luminance);
    if (m.fullSyntax) {
        p.value({"targeted_system_display_actual_peak_luminance_flag"},
                m.targeted_system_display_actual_peak_luminance_flag);
        if (m.targeted_system_display_actual_peak_luminance_flag)
            visitGrid(p, "targeted_system_display_actual_peak_luminance", m.targeted_system_display_actual_peak_luminance);
    }
    // The JSON layout holds window 0 only.
    auto json = [](size_t w, const char* name) { return w == 0 ? name : nullptr; };
    for (size_t w = 0; w < m.windows.size(); ++w) {
        const WindowMetadata& win = m.windows[w];
        const int s = int(w);
        visitArray(p, {"maxscl", s, "", json(w, "MaxScl")}, win.maxscl, 3);
        p.value({"average_maxrgb", s, "", json(w, "AverageRGB")}, win.average_maxrgb);
        p.value({"num_distribution_maxrgb_percentiles", s}, win.num_distribution_maxrgb_percentiles);
        // Percentages and percentiles share the count reported just before them, so entry i of one
        // belongs to entry i of the other, and unused slots are not shown.
        visitArray(p, {"distribution_maxrgb_percentages", s, "", json(w, "DistributionIndex")},
                   win.distribution_maxrgb_percentages, win.num_distribution_maxrgb_percentiles);
        visitArray(p, {"distribution_maxrgb_percentiles", s, "", json(w, "DistributionValues")},
                   win.distribution_maxrgb_percentiles, win.num_distribution_maxrgb_percentiles);
        if (m.fullSyntax) p.value({"fraction_bright_pixels", s}, win.fraction_bright_pixels);
    }
    if (m.fullSyntax) {
        p.value({"mastering_display_actual_peak_luminance_flag"}, m.mastering_display_actual_peak_luminance_flag);
        if (m.mastering_display_actual_peak_luminance_flag)
            visitGrid(p, "mastering_display_actual_peak_luminance", m.mastering_display_actual_peak_luminance);
    }
    // The curves need their own loop since the mastering display grid stands between them and the
    // statistics.
    for (size_t w = 0; w < m.windows.size(); ++w) {
        const WindowMetadata& win = m.windows[w];
        const int s = int(w);
        p.value({"tone_mapping_flag", s}, win.tone_mapping_flag);
        if (win.tone_mapping_flag) {
            p.value({"knee_point_x", s, "", json(w, "KneePointX")}, win.knee_point_x);
            p.value({"knee_point_y", s, "", json(w, "KneePointY")}, win.knee_point_y);
            p.value({"num_bezier_curve_anchors", s}, win.num_bezier_curve_anchors);
            visitArray(p, {"bezier_curve_anchors", s, "", json(w, "Anchors")}, win.bezier_curve_anchors,
                       win.num_bezier_curve_anchors);
        }
        if (m.fullSyntax) {
            p.value({"color_saturation_mapping_flag", s}, win.color_saturation_mapping_flag);
            if (win.color_saturation_mapping_flag) p.value({"color_saturation_weight", s}, win.color_saturation_weight);
        }
    }
}

std::string describeFields(const Hdr10PlusMetadata& m, const std::string& indent) {
    std::ostringstream out;
    FieldPrinter printer(out, indent);
    visitFields(m, printer);
    return out.str();
}

// Unlike describeFields, this prints all 15 entries of each array and the curve fields even when
// the flag is 0, so the zeros that toRecord left in place are visible.
std::string describeRecord(const _OrvaneHdrDynamicInfo& r, const std::string& indent) {
    std::ostringstream out;
    FieldPrinter p(out, indent);
    p.value("targeted_system_display_maximum_luminance",
            r.targeted_system_display_maximum_luminance);
    p.array("maxscl", r.maxscl, 3);
    p.value("num_maxrgb_percentiles", r.num_maxrgb_percentiles);
    p.array("maxrgb_percentages", r.maxrgb_percentages, 15);
    p.array("maxrgb_percentiles", r.maxrgb_percentiles, 15);
    p.value("tone_mapping_flag", r.tone_mapping_flag);
    p.value("knee_point_x", r.knee_point_x);
    p.value("knee_point_y", r.knee_point_y);
    p.value("num_bezier_curve_anchors", r.num_bezier_curve_anchors);
    p.array("bezier_curve_anchors", r.bezier_curve_anchors, 15);
    return out.str();
}

}  // namespace tonemill::tool
