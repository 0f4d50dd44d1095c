#include <gtest/gtest.h>
#include <system/graphics.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/support/capture.h"
#include "tests/support/synthetic_preset.h"
#include "tests/tools/tool_fixture.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"
#include "tools/output/Report.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;
using test::testData;
using test::TempFolder;

// What a host gets from the library when it shows `path` frame by frame with
// one writer: the tool's defaults (sRGB target, 500-nit panel, HDR10+ layer 0
// in BT.2020 PQ at 1000 nits).
std::vector<uint8_t> libraryBlocks(const std::string& path, unsigned panel = 500) {
    const MetadataInput input = readMetadata(path);
    std::vector<uint8_t> blocks;
    tonemill::test::captureStdout([&] {
        std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
        writer->setTargetInfo(HAL_DATASPACE_V0_SRGB, nullptr);
        writer->setTargetDisplayLuminance(0, panel);
        for (int32_t p : input.frames) {
            if (p < 0) continue;
            _OrvaneHdrDynamicInfo record = toRecord(input.payloads[size_t(p)]);
            writer->setLayerStaticMetadata(0, HAL_DATASPACE_BT2020_PQ, 0, 1000);
            writer->setLayerOpaqueData(0, &record, sizeof record);
            const hdrCoef* block = writer->getParams();
            const auto* bytes = reinterpret_cast<const uint8_t*>(block);
            if (block != nullptr) blocks.insert(blocks.end(), bytes, bytes + sizeof(hdrCoef));
        }
    });
    return blocks;
}

size_t countLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool hasTraceLine(const std::string& text) {
    return text.find("setLayerOpaqueData(481)") != std::string::npos || text.find("write(376)") != std::string::npos ||
           text.find("meta2meta(") != std::string::npos;
}

// Leftovers of an output folder that was never completed.
std::vector<std::string> partialFolders(const fs::path& parent) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(parent)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tonemill-partial-") != std::string::npos || name.find(".tonemill-old-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

TEST(SimulateTool, BlocksEqualWhatTheLibraryReturnsForTheSameRecords) {
    const auto folder = testData();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";
    for (const char* name : {"single-frame.hevc", "metadata-dhdr10-opt.json", "dhdr10-opt.hevc", "ToS-s61.h265",
                             "ToS-s55.h265"}) {
        SCOPED_TRACE(name);
        const std::string input = (folder / name).string();
        TempFolder out;
        const ToolRun run = runTool({"simulate", input, "--out", (out / "o").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint8_t> expected = libraryBlocks(input);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(test::readBytes(out / "o" / "blocks.bin"), expected);
        EXPECT_EQ(countLines(test::readText(out / "o" / "frames.csv")), 1 + expected.size() / sizeof(hdrCoef));
    }
}

// Each distinct record runs once (on one or several writers), every frame
// runs without the cache: the outputs are the same, and the same as one
// writer showing every frame.
TEST(SimulateTool, CacheAndJobsOnThreadsGiveTheSameBlocks) {
    TempFolder work;
    // Long enough for the JSON reader to parse its entries on several threads.
    const std::string input = (work / "film.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "2200", "--records", "40", "--seed", "7"}).exitCode, 0);
    const std::vector<uint8_t> expected = libraryBlocks(input, 600);
    ASSERT_EQ(expected.size(), 2200 * sizeof(hdrCoef));
    std::string firstCsv;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, {"--jobs", "3"}, {"--no-cache"}, {"--no-cache", "--jobs", "4"}}) {
        std::vector<std::string> args = {"simulate", input, "--panel", "600", "--out", (work / "o").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(test::readBytes(work / "o" / "blocks.bin"), expected) << run.out;
        const std::string csv = test::readText(work / "o" / "frames.csv");
        if (firstCsv.empty()) firstCsv = csv;
        EXPECT_EQ(csv, firstCsv);
    }
}

// The same synthetic frames as JSON, as an HEVC stream (with output-order
// reordering across IDR pictures) and as raw payloads give the same blocks.
TEST(SimulateTool, EveryInputFormatGivesTheSameBlocks) {
    TempFolder work;
    std::vector<uint8_t> first;
    for (const char* name : {"m.json", "m.hevc", "m.t35"}) {
        SCOPED_TRACE(name);
        const std::string input = (work / name).string();
        ASSERT_EQ(runTool({"synth", input, "--frames", "2100", "--records", "5", "--curves", "mixed"}).exitCode, 0);
        const ToolRun run = runTool({"simulate", input, "--out", (work / "o").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<uint8_t> blocks = test::readBytes(work / "o" / "blocks.bin");
        EXPECT_EQ(blocks.size(), 2100 * sizeof(hdrCoef));
        if (first.empty()) first = blocks;
        EXPECT_EQ(blocks, first);
    }
}

TEST(SimulateTool, LibraryTracesGoOnlyWhereAsked) {
    TempFolder work;
    const std::string input = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "10", "--records", "2"}).exitCode, 0);

    const ToolRun quiet = runTool({"simulate", input, "--out", (work / "a").string()});
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_FALSE(hasTraceLine(quiet.out)) << quiet.out;
    EXPECT_FALSE(hasTraceLine(quiet.err));
    EXPECT_NE(quiet.out.find("tonemill simulate: "), std::string::npos);

    const std::string traces = (work / "traces.txt").string();
    const ToolRun kept = runTool({"simulate", input, "--out", (work / "b").string(), "--traces", traces});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_FALSE(hasTraceLine(kept.out));
    const std::string traceText = test::readText(traces);
    EXPECT_TRUE(hasTraceLine(traceText));
    EXPECT_EQ(traceText.find("tonemill simulate"), std::string::npos);
    // Two distinct records, each one host frame: 66 table lines each.
    const std::vector<std::string> lines = tonemill::test::splitLines(traceText);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("write(376)", 0) == 0; }),
              2 * 66);

    const ToolRun onStdout = runTool({"simulate", input, "--out", (work / "c").string(), "--traces", "-"});
    ASSERT_EQ(onStdout.exitCode, 0) << onStdout.err;
    EXPECT_TRUE(hasTraceLine(onStdout.out));
    EXPECT_EQ(onStdout.out.find("tonemill simulate"), std::string::npos);
    EXPECT_NE(onStdout.err.find("tonemill simulate: "), std::string::npos);
}

