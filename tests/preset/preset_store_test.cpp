// The store's lookups, show lines, loads and its start-up.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <system/graphics.h>

#include <string>
#include <thread>
#include <vector>

#include "preset/DataspaceNames.h"
#include "preset/Hdr10LutStartup.h"
#include "tests/preset/preset_fixture.h"

namespace tonemill::test {
namespace {

constexpr uint32_t kPq = HAL_DATASPACE_TRANSFER_ST2084;
// The transfer field alone, index 4 shifted left by 22. Some lookups OR a standard into it, which
// leaves the chosen transfer list unchanged.
constexpr uint32_t kGamma22 = HAL_DATASPACE_TRANSFER_GAMMA2_2;

// Takes the entry by value and returns the changed copy, so calls nest to set several keys on one
// entry. The value stays unsigned in the JSON, so keys up to 4294967295 can be written.
Json::Value keyed(Json::Value entry, const char* key, uint32_t value) {
    entry[key] = value;
    return entry;
}

// A lookup that finds nothing returns the end marker of its kind. The EOTF and OETF lookups also
// log the transfer's name, while the gamut lookup is silent, so four lookups leave three messages.
// HAL_DATASPACE_UNKNOWN has transfer index 0 and is reported as "unspecified", not as unsupported.
TEST_F(PresetFixture, EmptyStoreReportsMissingTables) {
    EXPECT_EQ(store.getEotf(HAL_DATASPACE_BT2020_PQ, 1000), store.eotfNotFound());
    EXPECT_EQ(store.getOetfRoot(HAL_DATASPACE_BT2020_PQ, 1000), store.oetfNotFound());
    EXPECT_EQ(store.getEotf(HAL_DATASPACE_UNKNOWN, 0), store.eotfNotFound());
    EXPECT_EQ(store.getGamutMapping(HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_V0_SRGB),
              store.gamutMappingEnd());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"no EOTF is defined for st2084-pq",
                                                        "no OETF is defined for st2084-pq",
                                                        "no EOTF is defined for unspecified"}));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.priority, 6);
        EXPECT_EQ(line.tag, "libtonemill");
    }
    EXPECT_TRUE(showAll(store).empty());
}

TEST_F(PresetFixture, TransferWithoutNameIsUnsupported) {
    // Tables for every named transfer, so only the unsupported index can fail.
    Json::Value doc(Json::objectValue);
    for (const auto& row : kTransferNames) {
        doc["eotf"].append(lutEntry(row.name, 65, 1));
        doc["oetf"].append(lutEntry(row.name, 33, 1));
    }
    ASSERT_TRUE(loadJson(doc));
    struct Case {
        uint32_t dataspace;
        std::string hex;
    };
    // The transfer index is the five bits from bit 22 up. Index 9 is the first one past the named
    // transfers and 31 is the largest the field can hold. The message prints the whole dataspace,
    // not just the field: 9 << 22 is 0x2400000, and adding full range (0x8000000) and BT709
    // (0x10000) gives 0xa410000.
    const Case cases[] = {
        {9u << 22, "0x2400000"},
        {(9u << 22) | HAL_DATASPACE_RANGE_FULL | HAL_DATASPACE_STANDARD_BT709, "0xa410000"},
        {31u << 22, "0x7c00000"},
        {0xffffffffu, "0xffffffff"},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(store.getEotf(c.dataspace, 100), store.eotfNotFound());
        EXPECT_EQ(store.getOetfRoot(c.dataspace, 100), store.oetfNotFound());
        EXPECT_EQ(log.messages(),
                  (std::vector<std::string>{"dataspace " + c.hex + " is not supported for EOTF",
                                            "dataspace " + c.hex + " is not supported for OETF"}));
    }
    // The counterpart of the cases above: named indexes are found without a message, and range
    // bits do not disturb the lookup. The log is cleared first so that the refusals just checked
    // do not count here.
    log.clear();
    for (unsigned t = 0; t < Hdr10Lut::kTransferCount; ++t) {
        EXPECT_TRUE(hasEotf(store, transferDataspace(t) | HAL_DATASPACE_RANGE_LIMITED, 100));
        EXPECT_TRUE(hasOetfRoot(store, transferDataspace(t), 100));
    }
    EXPECT_TRUE(log.messages().empty());
}

