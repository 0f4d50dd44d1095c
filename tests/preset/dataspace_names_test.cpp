/*
 * Checks the tables that tie dataspace codes to the names used in preset files, then the lookup
 * that turns an entry's function name into a transfer index. The table tests go through the rows
 * in both directions, because a row's position has to agree with the bit field of its code. The
 * lookup tests use near misses and values that are not text, and expect -1 with one logged message
 * instead of an exception.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <system/graphics.h>

#include <string>
#include <vector>

#include "preset/DataspaceNames.h"
#include "tests/support/capture.h"
#include "tonemill/Hdr10Lut.h"

namespace tonemill {
namespace {

// The names are matched and printed byte for byte, so the tables are checked
// row by row against the spellings the preset files use.
TEST(DataspaceNames, TransferRowsAreIndexedByTransferField) {
    // A code is its row number shifted left by 22 bits: row 7 is 7 << 22 = 0x1c00000. Inserting a
    // row in the middle would break this.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0x0, "unspecified"},    {0x400000, "linear"},     {0x800000, "srgb"},
        {0xc00000, "smpte170m"}, {0x1000000, "gamma2.2"},  {0x1400000, "gamma2.6"},
        {0x1800000, "gamma2.8"}, {0x1c00000, "st2084-pq"}, {0x2000000, "hlg"},
    };
    // A fatal check, since the loop would otherwise index past the end of a shorter table.
    ASSERT_EQ(kTransferNames.size(), expected.size());
    for (unsigned i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kTransferNames[i].code, expected[i].first) << i;
        EXPECT_EQ(kTransferNames[i].name, expected[i].second) << i;
        EXPECT_EQ(transferName(i), expected[i].second) << i;
        EXPECT_EQ(transferIndex(expected[i].first), i);
    }
    // 9 is the first index past the table and 31 the largest the five-bit field can hold.
    EXPECT_EQ(transferName(9), nullptr);
    EXPECT_EQ(transferName(31), nullptr);
}

TEST(DataspaceNames, StandardRowsAreIndexedByStandardField) {
    // Here the row number is shifted left by 16 bits, so row 10 is 0xa0000.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {0x0, "unspecified"},   {0x10000, "bt709"},
        {0x20000, "bt601-625"}, {0x30000, "bt601-625 unadjusted"},
        {0x40000, "bt601-525"}, {0x50000, "bt601-525 unadjusted"},
        {0x60000, "bt2020"},    {0x70000, "bt2020_constant"},
        {0x80000, "bt470m"},    {0x90000, "film"},
        {0xa0000, "dci-p3"},    {0xb0000, "adobe rgb"},
    };
    ASSERT_EQ(kStandardNames.size(), expected.size());
    for (unsigned i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(kStandardNames[i].code, expected[i].first) << i;
        EXPECT_EQ(kStandardNames[i].name, expected[i].second) << i;
        // This lookup takes the shifted code, while transferName takes the plain row number.
        EXPECT_EQ(standardName(expected[i].first), expected[i].second) << i;
        EXPECT_EQ(standardCodeFromName(expected[i].second), expected[i].first) << i;
    }
    EXPECT_EQ(standardName(0xc0000), nullptr);
}

TEST(DataspaceNames, StandardNamesMatchExactly) {
    for (const char* name : {"BT709", "bt709 ", " bt709", "bt2020-constant", "bt2020 constant",
                             "dci_p3", "bt601_525", "bt601-625  unadjusted", "adobe-rgb", ""}) {
        EXPECT_EQ(standardCodeFromName(name), std::nullopt) << '"' << name << '"';
    }
    // A NUL inside the text is part of it.
    EXPECT_EQ(standardCodeFromName(std::string_view("bt709\0", 6)), std::nullopt);
}

TEST(DataspaceNames, FieldsIgnoreRangeAndOtherBits) {
    struct Case {
        uint32_t dataspace;
        unsigned transfer;
        uint32_t standard;
    };
    // The transfer field is five bits from bit 22 and the standard field six bits from bit 16, so
    // a word of all ones gives 31 and 0x3f0000. The index comes back even where the table has no
    // row, as with 9.
    const Case cases[] = {
        {HAL_DATASPACE_BT2020_PQ, 7, 0x60000},
        {HAL_DATASPACE_STANDARD_BT2020 | HAL_DATASPACE_TRANSFER_ST2084, 7, 0x60000},
        {HAL_DATASPACE_BT2020_PQ | HAL_DATASPACE_RANGE_LIMITED, 7, 0x60000},
        {HAL_DATASPACE_V0_SRGB, 2, 0x10000},
        {HAL_DATASPACE_DISPLAY_P3, 2, 0xa0000},
        {HAL_DATASPACE_BT2020_HLG, 8, 0x60000},
        {9u << 22, 9, 0},
        {0xffffffffu, 31, 0x3f0000},
        {HAL_DATASPACE_UNKNOWN, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transferIndex(c.dataspace), c.transfer) << std::hex << c.dataspace;
        EXPECT_EQ(standardCode(c.dataspace), c.standard) << std::hex << c.dataspace;
    }
}

Json::Value entryWithFunction(const Json::Value& function) {
    Json::Value entry(Json::objectValue);
    entry["function"] = function;
    return entry;
}

TEST(TransferFunctionType, NamesAreComparedExactly) {
    struct Case {
        Json::Value entry;
        int expected;
        std::vector<std::string> messages;
    };
    Json::Value array(Json::arrayValue);
    array.append("hlg");
    Json::Value object(Json::objectValue);
    object["hlg"] = 1;
    // Numbers and booleans are turned into text for the message, null and missing functions into
    // an empty text, and containers into a fixed phrase. The name with a NUL inside is rejected by
    // its full length, but its message ends at the NUL and so reads like a valid name.
    const std::vector<Case> cases = {
        {entryWithFunction("st2084-pq"), 7, {}},
        {entryWithFunction("unspecified"), 0, {}},
        {entryWithFunction("linear"), 1, {}},
        {entryWithFunction("srgb"), 2, {}},
        {entryWithFunction("smpte170m"), 3, {}},
        {entryWithFunction("gamma2.2"), 4, {}},
        {entryWithFunction("gamma2.6"), 5, {}},
        {entryWithFunction("gamma2.8"), 6, {}},
        {entryWithFunction("hlg"), 8, {}},
        {entryWithFunction("ST2084-PQ"), -1, {"unknown Transfer ST2084-PQ"}},
        {entryWithFunction("st2084"), -1, {"unknown Transfer st2084"}},
        {entryWithFunction(" hlg"), -1, {"unknown Transfer  hlg"}},
        {entryWithFunction("hlg "), -1, {"unknown Transfer hlg "}},
        {entryWithFunction(""), -1, {"unknown Transfer "}},
        {entryWithFunction(Json::Value(std::string("hlg\0", 4))), -1, {"unknown Transfer hlg"}},
        // Not text: never a name, and never an exception.
        {entryWithFunction(7), -1, {"unknown Transfer 7"}},
        {entryWithFunction(true), -1, {"unknown Transfer true"}},
        {entryWithFunction(Json::Value()), -1, {"unknown Transfer "}},
        {entryWithFunction(array), -1, {"unknown Transfer (not text)"}},
        {entryWithFunction(object), -1, {"unknown Transfer (not text)"}},
        {Json::Value(Json::objectValue), -1, {"unknown Transfer "}},
        {array, -1, {"unknown Transfer "}},
        {Json::Value(3), -1, {"unknown Transfer "}},
    };
    Hdr10Lut store;
    test::LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStyledString());
        // One capture serves the whole table, so the messages of the previous case have to go
        // first.
        log.clear();
        // The non-const [] of a Json::Value adds a null member for a missing key, so a copy is
        // passed and compared afterwards to show that the lookup added nothing.
        Json::Value entry = c.entry;
        EXPECT_EQ(store.getTransferFunctionType(entry), c.expected);
        EXPECT_EQ(log.messages(), c.messages);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.priority, 6);
            EXPECT_EQ(line.tag, "libtonemill");
        }
        EXPECT_EQ(entry, c.entry) << "the entry must be left as it was";
    }
}

}  // namespace
}  // namespace tonemill