TEST(SimulateTool, ReportIsSelfContained) {
    const auto folder = testData();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";
    TempFolder work;
    const ToolRun run = runTool({"simulate", (folder / "ToS-s61.h265").string(), "--out", (work / "o").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string html = test::readText(work / "o" / "report.html");
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    // Three distinct records: two charts each, plus two timeline charts.
    size_t svgs = 0;
    for (size_t at = 0; (at = html.find("<svg ", at)) != std::string::npos; ++at) ++svgs;
    EXPECT_EQ(svgs, 3 * 2 + 2);
    // Nothing is fetched: no scripts, stylesheets, images or remote links.
    for (const char* forbidden : {"<script", "<link", "<img", "src=", "url(", "@import", "href=\"http"})
        EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
    EXPECT_NE(html.find("largest deviation"), std::string::npos);
    EXPECT_NE(html.find("largest table deviation in ΔE ITP"), std::string::npos);
    EXPECT_NE(html.find("class=\"bt2390\""), std::string::npos);  // the BT.2390 curve, on the default panel
}

// A curve steeper than the gain chart's top leaves it with a marker and is
// not drawn flat along the edge; without a panel there is no BT.2390 curve
// and no nits scale.
TEST(RecordCharts, CurvesBeyondTheChartAreMarkedNotFlattened) {
    ReportRecord r;
    r.sourcePeak = 1000.0f;
    r.record.tone_mapping_flag = 1;
    r.record.knee_point_x = 1;  // gain 4095 below the knee
    r.record.knee_point_y = 4095;
    r.adapted.knee_point_x = 2048;  // the identity
    r.adapted.knee_point_y = 2048;
    r.panel = {500.0, 0.0, 1000.0};
    const std::string gain = recordGainChart(r);
    EXPECT_NE(gain.find("class=\"clipmark\""), std::string::npos);
    EXPECT_NE(gain.find("off the chart, to 4095"), std::string::npos);
    EXPECT_NE(gain.find("class=\"bt2390\""), std::string::npos);
    EXPECT_NE(gain.find("source nits"), std::string::npos);
    const std::string curve = recordCurveChart(r);  // the own curve reaches 1 and stays there
    EXPECT_EQ(curve.find("clipmark"), std::string::npos);
    EXPECT_NE(curve.find("panel nits"), std::string::npos);
    r.panel = {};
    for (const std::string& svg : {recordCurveChart(r), recordGainChart(r)}) {
        EXPECT_EQ(svg.find("class=\"bt2390\""), std::string::npos);
        EXPECT_EQ(svg.find("panel nits"), std::string::npos);
    }
}

TEST(SimulateTool, MalformedInputLeavesNoOutputFolder) {
    TempFolder work;
    const std::string input = (work / "bad.json").string();
    test::writeFile(input, std::string(R"({"SceneInfo": [{"LuminanceParameters": 3}]})"));
    const ToolRun run = runTool({"simulate", input, "--out", (work / "o").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(input + ": frame 0: SceneInfo[0].LuminanceParameters: must be an object"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(work / "o"));
    EXPECT_TRUE(partialFolders(work.path()).empty());
    EXPECT_TRUE(run.out.empty()) << run.out;
}

// A record the host must not send (15 anchors) is refused with its frame.
TEST(SimulateTool, FifteenAnchorsAreRefused) {
    TempFolder work;
    const std::string input = (work / "p.t35").string();
    std::vector<uint8_t> bytes = encodeHdr10PlusPayload(test::sampleMetadata(9));
    const std::vector<uint8_t> fifteen = encodeHdr10PlusPayload(test::sampleMetadata(15));
    bytes.insert(bytes.end(), fifteen.begin(), fifteen.end());
    test::writeFile(input, bytes);
    const ToolRun run = runTool({"simulate", input, "--out", (work / "o").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(input + ": frame 1: num_bezier_curve_anchors"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(work / "o"));
}

TEST(SimulateTool, ReplacesItsOwnOutputButNoOtherFolder) {
    TempFolder work;
    const std::string input = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "4", "--records", "1"}).exitCode, 0);
    const std::string out = (work / "o").string();
    ASSERT_EQ(runTool({"simulate", input, "--out", out}).exitCode, 0);
    const auto first = fs::last_write_time(work / "o" / "blocks.bin");
    ASSERT_EQ(runTool({"simulate", input, "--out", out, "--panel", "1000"}).exitCode, 0);
    EXPECT_TRUE(fs::exists(work / "o" / "report.html"));
    EXPECT_GE(fs::last_write_time(work / "o" / "blocks.bin"), first);
    EXPECT_TRUE(partialFolders(work.path()).empty());

    EXPECT_TRUE(fs::exists(work / "o" / ".tonemill-output.json"));

    // Any folder without the tool's manifest is the user's, whatever its
    // files are called; so is one where a file the manifest does not list
    // was added. Both are refused before any work, and kept as they were.
    const struct {
        const char* folder;
        std::vector<const char*> files;
        const char* reason;
    } refusals[] = {
        {"site", {"index.html"}, "was not written by tonemill"},
        {"reports", {"report.html", "blocks.bin"}, "was not written by tonemill"},
        {"pictures", {"frame7-p100-ideal.png"}, "was not written by tonemill"},
        {"o", {"notes.txt"}, "holds 'notes.txt', which this tool did not write"},
    };
    for (const auto& k : refusals) {
        SCOPED_TRACE(k.folder);
        fs::create_directories(work / k.folder);
        for (const char* file : k.files) test::writeFile(work / k.folder / file, std::string("keep me"));
        const ToolRun refused = runTool({"simulate", input, "--out", (work / k.folder).string()});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find(k.reason), std::string::npos) << refused.err;
        for (const char* file : k.files) EXPECT_EQ(test::readText(work / k.folder / file), "keep me");
    }

    // A link to a folder, named with a trailing slash, is still a link: it
    // is refused before the run, not after it.
    fs::create_directories(work / "elsewhere");
    fs::create_directory_symlink(work / "elsewhere", work / "link");
    const ToolRun linked = runTool({"simulate", input, "--out", (work / "link").string() + "/"});
    EXPECT_EQ(linked.exitCode, 2) << linked.err;
    EXPECT_NE(linked.err.find("is not a folder"), std::string::npos) << linked.err;
    EXPECT_EQ(linked.out, "");
    EXPECT_TRUE(fs::is_empty(work / "elsewhere"));
}

// When the previous folder cannot be moved aside, the message gives the
// reason of that move (here an immutable folder), and the folder stays.
TEST(SimulateTool, APreviousFolderThatCannotMoveIsKeptWithTheReason) {
    TempFolder work;
    const std::string input = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "2", "--records", "1"}).exitCode, 0);
    const std::string out = (work / "o").string();
    ASSERT_EQ(runTool({"simulate", input, "--out", out}).exitCode, 0);
    if (std::system(("chattr +i '" + out + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no immutable folders here (needs root and a file system that has them)";
    const ToolRun run = runTool({"simulate", input, "--out", out, "--panel", "1000"});
    std::system(("chattr -i '" + out + "'").c_str());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot move the previous output aside: Operation not permitted"), std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(work / "o" / "blocks.bin"));
    EXPECT_TRUE(partialFolders(work.path()).empty());
}

TEST(SimulateTool, RejectsBadOptionValues) {
    TempFolder work;
    const std::string input = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "2", "--records", "1"}).exitCode, 0);
    EXPECT_EQ(runTool({"simulate", input, "--target", "rainbow", "--out", (work / "o").string()}).exitCode, 2);
    EXPECT_EQ(runTool({"simulate", input, "--layer", "srgb:lots", "--out", (work / "o").string()}).exitCode, 2);
    EXPECT_FALSE(fs::exists(work / "o"));
}

