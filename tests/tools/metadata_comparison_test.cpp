// Two payloads compared field by field: the names a difference is given, and
// the key that stands for the compared fields.

#include "tools/input/MetadataComparison.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"

namespace tonemill::tool {
namespace {

std::vector<std::string> names(const std::vector<FieldDifference>& differences) {
    std::vector<std::string> out;
    for (const FieldDifference& d : differences) out.push_back(d.name);
    return out;
}

// What the JSON reader makes of a payload: window 0, without the fields the layout lacks.
Hdr10PlusMetadata asJson(const Hdr10PlusMetadata& full) {
    Hdr10PlusMetadata m;
    m.fullSyntax = false;
    m.num_windows = full.num_windows;
    m.targeted_system_display_maximum_luminance = full.targeted_system_display_maximum_luminance;
    m.windows[0] = full.windows[0];
    m.windows[0].geometry = {};
    m.windows[0].fraction_bright_pixels = 0;
    m.windows[0].color_saturation_mapping_flag = 0;
    m.windows[0].color_saturation_weight = 0;
    return m;
}

// One change to a two-window payload, the names it must be reported under:
// the JSON layout's for what it carries, the syntax's (as inspect prints
// them) for the rest; with only the JSON layout's fields compared, the change
// is seen or not.
TEST(MetadataComparison, NamesEveryFieldThatDiffers) {
    const struct {
        const char* what;
        std::function<void(Hdr10PlusMetadata&)> change;
        std::vector<std::string> fields;
        bool inJsonLayout;
    } cases[] = {
        {"average", [](Hdr10PlusMetadata& m) { m.windows[0].average_maxrgb += 1; }, {"AverageRGB"}, true},
        {"maxscl", [](Hdr10PlusMetadata& m) { m.windows[0].maxscl[2] = 7; }, {"MaxScl"}, true},
        {"targeted", [](Hdr10PlusMetadata& m) { m.targeted_system_display_maximum_luminance = 400; },
         {"TargetedSystemDisplayMaximumLuminance"}, true},
        {"an anchor", [](Hdr10PlusMetadata& m) { m.windows[0].bezier_curve_anchors[3] += 1; }, {"Anchors"}, true},
        {"one anchor fewer", [](Hdr10PlusMetadata& m) { m.windows[0].num_bezier_curve_anchors -= 1; },
         {"num_bezier_curve_anchors[0]", "Anchors"}, true},
        {"a percentile", [](Hdr10PlusMetadata& m) { m.windows[0].distribution_maxrgb_percentages[0] = 2; },
         {"DistributionIndex"}, true},
        {"no curve", [](Hdr10PlusMetadata& m) { m.windows[0].tone_mapping_flag = 0; },
         {"tone_mapping_flag[0]", "KneePointX", "KneePointY", "num_bezier_curve_anchors[0]", "Anchors"}, true},
        {"bright pixels", [](Hdr10PlusMetadata& m) { m.windows[0].fraction_bright_pixels = 3; },
         {"fraction_bright_pixels[0]"}, false},
        {"window 1's statistics", [](Hdr10PlusMetadata& m) { m.windows[1].average_maxrgb = 5; }, {"average_maxrgb[1]"},
         false},
        {"window 1's geometry", [](Hdr10PlusMetadata& m) { m.windows[1].geometry.rotation_angle = 3; },
         {"rotation_angle[1]"}, false},
        {"a peak grid", [](Hdr10PlusMetadata& m) {
             m.mastering_display_actual_peak_luminance_flag = 1;
             m.mastering_display_actual_peak_luminance = {1, 2, {4, 5}};
         },
         {"mastering_display_actual_peak_luminance_flag", "num_rows_mastering_display_actual_peak_luminance",
          "num_cols_mastering_display_actual_peak_luminance", "mastering_display_actual_peak_luminance[0]"},
         false},
    };
    const Hdr10PlusMetadata original = test::sampleMetadata(9, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hdr10PlusMetadata changed = original;
        c.change(changed);
        EXPECT_EQ(names(differingFields(original, changed, ComparedFields::All)), c.fields);
        EXPECT_NE(comparisonKey(original, ComparedFields::All), comparisonKey(changed, ComparedFields::All));
        const bool seen = !differingFields(original, changed, ComparedFields::JsonLayout).empty();
        EXPECT_EQ(seen, c.inJsonLayout);
        EXPECT_EQ(comparisonKey(original, ComparedFields::JsonLayout) != comparisonKey(changed, ComparedFields::JsonLayout),
                  c.inJsonLayout);
    }
}

TEST(MetadataComparison, GivesTheValuesOfBothSides) {
    Hdr10PlusMetadata a = test::sampleMetadata(9, 1), b = a;
    b.windows[0].maxscl[0] = 5;
    b.windows[0].tone_mapping_flag = 0;
    const std::vector<FieldDifference> d = differingFields(a, b, ComparedFields::All);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0].name, "MaxScl");
    EXPECT_EQ(d[0].a, "40000 30000 20000");
    EXPECT_EQ(d[0].b, "5 30000 20000");
    EXPECT_EQ(d[2].name, "KneePointX");  // after tone_mapping_flag[0]
    EXPECT_EQ(d[2].a, "1024");
    EXPECT_FALSE(d[2].b.has_value());  // B has no curve
}

// A film's payload and the JSON entry made of it agree on what the JSON
// layout carries, however many windows the film describes.
TEST(MetadataComparison, AFilmAndItsJsonAgreeOnTheJsonLayout) {
    for (unsigned windows : {1u, 3u}) {
        const Hdr10PlusMetadata film = test::sampleMetadata(9, windows);
        const Hdr10PlusMetadata json = asJson(film);
        EXPECT_EQ(comparisonKey(film, ComparedFields::JsonLayout), comparisonKey(json, ComparedFields::JsonLayout));
        EXPECT_TRUE(differingFields(film, json, ComparedFields::JsonLayout).empty());
    }
}

}  // namespace
}  // namespace tonemill::tool