// Picks the entry with the smallest key that is not below the asked luminance, and falls back to
// the largest key when none is big enough.
TEST_F(PresetFixture, EotfSelectsTheSmallestKeyLargeEnough) {
    Json::Value doc(Json::objectValue);
    // Written out of order: the load sorts.
    doc["eotf"].append(keyed(lutEntry("st2084-pq", 65, 40), "max_luminance", 4000));
    doc["eotf"].append(keyed(lutEntry("st2084-pq", 65, 10), "max_luminance", 1000));
    ASSERT_TRUE(loadJson(doc));
    // Pairs of asked luminance and expected key. 1000 still matches key 1000, 1001 moves up to
    // 4000, and 10000 exceeds both keys and so gets the last entry, 4000.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 1000}, {1000, 1000}, {1001, 4000}, {4000, 4000}, {10000, 4000}, {0xffffffffu, 4000}};
    for (const auto& [luminance, key] : cases) {
        const auto e = store.getEotf(HAL_DATASPACE_BT2020_PQ, luminance);
        // Must hold before e is dereferenced, since a failed lookup returns a marker that points
        // at no entry. The ASSERT ends the test instead.
        ASSERT_TRUE(hasEotf(store, HAL_DATASPACE_BT2020_PQ, luminance));
        EXPECT_EQ(e->first, key) << luminance;
    }
    EXPECT_EQ(showAll(store), (std::vector<std::string>{eotfLine("st2084-pq", 1000, 10),
                                                        eotfLine("st2084-pq", 4000, 40)}));
    EXPECT_TRUE(log.messages().empty());
}

// OETF tables are found in two steps: product_peak picks a root, then max_luminance picks an entry
// inside that root. Both steps use the rule of smallest key large enough, else the largest.
TEST_F(PresetFixture, OetfRootSelectsTheSmallestRootKeyLargeEnough) {
    Json::Value doc(Json::objectValue);
    doc["oetf"].append(
        keyed(keyed(lutEntry("gamma2.2", 33, 50), "product_peak", 500), "max_luminance", 4000));
    doc["oetf"].append(
        keyed(keyed(lutEntry("gamma2.2", 33, 51), "product_peak", 500), "max_luminance", 1000));
    // Has no product_peak, so it is filed under root 0. Its max_luminance of 100 is the key inside
    // that root and has no say in choosing the root.
    doc["oetf"].append(keyed(lutEntry("gamma2.2", 33, 1), "max_luminance", 100));
    ASSERT_TRUE(loadJson(doc));
    // The roots are 0 and 500. Luminance 0 matches root 0, 100 is already above it and moves to
    // 500, and 1000 is above both and falls back to 500.
    const std::pair<uint32_t, uint32_t> rootCases[] = {{0, 0}, {100, 500}, {500, 500}, {1000, 500}};
    for (const auto& [luminance, rootKey] : rootCases) {
        const auto root = store.getOetfRoot(kGamma22 | HAL_DATASPACE_STANDARD_BT709, luminance);
        ASSERT_TRUE(hasOetfRoot(store, kGamma22 | HAL_DATASPACE_STANDARD_BT709, luminance));
        EXPECT_EQ(root->first, rootKey) << luminance;
    }
    // Root 500 holds the keys 1000 and 4000, which the file gave in the opposite order. The second
    // step is tested on this one root.
    const auto root = store.getOetfRoot(kGamma22, 500);
    const std::pair<uint32_t, uint32_t> entryCases[] = {
        {0, 1000}, {1000, 1000}, {1001, 4000}, {4000, 4000}, {10000, 4000}};
    for (const auto& [luminance, key] : entryCases)
        EXPECT_EQ(store.getOetf(root, luminance)->first, key) << luminance;
    EXPECT_EQ(showAll(store), (std::vector<std::string>{oetfLine("gamma2.2", 0, 100, 1),
                                                        oetfLine("gamma2.2", 500, 1000, 51),
                                                        oetfLine("gamma2.2", 500, 4000, 50)}));
}

