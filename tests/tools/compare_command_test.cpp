// `tonemill compare` run as a user runs it, over the pairings of
// tests/data/compare: remuxes, a shift, an edit, payloads left out, fewer
// frames, JSON against film.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/json_text.h"
#include "tests/tools/tool_fixture.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;

// Names are relative to the compiled-in test data folder and carry their own subfolder, since the
// tests draw on both compare/ and containers/.
fs::path data(const std::string& name) { return fs::path(TONEMILL_TEST_DATA_DIR) / name; }

// One expected entry of the result's "frames" array: the frame number on each side, the kind of
// difference and the metadata fields it names.
struct Listed {
    unsigned a, b;
    const char* kind;
    std::vector<std::string> fields;  // not checked when empty
};

// Each row is one run with --json to a file, checked through the exit status and the parsed
// result. Status 0 goes with identical inputs and status 1 with a difference of some kind, even
// one that a shift explains completely.
TEST(CompareCommand, FindsTheOffsetAndTheFramesThatDiffer) {
    test::TempFolder work;
    const std::vector<std::string> curve = {"TargetedSystemDisplayMaximumLuminance"};
    const struct {
        const char* a;
        const char* b;
        std::vector<std::string> options;
        int status;
        bool identical;
        // Positive when B runs late: hevc.hevc against hevc-late2.hevc gives 2, and the same pair
        // swapped gives -2.
        int offset;
        // Can be true while identical is false. A pure shift, or a B with fewer frames whose
        // shared frames agree, lists no differing frame and still ends with status 1.
        bool identicalAfterOffset;
        // The full list in order, not a sample. Left empty, it demands that the result lists no
        // frame.
        std::vector<Listed> frames;
    } cases[] = {
        {"hevc.hevc", "hevc.mkv", {}, 0, true, 0, true, {}},
        {"hevc.mkv", "hevc.mp4", {}, 0, true, 0, true, {}},
        {"hevc.mp4", "hevc.json", {}, 0, true, 0, true, {}},
        {"av1.ivf", "av1.obu", {}, 0, true, 0, true, {}},
        {"av1.ivf", "av1.mkv", {}, 0, true, 0, true, {}},
        {"av1.mkv", "av1.json", {}, 0, true, 0, true, {}},
        {"hevc.hevc", "hevc-late2.hevc", {}, 1, false, 2, true, {}},
        {"hevc-late2.hevc", "hevc.hevc", {}, 1, false, -2, true, {}},
        {"av1.obu", "av1-late2.ivf", {}, 1, false, 2, true, {}},
        // Two frames late is beyond a limit of one: no shift, every frame differs.
        {"av1.ivf", "av1-late2.ivf", {"--max-offset", "1"}, 1, false, 0, false,
         {{0, 0, "differs", {}}, {1, 1, "differs", {}}, {2, 2, "differs", {}}, {3, 3, "differs", {}},
          {4, 4, "differs", {}}, {5, 5, "differs", {}}, {6, 6, "differs", {}}, {7, 7, "differs", {}},
          {8, 8, "differs", {}}, {9, 9, "differs", {}}}},
        {"hevc.hevc", "hevc-edited.hevc", {}, 1, false, 0, false, {{5, 5, "differs", {"AverageRGB"}}}},
        {"av1.ivf", "av1-edited.ivf", {}, 1, false, 0, false, {{5, 5, "differs", {"AverageRGB"}}}},
        {"hevc.json", "hevc-edited.hevc", {}, 1, false, 0, false, {{5, 5, "differs", {"AverageRGB"}}}},
        // The last three frames carry no payload: they repeat one in B
        // (the HEVC stream's in decoding order, which has B-frames).
        {"hevc.hevc", "hevc-tail.hevc", {}, 1, false, 0, false,
         {{9, 9, "missing-in-b", {}}, {10, 10, "missing-in-b", {}}, {11, 11, "missing-in-b", {}}}},
        {"av1-tail.ivf", "av1.ivf", {}, 1, false, 0, false,
         {{7, 7, "missing-in-a", {}}, {8, 8, "missing-in-a", {}}, {9, 9, "missing-in-a", {}}}},
        {"hevc.mkv", "hevc-short.json", {}, 1, false, 0, true, {}},
        {"av1.json", "av1-short.json", {}, 1, false, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " against " + c.b);
        const fs::path out = work / "result.json";
        std::vector<std::string> arguments = {"compare", data("compare/" + std::string(c.a)).string(),
                                              data("compare/" + std::string(c.b)).string(), "--json", out.string()};
        // Row options follow the fixed arguments, so a row such as --max-offset 1 only adds to the
        // common command line.
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        const Json::Value result = test::parseJsonText(test::readText(out));
        EXPECT_EQ(result["identical"].asBool(), c.identical);
        EXPECT_EQ(result["offset"].asInt(), c.offset);
        EXPECT_EQ(result["identical_after_offset"].asBool(), c.identicalAfterOffset);
        const Json::Value& frames = result["frames"];
        // Has to stop the test on a mismatch, because the loop below indexes c.frames by the
        // result's own count and would run past the end of a shorter list.
        ASSERT_EQ(frames.size(), c.frames.size());
        for (Json::ArrayIndex i = 0; i < frames.size(); ++i) {
            const Listed& want = c.frames[i];
            EXPECT_EQ(frames[i]["a"].asUInt(), want.a);
            EXPECT_EQ(frames[i]["b"].asUInt(), want.b);
            EXPECT_EQ(frames[i]["kind"].asString(), want.kind);
            // Holds for rows without expected fields too: a frame that is missing on one side must
            // still name at least one field.
            EXPECT_FALSE(frames[i]["fields"].empty());
            if (want.fields.empty()) continue;
            std::vector<std::string> fields;
            for (const Json::Value& f : frames[i]["fields"]) fields.push_back(f.asString());
            // Compares whole vectors, so an extra field or another order fails. For the edited
            // streams, frame 5 must list AverageRGB and nothing else.
            EXPECT_EQ(fields, want.fields);
        }
    }
}