// Static layers without a preset fail in the writer: the frames get no
// block, the tables come from meta2lut_dtm, and the exit code says so.
TEST(SimulateTool, FramesWithoutABlockAreReported) {
    TempFolder work;
    const std::string input = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", input, "--frames", "3", "--records", "1"}).exitCode, 0);
    const ToolRun run = runTool({"simulate", input, "--layer", "bt2020-pq:1000", "--out", (work / "o").string()});
    EXPECT_EQ(run.exitCode, 3) << run.err;
    EXPECT_NE(run.out.find("blocks: 0 of 3 frames"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("library log"), std::string::npos) << run.out;
    const std::string csv = test::readText(work / "o" / "frames.csv");
    EXPECT_NE(csv.find(",no-block,"), std::string::npos);
    EXPECT_EQ(test::readBytes(work / "o" / "blocks.bin"), std::vector<uint8_t>(3 * sizeof(hdrCoef), 0));
}

TEST(InspectTool, PrintsAFieldPerLine) {
    const auto folder = testData();
    ASSERT_FALSE(folder.empty()) << "test data missing: tests/data/hdr10plus";
    const ToolRun run = runTool({"inspect", (folder / "single-frame.hevc").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"  application_version: 1\n", "  targeted_system_display_maximum_luminance: 400\n",
                             "  maxscl[0]: 7768 6589 6912\n", "  knee_point_x[0]: 164\n",
                             "  bezier_curve_anchors[0]: 143 298 447 592 731 864 891 917 938\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
    const ToolRun record = runTool({"inspect", "--record", "--frames", "0", (folder / "ToS-s55.h265").string()});
    ASSERT_EQ(record.exitCode, 0) << record.err;
    EXPECT_NE(record.out.find("  num_bezier_curve_anchors: 3\n"), std::string::npos);
    EXPECT_EQ(record.out.find("frame 1"), std::string::npos);
    const ToolRun bad = runTool({"inspect", (folder / "SOURCES.md").string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("SOURCES.md"), std::string::npos);
}

// The shipped example preset serves the default target (sRGB): static
// layers beside the HDR10+ layer get their blocks. Without tables for the
// target's transfer the summary names the transfers the preset has.
TEST(SimulateTool, TheExamplePresetServesTheDefaultTarget) {
    TempFolder work;
    const std::string examples = std::string(TONEMILL_TEST_DATA_DIR) + "/../../examples/";
    const std::string metadata = examples + "metadata/three-scenes.json";
    const std::string preset = examples + "presets/example.json";
    const std::vector<std::string> layers = {"--layer", "bt2020-pq:1000", "--layer", "bt2020-hlg"};
    std::vector<std::string> arguments = {"simulate", metadata, "--preset", preset, "--out", (work / "o").string()};
    arguments.insert(arguments.end(), layers.begin(), layers.end());
    const ToolRun served = runTool(arguments);
    EXPECT_EQ(served.exitCode, 0) << served.out << served.err;
    EXPECT_NE(served.out.find("blocks: 36 of 36 frames"), std::string::npos) << served.out;

    // The same preset without its sRGB OETFs.
    Json::Value document;
    std::istringstream(test::readText(preset)) >> document;
    Json::Value oetfs(Json::arrayValue);
    for (const Json::Value& entry : document["oetf"])
        if (entry["function"].asString() != "srgb") oetfs.append(entry);
    document["oetf"] = oetfs;
    const std::string gamma = (work / "gamma22.json").string();
    test::writeFile(gamma, Json::writeString(Json::StreamWriterBuilder(), document));
    arguments[3] = gamma;
    arguments[5] = (work / "g").string();
    const ToolRun unserved = runTool(arguments);
    EXPECT_EQ(unserved.exitCode, 3) << unserved.err;
    EXPECT_NE(unserved.out.find("no OETF is defined for srgb"), std::string::npos) << unserved.out;
    EXPECT_NE(unserved.out.find("preset " + gamma + ": the preset's OETFs (a target's transfer) are for gamma2.2; its "
                                "EOTFs (a layer's transfer) for st2084-pq, hlg, srgb"),
              std::string::npos)
        << unserved.out;
}

// A preset file of the given EOTF entries, as text.
std::string eotfPreset(const std::vector<Json::Value>& entries) {
    return tonemill::test::toText(tonemill::test::presetDocument(entries, {}, {}));
}

// A 65-point EOTF entry for 1000 nits, from (100, 101) to (102, 103).
Json::Value eotfEntry(const char* function) {
    Json::Value entry = tonemill::test::lutEntry(function, 65, 100);
    entry["max_luminance"] = 1000;
    return entry;
}

TEST(PresetCheckTool, ReportsMessagesTablesAndRejectedEntries) {
    TempFolder work;
    const std::string good = (work / "good.json").string();
    test::writeFile(good, eotfPreset({eotfEntry("st2084-pq")}));
    const ToolRun ok = runTool({"preset", "check", good});
    EXPECT_EQ(ok.exitCode, 0) << ok.out << ok.err;
    EXPECT_NE(ok.out.find("showEotf(177)EOTF[st2084-pq]: 1000 nit, (100, 101) - (102, 103)"), std::string::npos)
        << ok.out;
    EXPECT_NE(ok.out.find("log messages during load: 0"), std::string::npos);

    const std::string bad = (work / "bad.json").string();
    Json::Value shortY = eotfEntry("st2084-pq");
    shortY["y-values"].resize(64);
    test::writeFile(bad, eotfPreset({shortY, eotfEntry("ST2084-PQ"), eotfEntry("hlg")}));
    const ToolRun rejected = runTool({"preset", "check", bad});
    EXPECT_EQ(rejected.exitCode, 1);
    EXPECT_NE(rejected.out.find("E libtonemill: invalid number of eotf LUT values: 65, 64"), std::string::npos)
        << rejected.out;
    EXPECT_NE(rejected.out.find("E libtonemill: unknown Transfer ST2084-PQ"), std::string::npos);
    EXPECT_NE(rejected.out.find("EOTF[hlg]"), std::string::npos);  // the good entry is still filed
    EXPECT_NE(rejected.out.find("2 entries rejected"), std::string::npos);

    const std::string broken = (work / "broken.json").string();
    std::string unclosed = eotfPreset({eotfEntry("hlg")});
    unclosed.pop_back();  // the document's closing brace
    test::writeFile(broken, unclosed);
    const ToolRun syntax = runTool({"preset", "check", broken});
    EXPECT_EQ(syntax.exitCode, 1);
    EXPECT_NE(syntax.out.find("not valid JSON"), std::string::npos) << syntax.out;

    // A file that cannot be read is no preset refused: the usage status, before the library is asked.
    const ToolRun missing = runTool({"preset", "check", (work / "absent.json").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("absent.json: cannot read: No such file or directory"), std::string::npos) << missing.err;
}

// Whatever part of the command line is wrong, the status is the one of every
// usage error, and help is not an error.
TEST(ToolCommandLine, UsageErrorsExitWithTheUsageStatus) {
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{}, 2},                                             // no command
        {{"no-such-command"}, 2},
        {{"inspect"}, 2},                                    // a required argument missing
        {{"inspect", "/nonexistent/film.hevc"}, 2},          // an argument that fails its check
        {{"simulate", "x.json", "--no-such-option"}, 2},
        {{"preview", "x.mkv", "--panel", "many"}, 2},        // a value of the wrong type
        {{"--help"}, 0},
        {{"inspect", "--help"}, 0},
        {{"--version"}, 0},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        std::string shown;
        for (const std::string& a : c.arguments) shown += a + " ";
        EXPECT_EQ(run.exitCode, c.status) << shown << run.err;
    }
}

}  // namespace
}  // namespace tonemill::tool