// An entry marked default is filed twice: under its own keys, here root 500 with entry 1000, and
// again under root 0 with entry key 0.
TEST_F(PresetFixture, DefaultOetfIsFoundThroughRootZeroOnlyForLuminanceZero) {
    Json::Value doc(Json::objectValue);
    Json::Value entry =
        keyed(keyed(lutEntry("gamma2.2", 33, 7), "product_peak", 500), "max_luminance", 1000);
    entry["default"] = true;
    doc["oetf"].append(entry);
    ASSERT_TRUE(loadJson(doc));
    EXPECT_EQ(store.getOetfRoot(kGamma22, 0)->first, 0u);
    // Root 0 is too small for any luminance above 0, so 1 already selects root 500. 100000 falls
    // back to the largest root, 500, and not to the default one.
    EXPECT_EQ(store.getOetfRoot(kGamma22, 1)->first, 500u);
    EXPECT_EQ(store.getOetfRoot(kGamma22, 100000)->first, 500u);
    const auto defaultRoot = store.getOetfRoot(kGamma22, 0);
    // The copy under root 0 has key 0, not 1000. It is the one entry there, so a luminance of 4000
    // falls back to it, and its words are the same as those of the original.
    EXPECT_EQ(store.getOetf(defaultRoot, 4000)->first, 0u);
    EXPECT_EQ(store.getOetf(defaultRoot, 4000)->second, lutWords(33, 7));
}

// Without product_peak the entry's own root is 0 as well, so the store has a single root. Any
// luminance ends there, either by matching 0 or by falling back to the largest root.
TEST_F(PresetFixture, SoleDefaultRootServesEveryDisplay) {
    Json::Value entry = lutEntry("hlg", 33, 7);
    entry["default"] = true;
    Json::Value doc(Json::objectValue);
    doc["oetf"].append(entry);
    ASSERT_TRUE(loadJson(doc));
    for (uint32_t luminance : {0u, 1u, 1000u, 0xffffffffu}) {
        const auto root = store.getOetfRoot(HAL_DATASPACE_BT2020_HLG, luminance);
        ASSERT_TRUE(hasOetfRoot(store, HAL_DATASPACE_BT2020_HLG, luminance));
        EXPECT_EQ(root->first, 0u);
        // Both filings of the default entry land in the same root, and the duplicate is kept.
        EXPECT_EQ(root->second.size(), 2u);
    }
}

// With root key and entry key equal, the table words decide the order. Tags 300, 100, 200 are
// therefore listed as 100, 200, 300, whatever their order in the file.
TEST_F(PresetFixture, OetfEntriesWithEqualKeysAreOrderedByTheirWords) {
    Json::Value doc(Json::objectValue);
    for (uint32_t tag : {300u, 100u, 200u})
        doc["oetf"].append(keyed(lutEntry("srgb", 33, tag), "product_peak", 400));
    ASSERT_TRUE(loadJson(doc));
    EXPECT_EQ(showAll(store), (std::vector<std::string>{oetfLine("srgb", 400, 0, 100),
                                                        oetfLine("srgb", 400, 0, 200),
                                                        oetfLine("srgb", 400, 0, 300)}));
    const auto root = store.getOetfRoot(HAL_DATASPACE_V0_SRGB, 0);
    ASSERT_TRUE(hasOetfRoot(store, HAL_DATASPACE_V0_SRGB, 0));
    // Among equal keys the lookup returns the first entry, so the table with the smallest words,
    // tag 100, is served.
    EXPECT_EQ(store.getOetf(root, 0)->second, lutWords(33, 100));
}

