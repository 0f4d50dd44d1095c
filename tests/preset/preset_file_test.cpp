// Entries of a preset file: which are accepted, what each rejection logs, and
// what an accepted entry files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/preset/preset_fixture.h"

namespace tonemill::test {
namespace {

// An EOTF is accepted with 65 values per axis and an OETF with 33, so swapping these two helpers
// produces a count error. The tag tells entries apart in the expected lines.
Json::Value eotf(const char* function, uint32_t tag) { return lutEntry(function, 65, tag); }
Json::Value oetf(const char* function, uint32_t tag) { return lutEntry(function, 33, tag); }

// The fold over the comma operator appends from left to right, so entries keep the order of the
// arguments, on which the expected messages and lines depend.
template <class... Entries>
Json::Value array(const Entries&... entries) {
    Json::Value a(Json::arrayValue);
    (a.append(entries), ...);
    return a;
}

// The entry is taken by value, so one base entry such as pq1000 can serve several cases without
// being changed.
Json::Value with(Json::Value entry, const char* key, const Json::Value& value) {
    entry[key] = value;
    return entry;
}

Json::Value without(Json::Value entry, const char* key) {
    entry.removeMember(key);
    return entry;
}

// Resizing can also lengthen the list: the gamut case with ten values uses it to add a null after
// the nine coefficients.
Json::Value shortened(Json::Value entry, const char* key, unsigned count) {
    Json::Value values = entry[key];
    values.resize(count);
    entry[key] = values;
    return entry;
}

// A null argument leaves its member out entirely. A case that needs a member that is present but
// null has to build its document by hand.
Json::Value document(const Json::Value& eotfs, const Json::Value& oetfs = Json::Value(),
                     const Json::Value& gamut = Json::Value()) {
    Json::Value doc(Json::objectValue);
    if (!eotfs.isNull()) doc["eotf"] = eotfs;
    if (!oetfs.isNull()) doc["oetf"] = oetfs;
    if (!gamut.isNull()) doc["gamut_mapping"] = gamut;
    return doc;
}

Json::Value gamutOnly(const Json::Value& entries) {
    return document(Json::Value(), Json::Value(), entries);
}
Json::Value oetfOnly(const Json::Value& entries) { return document(Json::Value(), entries); }

// The messages are compared in order. The lines are what the store shows after loading, so an
// empty list means that nothing was filed.
struct FileCase {
    std::string name;
    Json::Value document;
    std::vector<std::string> messages;
    std::vector<std::string> lines;
    bool linesInAnyOrder = false;  // equal keys leave the EOTF order open
};

// Cases show by name in test output.
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// An EOTF or OETF entry is checked first for a function, then for its table lengths, then for a
// known name, and the first failure ends it with one message. A gamut entry is checked for source
// and target, then for known names, then for nine values. Several cases hold two faults at once to
// fix this order.
std::vector<FileCase> fileCases() {
    // Shared by the cases that need a valid neighbour or a second entry with an equal key.
    const Json::Value pq1000 = with(eotf("st2084-pq", 10), "max_luminance", 1000);
    // An EOTF without max_luminance is filed under 4000, and an OETF without keys under 0 and 0. A
    // default OETF is filed under 0 and 0 and again under its own keys, so one without keys shows
    // the same line twice. A table that is absent, null, a number or a string has length 0, which
    // gives messages such as "0, 65". A rejected entry does not stop the ones after it.
    return {
        {"EmptyDocument", Json::Value(Json::objectValue), {}, {}},
        {"EotfWithoutKeyTakes4000",
         document(array(eotf("st2084-pq", 10))),
         {},
         {eotfLine("st2084-pq", 4000, 10)}},
        {"EotfKeyAndTransfer",
         document(array(with(eotf("hlg", 10), "max_luminance", 1000))),
         {},
         {eotfLine("hlg", 1000, 10)}},
        {"UnspecifiedIsAnOrdinaryTransfer",
         document(array(eotf("unspecified", 10)), array(oetf("unspecified", 20))),
         {},
         {eotfLine("unspecified", 4000, 10), oetfLine("unspecified", 0, 0, 20)}},
        {"OetfWithoutKeysFilesUnderRootZero",
         oetfOnly(array(oetf("gamma2.2", 20))),
         {},
         {oetfLine("gamma2.2", 0, 0, 20)}},
        {"OetfKeys",
         oetfOnly(
             array(with(with(oetf("gamma2.2", 20), "product_peak", 500), "max_luminance", 1000))),
         {},
         {oetfLine("gamma2.2", 500, 1000, 20)}},
        {"DefaultOetfIsStoredTwice",
         oetfOnly(array(with(oetf("srgb", 20), "default", true))),
         {},
         {oetfLine("srgb", 0, 0, 20), oetfLine("srgb", 0, 0, 20)}},
        {"DefaultOetfAlsoUnderItsKeys",
         oetfOnly(array(with(with(with(oetf("srgb", 20), "default", true), "product_peak", 500),
                             "max_luminance", 1000))),
         {},
         {oetfLine("srgb", 0, 0, 20), oetfLine("srgb", 500, 1000, 20)}},
        {"DefaultFalseIsStoredOnce",
         oetfOnly(array(with(oetf("srgb", 20), "default", false))),
         {},
         {oetfLine("srgb", 0, 0, 20)}},
        {"EotfCountMismatch",
         document(array(shortened(eotf("hlg", 10), "y-values", 64))),
         {"invalid number of eotf LUT values: 65, 64"},
         {}},
        {"MissingFunctionIsReportedBeforeCounts",
         document(array(shortened(without(eotf("hlg", 10), "function"), "x-values", 3))),
         {"an entry of 'eotf' does not have 'function'"},
         {}},
        {"MissingFunctionInOetf",
         oetfOnly(array(without(oetf("hlg", 10), "function"))),
         {"an entry of 'oetf' does not have 'function'"},
         {}},
        {"CountsAreCheckedBeforeTheName",
         document(array(shortened(with(eotf("hlg", 10), "function", "HLG"), "y-values", 64))),
         {"invalid number of eotf LUT values: 65, 64"},
         {}},
        {"UnknownTransfer",
         document(array(with(eotf("hlg", 10), "function", "HLG"))),
         {"unknown Transfer HLG"},
         {}},
        {"UnknownTransferInOetf",
         oetfOnly(array(with(oetf("hlg", 10), "function", "pq"))),
         {"unknown Transfer pq"},
         {}},
        {"OetfWithEotfSizedTables",
         oetfOnly(array(eotf("gamma2.2", 10))),
         {"invalid number of oetf LUT values: 65, 65"},
         {}},
        {"EotfWithOetfSizedTables",
         document(array(oetf("gamma2.2", 10))),
         {"invalid number of eotf LUT values: 33, 33"},
         {}},
        {"SingleNumberCountsAsNoElements",
         document(array(with(eotf("hlg", 10), "x-values", 5))),
         {"invalid number of eotf LUT values: 0, 65"},
         {}},
        {"AbsentAndNullCountAsNoElements",
         document(array(without(eotf("hlg", 10), "x-values"),
                        with(eotf("hlg", 10), "y-values", Json::Value()),
                        with(eotf("hlg", 10), "y-values", "65"))),
         {"invalid number of eotf LUT values: 0, 65", "invalid number of eotf LUT values: 65, 0",
          "invalid number of eotf LUT values: 65, 0"},
         {}},
        {"EqualKeysAreBothStored",
         document(array(pq1000, with(eotf("st2084-pq", 20), "max_luminance", 1000))),
         {},
         {eotfLine("st2084-pq", 1000, 10), eotfLine("st2084-pq", 1000, 20)},
         true},
        {"BadEntryLeavesItsNeighbours",
         document(array(pq1000, with(eotf("hlg", 30), "function", "HLG"),
                        with(eotf("st2084-pq", 20), "max_luminance", 2000))),
         {"unknown Transfer HLG"},
         {eotfLine("st2084-pq", 1000, 10), eotfLine("st2084-pq", 2000, 20)}},
        {"GamutMapping",
         gamutOnly(array(gamutEntry("bt2020", "bt709", 27205, 18329))),
         {},
         {gamutLine("bt2020", "bt709", 27205, 18329)}},
        {"GamutMappingKeepsNegativeCoefficients",
         gamutOnly(array(gamutEntry("dci-p3", "bt709", -5, -2147483647 - 1))),
         {},
         {gamutLine("dci-p3", "bt709", -5, -2147483647 - 1)}},
        {"GamutMappingNamesWithBlanks",
         gamutOnly(array(gamutEntry("bt601-625 unadjusted", "adobe rgb", 1, 2),
                         gamutEntry("bt601-625", "bt2020_constant", 3, 4))),
         {},
         {gamutLine("bt601-625 unadjusted", "adobe rgb", 1, 2),
          gamutLine("bt601-625", "bt2020_constant", 3, 4)}},
        {"GamutMappingWithoutSource",
         gamutOnly(array(without(gamutEntry("bt709", "bt2020", 1, 2), "source"))),
         {"source or target is not specified in gamut_mapping"},
         {}},
        {"GamutMappingWithoutTarget",
         gamutOnly(
             array(without(without(gamutEntry("bt709", "bt2020", 1, 2), "target"), "values"))),
         {"source or target is not specified in gamut_mapping"},
         {}},
        {"GamutMappingUnknownSource",
         gamutOnly(array(gamutEntry("BT709", "bt2020", 1, 2))),
         {"unknown gamut range conversion: BT709 -> bt2020"},
         {}},
        {"GamutMappingUnknownTarget",
         gamutOnly(array(gamutEntry("bt709", "bt2020-pq", 1, 2))),
         {"unknown gamut range conversion: bt709 -> bt2020-pq"},
         {}},
        {"GamutMappingNamesBeforeValues",
         gamutOnly(array(without(gamutEntry("bt709", "p3", 1, 2), "values"))),
         {"unknown gamut range conversion: bt709 -> p3"},
         {}},
        {"GamutMappingWithoutValues",
         gamutOnly(array(without(gamutEntry("bt709", "bt2020", 1, 2), "values"))),
         {"invalid number of values in: bt709 -> bt2020"},
         {}},
        {"GamutMappingWithEightValues",
         gamutOnly(array(shortened(gamutEntry("bt709", "bt2020", 1, 2), "values", 8))),
         {"invalid number of values in: bt709 -> bt2020"},
         {}},
        {"GamutMappingWithTenValues",
         gamutOnly(array(shortened(gamutEntry("bt709", "bt2020", 1, 2), "values", 10))),
         {"invalid number of values in: bt709 -> bt2020"},
         {}},
        {"MembersThatAreNotArraysContributeNothing",
         document(Json::Value(5), Json::Value("oetf"), Json::Value(true)),
         {},
         {}},
        {"NullMembersContributeNothing",
         [] {
             // The document is assembled directly because the helper would drop the null member,
             // and the case needs it to be there.
             Json::Value doc(Json::objectValue);
             doc["eotf"] = Json::Value();
             doc["oetf"] = false;
             doc["gamut_mapping"] = 1.5;
             return doc;
         }(),
         {},
         {}},
        {"OtherMembersAreIgnored",
         [] {
             Json::Value doc = document(array(eotf("srgb", 10)));
             // Member names must match exactly: another case or a hyphen in place of the
             // underscore makes a different member, which is skipped without a message.
             doc["EOTF"] = array(eotf("hlg", 20));
             doc["gamut-mapping"] = array(gamutEntry("bt709", "bt709", 1, 2));
             return doc;
         }(),
         {},
         {eotfLine("srgb", 4000, 10)}},
        {"KindsAreReadEotfThenOetfThenGamutMapping",
         document(array(with(eotf("x", 1), "function", "e")),
                  array(with(oetf("x", 1), "function", "o")),
                  array(gamutEntry("g", "bt709", 1, 2))),
         {"unknown Transfer e", "unknown Transfer o", "unknown gamut range conversion: g -> bt709"},
         {}},
    };
}

// GoogleTest creates a new fixture object for each case, so entries filed by one case are not
// carried in its members to the next.
class PresetFile : public PresetFixture, public ::testing::WithParamInterface<FileCase> {};

TEST_P(PresetFile, FilesAcceptedEntriesAndReportsTheOthers) {
    const FileCase& c = GetParam();
    // Loading succeeds even when entries are rejected; rejections show only in the log and in what
    // is absent from the store.
    EXPECT_TRUE(loadJson(c.document));
    EXPECT_EQ(log.messages(), c.messages);
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.priority, 6);
        EXPECT_EQ(line.tag, "libtonemill");
    }
    // Both sides are sorted for entries with equal keys, whose relative order is not promised.
    // Elsewhere the order itself is checked.
    if (c.linesInAnyOrder)
        EXPECT_EQ(sorted(showAll(store)), sorted(c.lines));
    else
        EXPECT_EQ(showAll(store), c.lines);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entries, PresetFile, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return info.param.name; });

