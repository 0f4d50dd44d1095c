// Preset files that are malformed or hostile: the load never stops the
// process, never lets an exception out, and every valid entry is filed.
#include <gtest/gtest.h>
#include <system/graphics.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/preset/preset_fixture.h"

namespace tonemill::test {
namespace {

// Text of `entry` with member `key` holding the raw JSON text `raw`.
std::string entryWith(Json::Value entry, const std::string& key, const std::string& raw) {
    // Works on a copy, so the shared constants stay intact. The old member goes first, otherwise
    // the key would stand twice in the text. The new member is then spliced in front of the rest,
    // with the opening brace of `text` cut off by substr(1): {"a":1,"b":2} with key b and raw -1
    // becomes {"b":-1,"a":1}. This needs toText() to start its output with the brace. An entry
    // left empty gets no comma.
    entry.removeMember(key);
    const std::string text = toText(entry);
    return "{\"" + key + "\":" + raw + (entry.empty() ? "" : ",") + text.substr(1);
}

// Calls can be nested to change several members, since each takes and returns a copy. It suits
// values that Json::Value can hold; entryWith() is for values that must reach the file as exact
// text.
Json::Value with(Json::Value entry, const char* key, const Json::Value& value) {
    entry[key] = value;
    return entry;
}

// Text of an array of `count` small numbers whose element `index` is `raw`.
std::string arrayWith(unsigned count, unsigned index, const std::string& raw) {
    // arrayWith(9, 4, "\"1\"") gives [0,1,2,3,"1",5,6,7,8]. The length stays right, so a count
    // check passes and only the one element can be at fault. An `index` at or beyond `count` would
    // leave plain numbers.
    std::string text = "[";
    for (unsigned i = 0; i < count; ++i) {
        if (i) text += ",";
        text += i == index ? raw : std::to_string(i);
    }
    return text + "]";
}

// The good entries carry 900 or 9 where the tested ones below carry 100. The show lines include
// these numbers, so an expected line tells which entry was filed.
const Json::Value kGoodEotf = lutEntry("hlg", 65, 900);
const Json::Value kGoodOetf = lutEntry("hlg", 33, 900);
const Json::Value kGoodGamut = gamutEntry("bt709", "bt2020", 9, 9);
// Entries of the hostile cases use transfer st2084-pq, which shows before
// hlg, and gamut mappings come after the good one.
const Json::Value kEotf = lutEntry("st2084-pq", 65, 100);
const Json::Value kOetf = lutEntry("st2084-pq", 33, 100);
const Json::Value kGamut = gamutEntry("bt2020", "bt709", 100, 100);

// One entry to be placed among good ones, with the outcome it must have. Each case lists either
// one message and no accepted lines, or accepted lines and no message. `entry` has to be
// well-formed JSON even when its content is wrong, since a syntax error would fail the whole file.
struct EntryCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits or underscores.
    std::string name;
    std::string kind;   // member the entry is added to
    std::string entry;  // raw JSON text
    std::vector<std::string> messages;
    std::vector<std::string> accepted;  // show lines of the entry when it is filed
};

// Cases show by name in test output.
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

// The expected message names the key and the kind but not the value, so text, negative, oversized
// and nested values of one key share the same expectation.
std::string invalid(const std::string& key, const std::string& kind) {
    return "invalid value of '" + key + "' in an entry of '" + kind + "'";
}

// Most rejected entries have a single fault, so the message can only come from it. Two cases
// combine faults to pin the order of checks: a numeric "function" with empty x-values reports only
// the count, and three bad OETF keys report only product_peak. Limits are tried from both sides:
// 4294967295 is filed and 4294967296 refused. A fraction is truncated, 1000.7 to 1000, but -0.5 is
// refused although truncation would make it 0.
std::vector<EntryCase> entryCases() {
    const std::string notEotf = "an entry of 'eotf' is not an object";
    std::vector<EntryCase> cases = {
        // Entries that are not objects.
        {"EotfEntryNumber", "eotf", "5", {notEotf}, {}},
        {"EotfEntryText", "eotf", "\"hlg\"", {notEotf}, {}},
        {"EotfEntryNull", "eotf", "null", {notEotf}, {}},
        {"EotfEntryArray", "eotf", "[{\"function\":\"hlg\"}]", {notEotf}, {}},
        {"EotfEntryBool", "eotf", "true", {notEotf}, {}},
        {"OetfEntryText", "oetf", "\"oetf\"", {"an entry of 'oetf' is not an object"}, {}},
        {"GamutEntryArray",
         "gamut_mapping",
         "[1]",
         {"an entry of 'gamut_mapping' is not an object"},
         {}},
        {"GamutEntryNull",
         "gamut_mapping",
         "null",
         {"an entry of 'gamut_mapping' is not an object"},
         {}},
        // "function" that is not text.
        {"EotfFunctionNumber",
         "eotf",
         entryWith(kEotf, "function", "7"),
         {invalid("function", "eotf")},
         {}},
        {"EotfFunctionNull",
         "eotf",
         entryWith(kEotf, "function", "null"),
         {invalid("function", "eotf")},
         {}},
        {"EotfFunctionArray",
         "eotf",
         entryWith(kEotf, "function", "[\"hlg\"]"),
         {invalid("function", "eotf")},
         {}},
        {"EotfFunctionObject",
         "eotf",
         entryWith(kEotf, "function", "{\"hlg\":1}"),
         {invalid("function", "eotf")},
         {}},
        {"OetfFunctionBool",
         "oetf",
         entryWith(kOetf, "function", "false"),
         {invalid("function", "oetf")},
         {}},
        // Counts still come before the type of "function".
        {"EotfFunctionNumberWrongCount",
         "eotf",
         toText(with(with(kEotf, "function", 7), "x-values", Json::Value(Json::arrayValue))),
         {"invalid number of eotf LUT values: 0, 65"},
         {}},
        // Keys that are not unsigned 32-bit numbers.
        {"MaxLuminanceText",
         "eotf",
         entryWith(kEotf, "max_luminance", "\"1000\""),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceNegative",
         "eotf",
         entryWith(kEotf, "max_luminance", "-1"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceNegativeFraction",
         "eotf",
         entryWith(kEotf, "max_luminance", "-0.5"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceTooLarge",
         "eotf",
         entryWith(kEotf, "max_luminance", "4294967296"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceHugeReal",
         "eotf",
         entryWith(kEotf, "max_luminance", "1e30"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceBeyond64Bits",
         "eotf",
         entryWith(kEotf, "max_luminance", "99999999999999999999999"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceArray",
         "eotf",
         entryWith(kEotf, "max_luminance", "[1000]"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"MaxLuminanceObject",
         "eotf",
         entryWith(kEotf, "max_luminance", "{}"),
         {invalid("max_luminance", "eotf")},
         {}},
        {"ProductPeakText",
         "oetf",
         entryWith(kOetf, "product_peak", "\"500\""),
         {invalid("product_peak", "oetf")},
         {}},
        {"ProductPeakNegative",
         "oetf",
         entryWith(kOetf, "product_peak", "-500"),
         {invalid("product_peak", "oetf")},
         {}},
        {"OetfMaxLuminanceTooLarge",
         "oetf",
         entryWith(kOetf, "max_luminance", "4294967296"),
         {invalid("max_luminance", "oetf")},
         {}},
        {"ProductPeakIsReadFirst",
         "oetf",
         toText(
             with(with(with(kOetf, "default", "no"), "max_luminance", -1), "product_peak", "500")),
         {invalid("product_peak", "oetf")},
         {}},
        {"DefaultText",
         "oetf",
         entryWith(kOetf, "default", "\"yes\""),
         {invalid("default", "oetf")},
         {}},
        {"DefaultArray",
         "oetf",
         entryWith(kOetf, "default", "[true]"),
         {invalid("default", "oetf")},
         {}},
        {"DefaultObject",
         "oetf",
         entryWith(kOetf, "default", "{}"),
         {invalid("default", "oetf")},
         {}},
        // Table values that are not unsigned 32-bit numbers.
        {"XValueText",
         "eotf",
         entryWith(kEotf, "x-values", arrayWith(65, 5, "\"1\"")),
         {invalid("x-values", "eotf")},
         {}},
        {"YValueNegative",
         "eotf",
         entryWith(kEotf, "y-values", arrayWith(65, 64, "-1")),
         {invalid("y-values", "eotf")},
         {}},
        {"XValueTooLarge",
         "eotf",
         entryWith(kEotf, "x-values", arrayWith(65, 0, "4294967296")),
         {invalid("x-values", "eotf")},
         {}},
        {"XValueArray",
         "eotf",
         entryWith(kEotf, "x-values", arrayWith(65, 3, "[]")),
         {invalid("x-values", "eotf")},
         {}},
        {"XValueObject",
         "eotf",
         entryWith(kEotf, "x-values", arrayWith(65, 3, "{\"a\":1}")),
         {invalid("x-values", "eotf")},
         {}},
        {"YValueHugeReal",
         "eotf",
         entryWith(kEotf, "y-values", arrayWith(65, 3, "1e10")),
         {invalid("y-values", "eotf")},
         {}},
        {"OetfYValueText",
         "oetf",
         entryWith(kOetf, "y-values", arrayWith(33, 32, "\"0\"")),
         {invalid("y-values", "oetf")},
         {}},
        {"XValuesNestedArrays",
         "eotf",
         entryWith(
             kEotf, "x-values",
             "[" +
                 [] {
                     // Builds 65 elements, the count an EOTF table needs, so the load gets past
                     // the count check and has to refuse the type of the elements.
                     std::string s;
                     for (int i = 0; i < 65; ++i) s += i ? ",[[1]]" : "[[1]]";
                     return s;
                 }() +
                 "]"),
         {invalid("x-values", "eotf")},
         {}},
        // A table given as an object has no elements.
        {"XValuesObject",
         "eotf",
         entryWith(kEotf, "x-values",
                   [] {
                       // The object has 65 members, "0" to "64". Json::Value::size() counts the
                       // members of an object too, so a check by size alone would take this for a
                       // full table; the expected message reports 0 x-values instead.
                       std::string s = "{";
                       for (int i = 0; i < 65; ++i)
                           s += (i ? ",\"" : "\"") + std::to_string(i) + "\":1";
                       return s + "}";
                   }()),
         {"invalid number of eotf LUT values: 0, 65"},
         {}},
        // Standards that are not text, coefficients outside int32.
        {"SourceNumber",
         "gamut_mapping",
         entryWith(kGamut, "source", "5"),
         {invalid("source", "gamut_mapping")},
         {}},
        {"SourceNull",
         "gamut_mapping",
         entryWith(kGamut, "source", "null"),
         {invalid("source", "gamut_mapping")},
         {}},
        {"TargetArray",
         "gamut_mapping",
         entryWith(kGamut, "target", "[\"bt709\"]"),
         {invalid("target", "gamut_mapping")},
         {}},
        {"ValueText",
         "gamut_mapping",
         entryWith(kGamut, "values", arrayWith(9, 4, "\"1\"")),
         {invalid("values", "gamut_mapping")},
         {}},
        {"ValueAboveInt32",
         "gamut_mapping",
         entryWith(kGamut, "values", arrayWith(9, 8, "2147483648")),
         {invalid("values", "gamut_mapping")},
         {}},
        {"ValueBelowInt32",
         "gamut_mapping",
         entryWith(kGamut, "values", arrayWith(9, 0, "-2147483649")),
         {invalid("values", "gamut_mapping")},
         {}},
        {"ValueHugeReal",
         "gamut_mapping",
         entryWith(kGamut, "values", arrayWith(9, 0, "-1.5e10")),
         {invalid("values", "gamut_mapping")},
         {}},
        {"ValueArray",
         "gamut_mapping",
         entryWith(kGamut, "values", arrayWith(9, 0, "[1]")),
         {invalid("values", "gamut_mapping")},
         {}},
        {"ValuesObject",
         "gamut_mapping",
         entryWith(kGamut, "values",
                   "{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6,\"g\":7,\"h\":8,\"i\":9}"),
         {"invalid number of values in: bt2020 -> bt709"},
         {}},
        // Numbers the JSON library reads without a loss of type: filed as it
        // converts them (fractions truncated, null 0, true 1).
        {"MaxLuminanceAtTheTop",
         "eotf",
         entryWith(kEotf, "max_luminance", "4294967295"),
         {},
         {eotfLine("st2084-pq", 4294967295u, 100)}},
        {"MaxLuminanceFraction",
         "eotf",
         entryWith(kEotf, "max_luminance", "1000.7"),
         {},
         {eotfLine("st2084-pq", 1000, 100)}},
        {"MaxLuminanceNull",
         "eotf",
         entryWith(kEotf, "max_luminance", "null"),
         {},
         {eotfLine("st2084-pq", 0, 100)}},
        {"MaxLuminanceTrue",
         "eotf",
         entryWith(kEotf, "max_luminance", "true"),
         {},
         {eotfLine("st2084-pq", 1, 100)}},
        {"XValueFraction",
         "eotf",
         entryWith(kEotf, "x-values", arrayWith(65, 0, "100.9")),
         {},
         {"showEotf(177)EOTF[st2084-pq]: 4000 nit, (100, 101) - (64, 103)"}},
        {"DefaultNumber",
         "oetf",
         entryWith(kOetf, "default", "1"),
         {},
         {oetfLine("st2084-pq", 0, 0, 100), oetfLine("st2084-pq", 0, 0, 100)}},
        {"DefaultNull",
         "oetf",
         entryWith(kOetf, "default", "null"),
         {},
         {oetfLine("st2084-pq", 0, 0, 100)}},
        {"ValueAtInt32Bounds",
         "gamut_mapping",
         entryWith(kGamut, "values", "[-2147483648,1,2,3,4,5,6,7,2147483647]"),
         {},
         {gamutLine("bt2020", "bt709", -2147483647 - 1, 2147483647)}},
        {"ValueFraction",
         "gamut_mapping",
         entryWith(kGamut, "values", "[-2.9,1,2,3,4,5,6,7,2.9]"),
         {},
         {gamutLine("bt2020", "bt709", -2, 2)}},
    };
    return cases;
}

// Each case gets its own store, directory and log from the fixture, so nothing filed or logged by
// one case reaches the next. The skip in the fixture's SetUp() applies to all of them.
class HostileEntry : public PresetFixture, public ::testing::WithParamInterface<EntryCase> {};

// The bad entry sits between two good ones of its kind; each kind holds a
// good entry, so the cases also show that nothing else is lost.
TEST_P(HostileEntry, IsSkippedWithOneMessageOrFiledAsConverted) {
    // The document is put together as text rather than as a Json::Value, so the raw entry reaches
    // the reader exactly as the table spells it.
    const EntryCase& c = GetParam();
    // Gives the array of one kind. For a case of kind eotf, "eotf" holds good, tested, good, while
    // "oetf" and "gamut_mapping" hold one good entry each. The good entry after the tested one
    // shows that loading goes on past a refusal.
    auto kind = [&](const char* name, const Json::Value& good) {
        const std::string goodText = toText(good);
        return "\"" + std::string(name) + "\":[" + goodText +
               (c.kind == name ? "," + c.entry + "," + goodText : "") + "]";
    };
    const std::string text = "{" + kind("eotf", kGoodEotf) + "," + kind("oetf", kGoodOetf) + "," +
                             kind("gamut_mapping", kGoodGamut) + "}";
    // A refused entry must not fail the file. The assertion ends the test here, as the later
    // comparisons mean nothing if the load failed.
    ASSERT_TRUE(loadText(text)) << text;
    // Compares the whole log, so a second message for the same entry, or a message about a good
    // one, fails the case.
    EXPECT_EQ(log.messages(), c.messages);
    // EOTF and OETF lines of the st2084-pq entry show before the hlg ones;
    // gamut mappings show in the order they were read.
    std::vector<std::string> expected;
    // Appends the lines expected for one kind. With MaxLuminanceFraction the eotf part is the 1000
    // nit line and then the hlg line twice; with ValueFraction the gamut part is good, accepted,
    // good. The good line is repeated because identical entries are both kept. The local `sorted`
    // hides the helper function of that name inside this lambda.
    auto section = [&](const std::string& name, const std::string& goodLine) {
        const bool here = c.kind == name;
        const bool sorted = name != "gamut_mapping";
        if (here && sorted) expected.insert(expected.end(), c.accepted.begin(), c.accepted.end());
        expected.push_back(goodLine);
        if (here && !sorted) expected.insert(expected.end(), c.accepted.begin(), c.accepted.end());
        if (here) expected.push_back(goodLine);
    };
    // These calls must stay in the order in which showAll() lists the kinds, because the vectors
    // are compared element by element.
    section("eotf", eotfLine("hlg", 4000, 900));
    section("oetf", oetfLine("hlg", 0, 0, 900));
    section("gamut_mapping", gamutLine("bt709", "bt2020", 9, 9));
    EXPECT_EQ(showAll(store), expected);
    expectStoreShape(store);
}

// The lambda supplies the case name as the test suffix in place of a running index, so a single
// case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Types, HostileEntry, ::testing::ValuesIn(entryCases()),
                         [](const auto& info) { return info.param.name; });

// A whole file and the result of loading it. `loaded` and `lines` are separate because a load can
// succeed and still file nothing, as when "eotf" is an object instead of an array.
struct DocumentCase {
    std::string name;
    std::string text;
    bool loaded;
    std::vector<std::string> messages;  // '@' stands for the file's path
    size_t lines;                       // show lines after the load
};

// Cases show by name in test output.
void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.name; }

std::string good() {
    return "\"eotf\":[" + toText(kGoodEotf) + "],\"oetf\":[" + toText(kGoodOetf) +
           "],\"gamut_mapping\":[" + toText(kGoodGamut) + "]";
}

std::vector<DocumentCase> documentCases() {
    // Cases append the column, which counts from 1. In SyntaxError one brace and ten more
    // characters surround good(), so the end of input is at size + 12; in MissingBrace it is at
    // size + 2. In {"eotf": 1e400} the number starts at column 10.
    const std::string syntax = "failed to parse '@': * Line 1, Column ";
    const std::string notObject = "'@' is not a JSON object";
    // JsonCpp limits nesting to 1000 levels by default and throws when that is exceeded, so the
    // two deep cases expect the exception's text without a line and column. The case with 900
    // nested arrays stays below the limit and must load, with its unknown member "other" passed
    // over silently.
    return {
        {"SyntaxError",
         "{" + good() + ",\"eotf\": [",
         false,
         {syntax + std::to_string(good().size() + 12) +
          "\n  Syntax error: value, object or array expected."},
         0},
        {"MissingBrace",
         "{" + good(),
         false,
         {syntax + std::to_string(good().size() + 2) +
          "\n  Missing ',' or '}' in object declaration"},
         0},
        {"EmptyFile",
         "",
         false,
         {syntax + "1\n  Syntax error: value, object or array expected."},
         0},
        {"NumberTooLargeForAnyType",
         "{\"eotf\": 1e400}",
         false,
         {syntax + "10\n  '1e400' is not a number."},
         0},
        {"TopLevelArray", "[{" + good() + "}]", false, {notObject}, 0},
        {"TopLevelNumber", "5", false, {notObject}, 0},
        {"TopLevelText", "\"eotf\"", false, {notObject}, 0},
        {"TopLevelNull", "null", false, {notObject}, 0},
        {"TopLevelBool", "true", false, {notObject}, 0},
        {"DeepArrays",
         std::string(100000, '['),
         false,
         {"failed to parse '@': Exceeded stackLimit in readValue()."},
         0},
        {"DeepObjects",
         [] {
             // Each repetition opens an object inside the one before it. Nothing is closed, but
             // the nesting limit is reached long before the end of the input.
             std::string s;
             for (int i = 0; i < 100000; ++i) s += "{\"a\":";
             return s;
         }(),
         false,
         {"failed to parse '@': Exceeded stackLimit in readValue()."},
         0},
        {"DeepButWithinTheReadersLimit",
         "{\"other\":" + std::string(900, '[') + std::string(900, ']') + "," + good() + "}",
         true,
         {},
         3},
        {"EotfMemberIsAnObject",
         "{\"eotf\":{\"a\":" + toText(kGoodEotf) + "}}",
         true,
         {"'eotf' is not an array of entries"},
         0},
        {"EveryMemberIsAnObject",
         "{\"eotf\":{},\"oetf\":{\"x\":" + toText(kGoodOetf) +
             "},\"gamut_mapping\":{\"g\":" + toText(kGoodGamut) + "}}",
         true,
         {"'eotf' is not an array of entries", "'oetf' is not an array of entries",
          "'gamut_mapping' is not an array of entries"},
         0},
        // What the reader accepts with its default settings is loaded.
        {"CommentsAndTrailingCommas", "// preset\n{" + good() + ",}", true, {}, 3},
        {"TextAfterTheDocument", "{" + good() + "} trailing", true, {}, 3},
        {"ByteOrderMark", "\xef\xbb\xbf{" + good() + "}", true, {}, 3},
    };
}

class HostileDocument : public PresetFixture, public ::testing::WithParamInterface<DocumentCase> {};

// The log and the number of filed lines are checked for failed loads as well, so a failure that
// left part of the document in the store would show.
TEST_P(HostileDocument, FailsWholeOrFilesWhatIsValid) {
    const DocumentCase& c = GetParam();
    // The path is kept instead of going through loadText(), because the expected messages contain
    // it.
    const std::string path = writeFile(c.text);
    // An expectation and not an assertion: if the result is wrong, the messages checked below
    // still help to explain it.
    EXPECT_EQ(store.load(path.c_str()), c.loaded);
    std::vector<std::string> expected;
    for (const auto& m : c.messages) expected.push_back(replaceAll(m, "@", path));
    EXPECT_EQ(log.messages(), expected);
    // messages() is compared as text only, so the priority is checked separately on the captured
    // lines. A case without messages passes through this loop untouched.
    for (const auto& line : log.lines()) EXPECT_EQ(line.priority, 6);
    EXPECT_EQ(showAll(store).size(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Documents, HostileDocument, ::testing::ValuesIn(documentCases()),
                         [](const auto& info) { return info.param.name; });

std::string exampleText() {
    // Binary mode keeps the bytes as they are on disk, so offsets into the string are offsets into
    // the file. If the file can't be opened the result is an empty string, not an error.
    std::ifstream in(TONEMILL_EXAMPLE_PRESET, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads the example into a store of its own and leaves the fixture's store empty. A failed load is
// recorded as a test failure, but the lines are still returned.
std::vector<std::string> exampleLines() {
    Hdr10Lut store;
    EXPECT_TRUE(store.load(TONEMILL_EXAMPLE_PRESET));
    return showAll(store);
}

// True when every line of `part` is in `whole` as often as it is in `part`.
bool containsAll(std::vector<std::string> whole, std::vector<std::string> part) {
    // std::includes needs both ranges sorted. The vectors are taken by value, so callers keep
    // their own order. Repeated lines are counted: a part of {a, a} isn't contained in {a, b}.
    std::sort(whole.begin(), whole.end());
    std::sort(part.begin(), part.end());
    return std::includes(whole.begin(), whole.end(), part.begin(), part.end());
}

// A syntax error fails the whole file: no prefix of a good file files anything.
TEST_F(PresetFixture, TruncatedFilesFileNothing) {
    const std::string text = exampleText();
    // Stops at once if the example couldn't be read or is far too short, since the loop below
    // would then check little or nothing.
    ASSERT_GT(text.size(), 1000u);
    // Offset of the brace that ends the document. A prefix of `length` bytes covers offsets 0 to
    // length - 1, so it holds this brace only when length > closing. With the brace at 1200,
    // lengths up to 1200 must fail and 1201 must load; what follows the brace doesn't matter.
    const size_t closing = text.rfind('}');
    for (size_t length = 0; length < text.size(); ++length) {
        // A new store for each length, so that entries from a prefix that did load can't be
        // mistaken for entries of another.
        Hdr10Lut fresh;
        const std::string path = writeFile(text.substr(0, length));
        const bool loaded = fresh.load(path.c_str());
        EXPECT_EQ(loaded, length > closing) << length;
        if (!loaded) EXPECT_TRUE(showAll(fresh).empty()) << length;
        // writeFile() uses a new name on each call, so without this one file per prefix would pile
        // up in the temporary directory.
        std::remove(path.c_str());
    }
}

// Random byte changes: whatever the reader makes of them, the load returns,
// a failed load files nothing, and whatever was filed has its proper shape.
TEST_F(PresetFixture, MutatedFilesKeepTheStoreSound) {
    const std::string text = exampleText();
    // Brackets, quotes, separators, digits and letters found in numbers and literals. Edits drawn
    // from these are likelier to change structure or values than arbitrary bytes, which tend to
    // end in a plain syntax error.
    const std::string pool = "[]{}\",:-+.0123456789eEtfnul \n\\/x";
    // The seed is fixed and std::mt19937 is fully specified by the standard, so a round number in
    // a failure leads back to the same mutant. Adding or removing a draw changes all mutants after
    // it.
    std::mt19937 random(20240611);
    int loadedCount = 0;
    for (int round = 0; round < 1500; ++round) {
        // Starts again from the unchanged example, so a mutant is at most four edits away from it
        // and has a chance to parse.
        std::string mutant = text;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // Taken from the current length for each edit, because earlier insertions and erasures
            // change it.
            const size_t at = random() % mutant.size();
            // One edit in four draws from all 256 byte values, which includes zero bytes and
            // invalid UTF-8; the others draw from the pool.
            const char byte = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                                : pool[random() % pool.size()];
            switch (random() % 3) {
                case 0:
                    mutant[at] = byte;
                    break;
                case 1:
                    mutant.insert(mutant.begin() + static_cast<long>(at), byte);
                    break;
                default:
                    // Removes one to eight bytes. Near the end of the text, erase() stops at the
                    // last byte.
                    mutant.erase(at, 1 + random() % 8);
                    break;
            }
        }
        Hdr10Lut fresh;
        const std::string path = writeFile(mutant);
        const bool loaded = fresh.load(path.c_str());
        if (loaded) {
            ++loadedCount;
            // A mutant that parses may have lost, changed or gained entries, so there are no exact
            // lines to compare with; only the form of what was filed can be checked.
            expectStoreShape(fresh);
        } else {
            EXPECT_TRUE(showAll(fresh).empty()) << round;
        }
        std::remove(path.c_str());
        // Messages aren't checked here, and clearing them keeps the log from growing over 1500
        // rounds.
        log.clear();
    }
    // Some mutants must still parse, or the entry checks were never reached.
    EXPECT_GT(loadedCount, 0);
}

// Hostile values for any member of an entry, or for the entry itself.
Json::Value hostileValue(std::mt19937& random) {
    // Some of these are valid in some places, such as 0 for a luminance or "hlg" for a function.
    // The caller therefore can't expect a refusal each time.
    static const char* const kTexts[] = {"-1",         "4294967296", "-2147483649",
                                         "2147483648", "1e30",       "-0.5",
                                         "2.5",        "\"x\"",      "\"hlg\"",
                                         "\"\"",       "null",       "true",
                                         "false",      "[]",         "{}",
                                         "[[[]]]",     "[1,2,3]",    "{\"function\":\"hlg\"}",
                                         "\"bt709\"",  "0",          "99999999999999999999999"};
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    // Parsing the text gives each value the type the reader would give it in a file: -1 becomes an
    // integer, while the 23-digit number becomes a double.
    std::istringstream in(kTexts[random() % std::size(kTexts)]);
    Json::parseFromStream(builder, in, &value, &errors);
    return value;
}

// One hostile entry among the example's entries: it logs at most one message
// and every example entry is filed all the same.
TEST_F(PresetFixture, HostileEntriesLeaveTheValidOnesFiled) {
    Json::Value example;
    {
        // The example is parsed into a tree so that single members can be changed. The block
        // limits the parser's helpers to this step.
        std::istringstream in(exampleText());
        Json::CharReaderBuilder builder;
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &example, &errors)) << errors;
    }
    // The lines the example files by itself, as the reference for each round.
    const std::vector<std::string> golden = exampleLines();
    const char* const kinds[] = {"eotf", "oetf", "gamut_mapping"};
    // Members of all three kinds in one list, so a key may be foreign to the chosen entry.
    // Removing it then does nothing, and setting it adds a member that kind doesn't normally have.
    const char* const keys[] = {"function", "max_luminance", "product_peak", "default", "x-values",
                                "y-values", "source",        "target",       "values"};
    std::mt19937 random(7);
    for (int round = 0; round < 600; ++round) {
        Json::Value doc = example;
        const char* kind = kinds[random() % 3];
        // A reference into `doc`, so assigning to it further down changes the document that is
        // written. The example must hold at least one entry of each kind, as the next line divides
        // by their number.
        Json::Value& entries = doc[kind];
        // Copied before it is altered. The original stays in the array, so the changed entry is an
        // additional one.
        Json::Value entry = entries[static_cast<Json::ArrayIndex>(random() % entries.size())];
        // Four kinds of damage with equal chances: the whole entry replaced, a member removed, one
        // table element replaced, or a member overwritten or added.
        switch (random() % 4) {
            case 0:
                entry = hostileValue(random);
                break;
            case 1:
                entry.removeMember(keys[random() % std::size(keys)]);
                break;
            case 2: {
                // Picks x-values half of the time and the other two a quarter each. If the entry
                // lacks the chosen table, it stays as it was and is loaded as a valid duplicate.
                const char* key = random() % 2 ? "x-values" : random() % 2 ? "y-values" : "values";
                // isMember() has to come first, because operator[] on a non-const value would add
                // the missing key as null. The size check keeps the modulo below from dividing by
                // zero.
                if (entry.isMember(key) && entry[key].isArray() && entry[key].size() > 0)
                    entry[key][static_cast<Json::ArrayIndex>(random() % entry[key].size())] =
                        hostileValue(random);
                break;
            }
            default:
                entry[keys[random() % std::size(keys)]] = hostileValue(random);
                break;
        }
        // Put the hostile entry at a random place among the valid ones.
        Json::Value mixed(Json::arrayValue);
        // One more position than there are entries, so the altered entry can also come last.
        const Json::ArrayIndex at = random() % (entries.size() + 1);
        // Runs one step past the last entry for that reason. With three entries and at == 3,
        // entries 0 to 2 are appended first and the altered one in the extra step.
        for (Json::ArrayIndex i = 0; i <= entries.size(); ++i) {
            if (i == at) mixed.append(entry);
            if (i < entries.size()) mixed.append(entries[i]);
        }
        entries = mixed;

        Hdr10Lut fresh;
        // Cleared after the new store is built, so the banner it logs and the messages of earlier
        // rounds don't count against the limit of one.
        log.clear();
        const std::string path = writeFile(toText(doc));
        ASSERT_TRUE(fresh.load(path.c_str())) << toText(entry);
        const std::vector<std::string> lines = showAll(fresh);
        // Containment and not equality, because an altered entry that is still acceptable adds
        // lines of its own.
        EXPECT_TRUE(containsAll(lines, golden)) << toText(entry);
        EXPECT_LE(log.messages().size(), 1u) << toText(entry);
        // A message means the entry was refused and must have added nothing. Together with the
        // containment check above, equal sizes mean the store shows exactly the example's lines.
        if (!log.messages().empty()) EXPECT_EQ(lines.size(), golden.size()) << toText(entry);
        expectStoreShape(fresh);
        std::remove(path.c_str());
    }
}

TEST_F(PresetFixture, HugeArraysAreHandled) {
    // A million elements, far beyond the 65 expected. The array is well-formed, so the reader
    // takes it and the refusal has to come from the count check.
    std::string xs = "[";
    for (int i = 0; i < 1000000; ++i) xs += i ? ",7" : "7";
    xs += "]";
    ASSERT_TRUE(loadText("{\"eotf\":[" + entryWith(kEotf, "x-values", xs) + "," +
                         toText(kGoodEotf) + "]}"));
    // The message gives the x count before the y count; the y-values of kEotf are untouched and
    // still number 65.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"invalid number of eotf LUT values: 1000000, 65"}));
    // Compares the table itself with the words made from 900, the number kGoodEotf was built with,
    // to show that the entry after the oversized one was filed whole.
    EXPECT_EQ(store.getEotf(HAL_DATASPACE_BT2020_HLG, 0)->second, lutWords(65, 900));
}

TEST_F(PresetFixture, ManyEntriesAreAllFiledInKeyOrder) {
    Json::Value many(Json::objectValue);
    // Luminances run from 5000 down to 1, the reverse of key order, so the entries can't end up in
    // order just by being appended. The gamut mappings all share one pair of standards and differ
    // in their first coefficient, i.
    for (uint32_t i = 0; i < 5000; ++i) {
        Json::Value entry = lutEntry("srgb", 65, 1);
        entry["max_luminance"] = 5000 - i;
        // operator[] creates the member as null on first use, and append() turns it into an array.
        many["eotf"].append(entry);
        many["gamut_mapping"].append(gamutEntry("bt709", "bt2020", static_cast<int32_t>(i), 0));
    }
    ASSERT_TRUE(loadJson(many));
    EXPECT_TRUE(log.messages().empty());
    // 5000 of each kind: mappings for the same pair are all kept and don't replace one another.
    EXPECT_EQ(showAll(store).size(), 10000u);
    // The entry made at i = 2500 has the key 5000 - 2500 = 2500, so the lookup has an exact match
    // in the middle of the range.
    EXPECT_EQ(store.getEotf(HAL_DATASPACE_V0_SRGB, 2500)->first, 2500u);
    // Of the 5000 mappings for this pair, the lookup gives the one read first, made at i = 0.
    EXPECT_EQ(store.getGamutMapping(HAL_DATASPACE_V0_SRGB, HAL_DATASPACE_BT2020)->coef[0], 0);
    expectStoreShape(store);
}

}  // namespace
}  // namespace tonemill::test