// The gamut list is kept in reading order and searched from the front. Duplicate pairs are stored
// and shown, but the earliest one is returned.
TEST_F(PresetFixture, GamutMappingMatchesStandardsOnly) {
    Json::Value doc(Json::objectValue);
    doc["gamut_mapping"].append(gamutEntry("bt2020", "bt709", 1, 2));
    doc["gamut_mapping"].append(gamutEntry("bt2020", "bt709", 3, 4));  // never reached
    doc["gamut_mapping"].append(gamutEntry("bt709", "bt709", 5, 6));
    ASSERT_TRUE(loadJson(doc));
    Json::Value later(Json::objectValue);
    later["gamut_mapping"].append(gamutEntry("bt2020", "bt709", 7, 8));
    ASSERT_TRUE(loadJson(later));

    // Transfer and range bits play no part; the first entry read wins, across loads too.
    for (uint32_t source : {uint32_t{HAL_DATASPACE_BT2020_PQ}, uint32_t{HAL_DATASPACE_BT2020_HLG},
                            uint32_t{HAL_DATASPACE_BT2020},
                            uint32_t{HAL_DATASPACE_STANDARD_BT2020 | HAL_DATASPACE_RANGE_FULL}}) {
        // The four sources differ in transfer and range but share the BT2020 standard, so they all
        // reach the pair loaded first, with coefficient 1, and not the later ones starting with 3
        // or 7.
        const auto g = store.getGamutMapping(source, HAL_DATASPACE_V0_SRGB);
        ASSERT_NE(g, store.gamutMappingEnd());
        EXPECT_EQ(g->coef[0], 1);
    }
    // No identity fallback: only a named pair matches.
    EXPECT_EQ(store.getGamutMapping(HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_BT2020_PQ),
              store.gamutMappingEnd());
    // Pairs have a direction: a bt2020 to bt709 entry does not answer for bt709 to bt2020.
    EXPECT_EQ(store.getGamutMapping(HAL_DATASPACE_V0_SRGB, HAL_DATASPACE_BT2020),
              store.gamutMappingEnd());
    // Source and target may be equal when the preset lists such a pair, as the third entry does.
    EXPECT_EQ(store.getGamutMapping(HAL_DATASPACE_V0_SRGB, HAL_DATASPACE_V0_SRGB)->coef[0], 5);
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(showAll(store),
              (std::vector<std::string>{
                  gamutLine("bt2020", "bt709", 1, 2), gamutLine("bt2020", "bt709", 3, 4),
                  gamutLine("bt709", "bt709", 5, 6), gamutLine("bt2020", "bt709", 7, 8)}));
}

// Loading appends to what is there and does not replace or merge. Reading the same file twice
// doubles its entries, and the lists are still sorted afterwards.
TEST_F(PresetFixture, SecondLoadAddsToTheTables) {
    Json::Value doc(Json::objectValue);
    doc["eotf"].append(keyed(lutEntry("st2084-pq", 65, 40), "max_luminance", 4000));
    doc["eotf"].append(keyed(lutEntry("st2084-pq", 65, 10), "max_luminance", 1000));
    doc["oetf"].append(
        keyed(keyed(lutEntry("gamma2.2", 33, 20), "product_peak", 500), "max_luminance", 1000));
    doc["gamut_mapping"].append(gamutEntry("bt2020", "bt709", 1, 2));
    const std::string path = writeFile(toText(doc));
    ASSERT_TRUE(store.load(path.c_str()));
    ASSERT_TRUE(store.load(path.c_str()));
    EXPECT_TRUE(log.messages().empty());
    // Equal EOTF keys may come in any order; the OETF entries share one root.
    EXPECT_EQ(showAll(store),
              (std::vector<std::string>{
                  eotfLine("st2084-pq", 1000, 10), eotfLine("st2084-pq", 1000, 10),
                  eotfLine("st2084-pq", 4000, 40), eotfLine("st2084-pq", 4000, 40),
                  oetfLine("gamma2.2", 500, 1000, 20), oetfLine("gamma2.2", 500, 1000, 20),
                  gamutLine("bt2020", "bt709", 1, 2), gamutLine("bt2020", "bt709", 1, 2)}));
    const auto root = store.getOetfRoot(kGamma22, 0);
    EXPECT_EQ(root->second.size(), 2u);
    // Luminance 0 finds the smallest root and 0xffffffff the largest. Equal positions mean that
    // the second load reused root 500 instead of adding another with the same key.
    EXPECT_EQ(store.getOetfRoot(kGamma22, 0xffffffffu), root) << "one root per root key";
}