// The tables are filed as they are written: no packing, scaling or range
// check, x-values first.
TEST_F(PresetFixture, TablesAreFiledWordForWord) {
    // The tag lies close to the 32-bit limit, and the two overwritten values are the largest and
    // smallest possible, so scaling, clamping or a signed conversion would be noticed.
    Json::Value eotfEntry = lutEntry("st2084-pq", 65, 0xfffffff0u);
    eotfEntry["x-values"][10] = 4294967295u;
    eotfEntry["y-values"][20] = 0;
    Json::Value oetfEntry = lutEntry("gamma2.2", 33, 70000);
    Json::Value doc(Json::objectValue);
    // Appending to a member that does not exist yet creates it as an array.
    doc["eotf"].append(eotfEntry);
    doc["oetf"].append(oetfEntry);
    // The lowest 32-bit integer is written as a subtraction because 2147483648 by itself does not
    // fit in an int.
    Json::Value gamut = gamutEntry("bt2020", "dci-p3", 2147483647, -2147483647 - 1);
    gamut["values"][4] = -1;
    doc["gamut_mapping"].append(gamut);
    ASSERT_TRUE(loadJson(doc));
    EXPECT_TRUE(log.messages().empty());

    Hdr10Lut::Words eotfWords = lutWords(65, 0xfffffff0u);
    eotfWords[10] = 4294967295u;
    // The filed words hold the 65 x-values first, so y-value 20 is word 65 + 20.
    eotfWords[65 + 20] = 0;
    // The entry has no max_luminance and so is filed under 4000; asking with 0 must still find it.
    const auto e = store.getEotf(transferDataspace(7), 0);
    // The result is dereferenced next, so a missing entry has to end the test here.
    ASSERT_TRUE(hasEotf(store, transferDataspace(7), 0));
    EXPECT_EQ(e->second, eotfWords);

    // An OETF is found in two steps: the transfer and product peak select a root, and the
    // luminance then selects the table under it. This entry has neither key, so both are 0.
    const auto root = store.getOetfRoot(transferDataspace(4), 0);
    ASSERT_TRUE(hasOetfRoot(store, transferDataspace(4), 0));
    EXPECT_EQ(store.getOetf(root, 0)->second, lutWords(33, 70000));

    const auto g = store.getGamutMapping(0x60000, 0xa0000);
    ASSERT_NE(g, store.gamutMappingEnd());
    EXPECT_EQ(g->source, 0x60000u);
    EXPECT_EQ(g->target, 0xa0000u);
    // The two limits given to gamutEntry are the first and last coefficients, the ones between are
    // their own positions, and position 4 was overwritten with -1.
    const std::array<int32_t, 9> coef = {2147483647, 1, 2, 3, -1, 5, 6, 7, -2147483647 - 1};
    EXPECT_EQ(g->coef, coef);
}

}  // namespace
}  // namespace tonemill::test