// The summary names the shift and the first differences with their values.
TEST(CompareCommand, SummaryNamesTheOffsetAndTheValues) {
    // Without --json the summary is on standard output, which is why these checks search run.out.
    ToolRun run = runTool({"compare", data("compare/hevc.hevc").string(), data("compare/hevc-edited.hevc").string()});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("offset: +0"), std::string::npos) << run.out;
    // The same edit that the table above expects as frame 5 with AverageRGB, here with the value
    // from A before the arrow and the one from B after it.
    EXPECT_NE(run.out.find("A 5 / B 5: differs: AverageRGB 11537 -> 11544"), std::string::npos) << run.out;
    run = runTool({"compare", data("compare/av1.obu").string(), data("compare/av1-late2.ivf").string()});
    EXPECT_NE(run.out.find("offset: +2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("agree after the shift by +2"), std::string::npos) << run.out;
}

// A film and the JSON extract writes of it are identical, also a film that
// carries a payload only where the metadata changes.
TEST(CompareCommand, AFilmAndItsOwnExtractAreIdentical) {
    test::TempFolder work;
    for (const char* film : {"compare/hevc.mkv", "compare/av1.obu", "containers/dhdr10-opt.mkv"}) {
        SCOPED_TRACE(film);
        const fs::path json = work / "extracted.json";
        ToolRun run = runTool({"extract", data(film).string(), "-o", json.string()});
        // Must stop here on failure: each film extracts to the same extracted.json, so going on
        // could compare this film with the JSON left by the previous one.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = runTool({"compare", data(film).string(), json.string()});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("identical: the same metadata frame for frame"), std::string::npos) << run.out;
    }
}

// With --json -, standard output holds the JSON alone and the summary goes to standard error.
TEST(CompareCommand, JsonOnStandardOutputHasTheDocumentedMembers) {
    const ToolRun run =
        runTool({"compare", data("compare/hevc.hevc").string(), data("compare/hevc-tail.hevc").string(), "--json", "-"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("offset: +0"), std::string::npos) << run.err;
    const Json::Value result = test::parseJsonText(run.out);
    for (const char* side : {"a", "b"}) {
        SCOPED_TRACE(side);
        EXPECT_TRUE(result[side]["path"].isString());
        // Counts frames whether or not they carry a payload, so B also has 12 although its last
        // three have none.
        EXPECT_EQ(result[side]["frames"].asUInt(), 12u);
    }
    EXPECT_EQ(result["a"]["with_metadata"].asUInt(), 12u);
    // 12 frames less the three without a payload, 9 to 11, leaves 9.
    EXPECT_EQ(result["b"]["with_metadata"].asUInt(), 9u);
    for (const char* member : {"identical", "identical_after_offset"}) EXPECT_TRUE(result[member].isBool()) << member;
    EXPECT_TRUE(result["offset"].isInt());
    EXPECT_EQ(result["compared_frames"].asUInt(), 12u);
    // The counts have to add up: 9 matching frames and the 3 listed ones make the 12 compared.
    EXPECT_EQ(result["matching_frames"].asUInt(), 9u);
    EXPECT_EQ(result["frames"].size(), 3u);
}

// A file without HDR10+ against one with it is a result, every frame
// missing on its side; a cut file is compared up to the cut and fails.
TEST(CompareCommand, MetadataLostOrCutIsADifference) {
    ToolRun run = runTool({"compare", data("containers/no-hdr10plus.mkv").string(),
                           data("containers/hevc-synthetic.mkv").string(), "--json", "-"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    Json::Value result = test::parseJsonText(run.out);
    EXPECT_EQ(result["a"]["with_metadata"].asUInt(), 0u);
    ASSERT_EQ(result["frames"].size(), 12u);
    for (const Json::Value& frame : result["frames"]) EXPECT_EQ(frame["kind"].asString(), "missing-in-a");

    run = runTool({"compare", data("containers/cut-hevc.mkv").string(), data("containers/hevc-synthetic.mkv").string(),
                   "--json", "-"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cut or damaged after byte"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("frames before it were compared"), std::string::npos) << run.err;
    result = test::parseJsonText(run.out);
    EXPECT_TRUE(result["identical_after_offset"].asBool());
    EXPECT_FALSE(result["identical"].asBool());

    // The film trimmed by an edit list is its last 9 frames, not the same film.
    run = runTool({"compare", data("containers/hevc-trimmed.mp4").string(), data("containers/hevc-synthetic.mp4").string(),
                   "--json", "-"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    result = test::parseJsonText(run.out);
    EXPECT_FALSE(result["identical"].asBool());
    EXPECT_EQ(result["offset"].asInt(), 3) << run.out;
}

// Nothing could be compared: status 2 and the reason, no result file.
TEST(CompareCommand, InputsThatCannotBeComparedAreErrors) {
    test::TempFolder work;
    test::writeFile(work / "bad.json", std::string("{\"SceneInfo\": 3}"));
    const std::string good = data("compare/hevc.json").string();
    const std::string none = data("containers/no-hdr10plus.mkv").string();
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{(work / "missing.hevc").string(), good}, "missing.hevc: cannot read: No such file or directory"},
        {{good, (work / "bad.json").string()}, "SceneInfo: must be an array"},
        {{none, none}, "no HDR10+ metadata in either file"},
        {{good, good, "--max-offset", "-1"}, "--max-offset: -1 is out of range"},
        {{good, good, "--json", (work / "no-folder" / "r.json").string()}, "r.json: cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> arguments = {"compare"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tonemill::tool