// A path that cannot be opened makes load return false and print to stdout. Nothing goes to the
// log, and the entries loaded earlier stay.
TEST_F(PresetFixture, UnopenablePathLeavesTheStoreAsItWas) {
    Json::Value doc(Json::objectValue);
    doc["eotf"].append(lutEntry("hlg", 65, 10));
    ASSERT_TRUE(loadJson(doc));
    const std::vector<std::string> before = showAll(store);
    const std::string missing = dir.path() + "/no such file.json";
    // Starts as true so that the check for false proves the call set it. It is reset by neither
    // capture, so the second check relies on the returned value being false again.
    bool result = true;
    const std::string printed = captureStdout([&] { result = store.load(missing.c_str()); });
    EXPECT_FALSE(result);
    EXPECT_EQ(printed, "load(149)failed to open '" + missing + "'\n");
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(showAll(store), before);

    // A null path is reported like a missing file, with "(null)" as the name.
    const std::string nullPath = captureStdout([&] { result = store.load(nullptr); });
    EXPECT_FALSE(result);
    EXPECT_EQ(nullPath, "load(149)failed to open '(null)'\n");
}

// Keys are shown as signed 32-bit numbers, so 4294967295 prints as -1 and 2147483648 as
// -2147483648. The table words are shown after masking to their width.
TEST_F(PresetFixture, ShowLinesPrintMaskedWordsAndSignedNumbers) {
    Json::Value doc(Json::objectValue);
    // EOTF x words keep 10 bits, y words 16; OETF the other way round.
    Json::Value e = keyed(lutEntry("st2084-pq", 65, 0), "max_luminance", 4294967295u);
    // 0x12345 keeps its low 10 bits, 0x345, which is 837. 0xabcdef keeps its low 16 bits, 0xcdef,
    // which is 52719. The last pair has no bits inside the masks and shows as (0, 0).
    e["x-values"][0] = 0x12345;
    e["y-values"][0] = 0xabcdef;
    e["x-values"][64] = 0xfffffc00u;
    e["y-values"][64] = 0x80000000u;
    doc["eotf"].append(e);
    Json::Value o =
        keyed(keyed(lutEntry("gamma2.8", 33, 0), "product_peak", 2147483648u), "max_luminance", 7);
    // The widths swap here: 0x12345 keeps 0x2345, which is 9029, and 0xabcdef keeps 0x1ef, which
    // is 495. At the end 0xffffffff gives 65535 and 0x401 gives 1.
    o["x-values"][0] = 0x12345;
    o["y-values"][0] = 0xabcdef;
    o["x-values"][32] = 0xffffffffu;
    o["y-values"][32] = 0x401;
    doc["oetf"].append(o);
    doc["gamut_mapping"].append(gamutEntry("bt601-525 unadjusted", "film", -1, 2147483647));
    ASSERT_TRUE(loadJson(doc));
    EXPECT_EQ(captureStdout([&] { store.showEotf(); }),
              "showEotf(177)EOTF[st2084-pq]: -1 nit, (837, 52719) - (0, 0)\n");
    EXPECT_EQ(captureStdout([&] { store.showOetf(); }),
              "showOetf(195)OETF[gamma2.8]: -2147483648 nit <- 7 nit, (9029, 495) - (65535, 1)\n");
    EXPECT_EQ(captureStdout([&] { store.showGM(); }),
              "showGM(211)GM[bt601-525 unadjusted -> film]:(-1, 2147483647)\n");
}

TEST_F(PresetFixture, ShowListsTransfersInIndexOrder) {
    Json::Value doc(Json::objectValue);
    // Entries are written from the highest index down, so the expected ascending order can come
    // from the store and not from the file. The index doubles as the tag, which ties each line to
    // its transfer.
    for (int t = Hdr10Lut::kTransferCount - 1; t >= 0; --t) {
        doc["eotf"].append(lutEntry(kTransferNames[t].name, 65, t));
        doc["oetf"].append(lutEntry(kTransferNames[t].name, 33, t));
    }
    ASSERT_TRUE(loadJson(doc));
    std::vector<std::string> expected;
    // These entries are given no keys here. They show as 4000 nit for an EOTF, and as 0 for both
    // the root and the entry of an OETF.
    for (unsigned t = 0; t < Hdr10Lut::kTransferCount; ++t)
        expected.push_back(eotfLine(kTransferNames[t].name, 4000, t));
    for (unsigned t = 0; t < Hdr10Lut::kTransferCount; ++t)
        expected.push_back(oetfLine(kTransferNames[t].name, 0, 0, t));
    EXPECT_EQ(showAll(store), expected);
}

// Index 0 is a list like the others once a preset fills it. A dataspace that sets just a standard
// has zero transfer bits and finds it too.
TEST_F(PresetFixture, UnspecifiedTransferIsFoundForIndexZero) {
    Json::Value doc(Json::objectValue);
    doc["eotf"].append(lutEntry("unspecified", 65, 3));
    doc["oetf"].append(lutEntry("unspecified", 33, 4));
    ASSERT_TRUE(loadJson(doc));
    const auto e = store.getEotf(HAL_DATASPACE_UNKNOWN, 100);
    ASSERT_TRUE(hasEotf(store, HAL_DATASPACE_UNKNOWN, 100));
    EXPECT_EQ(e->second, lutWords(65, 3));
    const auto root = store.getOetfRoot(HAL_DATASPACE_STANDARD_BT709, 100);
    ASSERT_TRUE(hasOetfRoot(store, HAL_DATASPACE_STANDARD_BT709, 100));
    EXPECT_EQ(store.getOetf(root, 100)->second, lutWords(33, 4));
    EXPECT_TRUE(log.messages().empty());
}

// Filing one OETF table directly keeps the store's shape: a table that is
// not 33 + 33 unsigned words, or a transfer without a list, is refused.
TEST_F(PresetFixture, RegisterSingleOetfFilesOnlyWellFormedTables) {
    Json::Value textValue = lutEntry("hlg", 33, 5);
    // A number written as text is refused even though "3" could be converted, and a single such
    // value rejects the whole table.
    textValue["x-values"][3] = "3";
    struct Case {
        Json::Value entry;
        unsigned transfer;
        std::vector<std::string> messages;
        bool filed;
    };
    // Transfer 4 is gamma2.2 although the entries say "hlg": the index passed by the caller
    // decides where the table goes. A refused entry leaves one message and files nothing.
    const std::vector<Case> cases = {
        {lutEntry("hlg", 33, 5), 4, {}, true},
        {[] {
             Json::Value e = lutEntry("hlg", 33, 5);
             e.removeMember("function");  // the transfer comes from the caller
             return e;
         }(),
         4, {}, true},
        {lutEntry("hlg", 33, 5), 9, {"transfer index 9 has no OETF list"}, false},
        {Json::Value(Json::arrayValue), 4, {"an entry of 'oetf' is not an object"}, false},
        {lutEntry("hlg", 65, 5), 4, {"invalid number of oetf LUT values: 65, 65"}, false},
        {textValue, 4, {"invalid value of 'x-values' in an entry of 'oetf'"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toText(c.entry));
        // A new store per case keeps tables filed by one case out of the next. Its constructor
        // logs a banner, so the log has to be cleared after this line and before the call under
        // test.
        Hdr10Lut fresh;
        log.clear();
        Json::Value entry = c.entry;
        // 700 becomes the root key and 9 the entry key, as the checks on the filed entry below
        // show.
        fresh.registerSingleOetf(entry, c.transfer, 700, 9);
        EXPECT_EQ(log.messages(), c.messages);
        log.clear();
        const auto root = fresh.getOetfRoot(kGamma22, 0);
        EXPECT_EQ(hasOetfRoot(fresh, kGamma22, 0), c.filed);
        if (c.filed) {
            EXPECT_EQ(root->first, 700u);
            ASSERT_EQ(root->second.size(), 1u);
            EXPECT_EQ(root->second.front(), (Hdr10Lut::OetfEntry{9, lutWords(33, 5)}));
        }
    }
}

// Loads take the store's lock: entries of concurrent loads are all filed.
TEST_F(PresetFixture, ConcurrentLoadsFileEveryEntry) {
    Json::Value doc(Json::objectValue);
    doc["eotf"].append(lutEntry("hlg", 65, 1));
    doc["oetf"].append(keyed(lutEntry("hlg", 33, 1), "product_peak", 600));
    doc["gamut_mapping"].append(gamutEntry("bt2020", "bt709", 1, 2));
    const std::string path = writeFile(toText(doc));
    constexpr int kThreads = 4;
    constexpr int kLoads = 25;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            // Each thread loads the same file 25 times, so 4 threads make 100 loads. A lost update
            // in any of the three tables would show as a missing entry.
            for (int n = 0; n < kLoads; ++n) EXPECT_TRUE(store.load(path.c_str()));
        });
    // The threads must be finished before the store is read, or the counts below would race with
    // the loads.
    for (auto& t : threads) t.join();
    // A load adds one EOTF, one OETF and one gamut entry, so 3 * 4 * 25 gives 300 lines. The 100
    // OETF entries share root 600.
    EXPECT_EQ(showAll(store).size(), 3u * kThreads * kLoads);
    EXPECT_EQ(store.getOetfRoot(HAL_DATASPACE_BT2020_HLG, 0)->second.size(),
              size_t{kThreads * kLoads});
    expectStoreShape(store);
}

// The example preset shipped with the project.
TEST_F(PresetFixture, ExamplePresetLoadsCleanly) {
    ASSERT_TRUE(store.load(TONEMILL_EXAMPLE_PRESET));
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(showAll(store),
              (std::vector<std::string>{
                  "showEotf(177)EOTF[srgb]: 100 nit, (0, 0) - (1023, 65535)",
                  "showEotf(177)EOTF[st2084-pq]: 1000 nit, (0, 0) - (1023, 65535)",
                  "showEotf(177)EOTF[st2084-pq]: 4000 nit, (0, 0) - (1023, 65535)",
                  "showEotf(177)EOTF[hlg]: 1000 nit, (0, 0) - (1023, 65535)",
                  "showOetf(195)OETF[srgb]: 0 nit <- 0 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[srgb]: 500 nit <- 1000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[srgb]: 500 nit <- 4000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[srgb]: 1000 nit <- 1000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[srgb]: 1000 nit <- 4000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[gamma2.2]: 0 nit <- 0 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[gamma2.2]: 500 nit <- 1000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[gamma2.2]: 500 nit <- 4000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[gamma2.2]: 1000 nit <- 1000 nit, (0, 0) - (65535, 1023)",
                  "showOetf(195)OETF[gamma2.2]: 1000 nit <- 4000 nit, (0, 0) - (65535, 1023)",
                  "showGM(211)GM[bt2020 -> bt709]:(27205, 18329)",
                  "showGM(211)GM[dci-p3 -> bt709]:(20069, 17994)",
                  "showGM(211)GM[bt709 -> bt2020]:(10279, 14673)",
                  "showGM(211)GM[bt2020 -> dci-p3]:(22013, 16659)",
              }));
    expectStoreShape(store);
}

// A store names its build-time preset in the banner; the default build names none.
TEST(PresetStart, ConstructorLogsTheBuildTimeSetting) {
    LogCapture log;
    std::string printed;
    // The store is built inside the capture, with the log capture already in place, because the
    // constructor itself logs and may print.
    printed = captureStdout([] { Hdr10Lut store; });
    const std::string setting = TONEMILL_HDR10_PRESET_SETTING;
    ASSERT_FALSE(log.lines().empty());
    const LogLine banner = log.lines().front();
    EXPECT_EQ(banner.priority, 3);
    EXPECT_EQ(banner.tag, "libtonemill");
    EXPECT_EQ(banner.message,
              "Loading HDR10 preset from " +
                  (setting.empty() ? std::string("no hdr10 preset file") : setting));
    // With a named preset the load may add log lines and output, so just the banner is compared.
    // An empty store logs nothing more and prints nothing.
    if (setting.empty()) {
        EXPECT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(printed, "");
    }
}

TEST(PresetStart, NamedPresetIsLoadedAndShown) {
    if (std::string(TONEMILL_HDR10_PRESET_SETTING).size() != 0)
        GTEST_SKIP() << "stores start with the build-time preset in this build";
    LogCapture log;
    Hdr10Lut store;
    log.clear();
    const std::string printed =
        captureStdout([&] { startPresetStore(store, TONEMILL_EXAMPLE_PRESET); });
    EXPECT_EQ(log.messages(), (std::vector<std::string>{std::string("Loading HDR10 preset from ") +
                                                        TONEMILL_EXAMPLE_PRESET}));
    EXPECT_EQ(log.lines().front().priority, 3);
    EXPECT_EQ(splitLines(printed), showAll(store));
    EXPECT_EQ(splitLines(printed).size(), 18u);
    EXPECT_TRUE(hasEotf(store, HAL_DATASPACE_BT2020_PQ, 1000));
}

TEST(PresetStart, MissingNamedPresetLeavesTheStoreEmpty) {
    if (std::string(TONEMILL_HDR10_PRESET_SETTING).size() != 0)
        GTEST_SKIP() << "stores start with the build-time preset in this build";
    LogCapture log;
    Hdr10Lut store;
    log.clear();
    const std::string printed =
        captureStdout([&] { startPresetStore(store, "/nonexistent/preset.json"); });
    // The failed load is the whole output: no show lines follow it. The banner is still logged
    // with the path, so the log alone does not tell that the load failed.
    EXPECT_EQ(printed, "load(149)failed to open '/nonexistent/preset.json'\n");
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"Loading HDR10 preset from /nonexistent/preset.json"}));
}

TEST(PresetStart, GlobalStoreStartsWithTheBuildTimeSetting) {
    if (std::string(TONEMILL_HDR10_PRESET_SETTING).empty()) {
        LogCapture log;
        // The global store already exists when the test body runs, so its banner is not in this
        // capture. The single message comes from the EOTF lookup, as the gamut lookup logs
        // nothing.
        EXPECT_EQ(gHdr10Lut.getEotf(HAL_DATASPACE_BT2020_PQ, 1000), gHdr10Lut.eotfNotFound());
        EXPECT_EQ(gHdr10Lut.getGamutMapping(HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_V0_SRGB),
                  gHdr10Lut.gamutMappingEnd());
        EXPECT_EQ(log.messages(), (std::vector<std::string>{"no EOTF is defined for st2084-pq"}));
    }
}

// Loading the shared library builds its global store, which logs the banner
// at debug priority and prints nothing for an empty store.
TEST(PresetStart, LibraryLoadBuildsTheGlobalStore) {
    // Has to exist before dlopen, which runs the library's static constructors and with them the
    // store's banner.
    LogCapture log;
    void* library = nullptr;
    const std::string printed = captureStdout(
        [&] { library = dlopen(TONEMILL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL); });
    ASSERT_NE(library, nullptr) << dlerror();
    // The library builds its own store, not the one of this test binary.
    void* global = dlsym(library, "gHdr10Lut");
    // A non-null address shows that the library exports the variable. The next check shows that it
    // is a separate object from the one linked into this binary.
    EXPECT_NE(global, nullptr);
    EXPECT_NE(global, static_cast<void*>(&gHdr10Lut));
    const std::string setting = TONEMILL_HDR10_PRESET_SETTING;
    const std::vector<LogLine> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(),
              (LogLine{3, "libtonemill",
                       "Loading HDR10 preset from " +
                           (setting.empty() ? std::string("no hdr10 preset file") : setting)}));
    if (setting.empty()) EXPECT_EQ(printed, "");
    // Comes after the last use of the library's address, which is invalid once the library is
    // unloaded.
    dlclose(library);
}

}  // namespace
}  // namespace tonemill::test
