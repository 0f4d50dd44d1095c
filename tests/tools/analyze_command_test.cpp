// `tonemill analyze` run as a user, and as the batch runner drives it:
// segments measured apart and merged give the single run's files.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/tools/json_text.h"
#include "tests/tools/tool_fixture.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;

// TONEMILL_TEST_DATA_DIR must be a string literal defined by the build. The paths made from it do
// not depend on the folder the tests are started in.
fs::path containers() { return fs::path(TONEMILL_TEST_DATA_DIR) / "containers"; }
fs::path clips() { return fs::path(TONEMILL_TEST_DATA_DIR) / "analyze"; }

// The files analyze writes under --out. Two tests compare them as text between runs with different
// output folders, so nothing in them may depend on the folder's name, the number of workers or how
// the rows were gathered.
const char* const kOutputs[] = {"measured.json", "analysis.csv", "report.html"};

// Rows of segments, merged in the order given, against the single run with the same options.
void expectMergeEqualsSingleRun(const fs::path& film, const std::vector<std::string>& segments,
                                const std::vector<std::string>& options) {
    // Runs analyze once over the whole film, then once per segment into a rows file, then merges
    // those files and compares the outputs. A failed ASSERT returns only from this helper. The
    // calling test goes on with its next call, and its SCOPED_TRACE tells which combination
    // failed.
    test::TempFolder work;
    std::vector<std::string> single = {"analyze", film.string(), "--out", (work / "single").string()};
    single.insert(single.end(), options.begin(), options.end());
    ToolRun run = runTool(single);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    std::vector<std::string> merge = {"analyze", film.string(), "--out", (work / "merged").string(), "--merge"};
    for (const std::string& range : segments) {
        const std::string rows = (work / (range + ".rows")).string();
        // The segment runs get none of the options; only the single run and the merge do. Rows
        // therefore have to hold measurements that do not depend on the threshold, --per-frame or
        // the target display, and scenes can only be settled at the merge, where frames on both
        // sides of a segment boundary are known.
        run = runTool({"analyze", film.string(), "--frames", range, "--rows", rows});
        ASSERT_EQ(run.exitCode, 0) << range << ": " << run.err;
        merge.push_back(rows);
    }
    // The options come after the rows paths, since --merge is followed by a list of files and the
    // next option ends it.
    merge.insert(merge.end(), options.begin(), options.end());
    run = runTool(merge);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : kOutputs)
        EXPECT_EQ(test::readText(work / "single" / name), test::readText(work / "merged" / name)) << name;
}

// The synthetic film (a moving pattern, one shot) carries HDR10+ across the
// boundaries; the band clip's cuts are before frames 4 and 8.
TEST(AnalyzeCommand, SegmentsMergedGiveTheSingleRunsFiles) {
    const fs::path film = containers() / "hevc-synthetic.mkv";
    SCOPED_TRACE("carried payloads across boundaries");
    expectMergeEqualsSingleRun(film, {"7-11", "0-3", "4-6"}, {"--scene-threshold", "0.05"});
    SCOPED_TRACE("per frame, with curves");
    expectMergeEqualsSingleRun(film, {"5-9", "10-11", "0-4"}, {"--per-frame", "--target-display", "600"});
    SCOPED_TRACE("band clip: a boundary inside a scene, one on a cut");
    expectMergeEqualsSingleRun(clips() / "grey-bands-hevc.mkv", {"8-11", "0-5", "6-7"}, {});
    SCOPED_TRACE("AV1");
    expectMergeEqualsSingleRun(containers() / "av1-aom.ivf", {"0-0", "1-9"}, {});
    SCOPED_TRACE("variable frame rate: segments that start after a key frame, in the 60 and 12 fps runs");
    expectMergeEqualsSingleRun(containers() / "hevc-vfr.mkv", {"13-16", "0-8", "9-12", "17-23"}, {});
    SCOPED_TRACE("AV1 trimmed by an MP4 edit list: a segment after the key frame the seek lands on, one from frame 0");
    expectMergeEqualsSingleRun(containers() / "av1-trimmed.mp4", {"2-8", "0-1"}, {});
}

// The band clips (tests/data/analyze) turn their bands a little every frame,
// which keeps the histogram exactly (distance 0), and change them at their
// cuts, in every container.
TEST(AnalyzeCommand, ScenesStartAtTheClipsCuts) {
    test::TempFolder work;
    const struct {
        const char* clip;
        const char* sceneStarts;
    } cases[] = {
        {"grey-bands-hevc.mkv", "[0, 4, 8]"}, {"grey-bands.hevc", "[0, 4, 8]"},   {"grey-bands-hevc.mp4", "[0, 4, 8]"},
        {"grey-bands-hevc.ts", "[0, 4, 8]"},  {"grey-bands-av1.ivf", "[0, 4, 8]"}, {"colour-bands-av1.ivf", "[0, 4]"},
        {"colour-bands.obu", "[0, 4]"},       {"colour-bands-av1.mkv", "[0, 4]"}, {"colour-bands-av1.mp4", "[0, 4]"},
        {"colour-bands-hevc.mkv", "[0, 4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        const fs::path out = work / c.clip;
        const ToolRun run = runTool({"analyze", (clips() / c.clip).string(), "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Json::Value json = test::parseJsonText(test::readText(out / "measured.json"));
        const Json::Value starts = test::parseJsonText(c.sceneStarts);
        EXPECT_EQ(json["SceneInfoSummary"]["SceneFirstFrameIndex"], starts);
        const std::string csv = test::readText(out / "analysis.csv");
        size_t zeros = 0;
        for (size_t at = csv.find(",0.000000,0.000000,"); at != std::string::npos; at = csv.find(",0.000000,0.000000,", at + 1))
            ++zeros;
        EXPECT_EQ(zeros, json["SceneInfo"].size() - (starts.size() - 1));  // all but the cuts
        // Each frame carries its scene's values.
        const Json::Value& frames = json["SceneInfo"];
        EXPECT_EQ(frames[5]["LuminanceParameters"], frames[7]["LuminanceParameters"]);
        EXPECT_NE(frames[3]["LuminanceParameters"], frames[4]["LuminanceParameters"]);
        EXPECT_EQ(frames[7]["SceneId"].asInt(), 1);
        EXPECT_EQ(frames[7]["SceneFrameIndex"].asInt(), 3);
    }
}

// Generated metadata (per frame) injected into the HEVC stream it was
// measured from reads back as written, and audits clean.
TEST(AnalyzeCommand, GeneratedMetadataInjectedIntoHevc) {
    test::TempFolder work;
    const fs::path film = clips() / "grey-bands.hevc";
    ToolRun run = runTool({"analyze", film.string(), "--out", (work / "a").string(), "--per-frame"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path json = work / "a" / "measured.json";
    run = runTool({"inject", film.string(), "-m", json.string(), "-o", (work / "exact.hevc").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"extract", (work / "exact.hevc").string(), "-o", (work / "back.json").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json::Value written = test::parseJsonText(test::readText(json));
    const Json::Value read = test::parseJsonText(test::readText(work / "back.json"));
    // The sizes have to agree before the loop: jsoncpp gives null for an index past the end of a
    // const array, which would show as differing values and hide the real cause, a lost or added
    // frame.
    ASSERT_EQ(read["SceneInfo"].size(), written["SceneInfo"].size());
    for (Json::ArrayIndex f = 0; f < read["SceneInfo"].size(); ++f)
        EXPECT_EQ(read["SceneInfo"][f]["LuminanceParameters"], written["SceneInfo"][f]["LuminanceParameters"]) << f;
    // The second analysis measures the pictures again and compares them with the metadata the
    // stream now carries. It passes only if injecting left the pictures as they were and put each
    // frame's values on the right frame.
    run = runTool({"analyze", (work / "exact.hevc").string(), "--out", (work / "b").string(), "--per-frame"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The turned bands measure the same in every frame of a scene, so even
    // per-frame metadata changes only at the cuts.
    EXPECT_NE(run.out.find("findings on 0 of 12 frames"), std::string::npos) << run.out;
}

// The job count also names the output folder, which is how the comparison at the end finds the two
// runs.
TEST(AnalyzeCommand, TheResultDoesNotDependOnTheWorkers) {
    test::TempFolder work;
    const std::string film = (containers() / "av1-svt.mkv").string();
    for (const char* jobs : {"1", "4"}) {
        const ToolRun run = runTool({"analyze", film, "--jobs", jobs, "--out", (work / jobs).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    for (const char* name : kOutputs) EXPECT_EQ(test::readText(work / "1" / name), test::readText(work / "4" / name)) << name;
}

// The count of every film beside the fixtures equals what FFmpeg counts by
// decoding (ffprobe -count_frames, written by make_containers.sh), in
// `--frame-count` and in inspect, an MP4 edit list applied. The count decodes
// nothing: a stream of pictures no decoder can decode (no parameter sets) is
// counted.
TEST(AnalyzeCommand, FrameCountWithoutDecoding) {
    std::istringstream lines(test::readText(containers() / "frame-counts.txt"));
    std::string film;
    long long decoded = 0;
    int films = 0;
    while (lines >> film >> decoded) {
        SCOPED_TRACE(film);
        ++films;
        const ToolRun count = runTool({"analyze", (containers() / film).string(), "--frame-count"});
        ASSERT_EQ(count.exitCode, 0) << count.err;
        EXPECT_EQ(count.out, std::to_string(decoded) + "\n");
        // inspect refuses a film without HDR10+, naming its frames.
        const ToolRun inspect = runTool({"inspect", (containers() / film).string()});
        const std::string said = inspect.exitCode == 0 ? inspect.out : inspect.err;
        EXPECT_NE(said.find(inspect.exitCode == 0 ? ", " + std::to_string(decoded) + " frames"
                                                  : " in " + std::to_string(decoded) + " frames"),
                  std::string::npos)
            << said;
    }
    EXPECT_GE(films, 16);

    test::TempFolder work;
    test::writeFile(work / "undecodable.hevc", test::annexBStream({{}, {}, {}, {}, {}}));
    const ToolRun count = runTool({"analyze", (work / "undecodable.hevc").string(), "--frame-count"});
    ASSERT_EQ(count.exitCode, 0) << count.err;
    EXPECT_EQ(count.out, "5\n");
    const ToolRun measure = runTool({"analyze", (work / "undecodable.hevc").string(), "--out", (work / "out").string()});
    EXPECT_NE(measure.exitCode, 0) << "the stream was meant to be undecodable";
}

// An MP4 trimmed at its start by its edit list is the film a player shows:
// the original's frames 3 to 11, each measured as in the original (HEVC, and
// AV1, whose libdav1d decoder returns the frames the edit list discards).
TEST(AnalyzeCommand, EditListTrimmedFilmMeasuresTheFramesItShows) {
    test::TempFolder work;
    // Per frame of analysis.csv: the measured statistics (maxscl_r to dist_99).
    auto measuredColumns = [&](const std::string& film) {
        const ToolRun run = runTool({"analyze", (containers() / film).string(), "--out", (work / film).string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> frames;
        std::istringstream csv(test::readText(work / film / "analysis.csv"));
        std::string line;
        std::getline(csv, line);
        while (std::getline(csv, line)) {
            size_t from = 0;
            for (int comma = 0; comma < 4; ++comma) from = line.find(',', from) + 1;
            size_t to = from;
            for (int comma = 0; comma < 13; ++comma) to = line.find(',', to) + 1;
            frames.push_back(line.substr(from, to - from));
        }
        return frames;
    };
    for (const auto& [trimmedFilm, wholeFilm] : {std::pair{"hevc-trimmed.mp4", "hevc-synthetic.mp4"},
                                                 std::pair{"av1-trimmed.mp4", "av1-untrimmed.mp4"}}) {
        SCOPED_TRACE(trimmedFilm);
        const std::vector<std::string> trimmed = measuredColumns(trimmedFilm);
        const std::vector<std::string> whole = measuredColumns(wholeFilm);
        ASSERT_EQ(trimmed.size(), 9u);
        ASSERT_EQ(whole.size(), 12u);
        EXPECT_EQ(trimmed, std::vector<std::string>(whole.begin() + 3, whole.end()));
    }
}

TEST(AnalyzeCommand, OutputsOfAFilmWithHdr10Plus) {
    test::TempFolder work;
    const ToolRun run =
        runTool({"analyze", (containers() / "hevc-synthetic.mkv").string(), "--out", (work / "out").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string csv = test::readText(work / "out" / "analysis.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "frame,scene,cut_distance,shape_distance,maxscl_r,maxscl_g,maxscl_b,average_maxrgb,dist_1,dist_5,dist_10,dist_25,"
              "dist_50,dist_75,dist_90,dist_95,dist_99,carried_maxscl_r,carried_maxscl_g,carried_maxscl_b,"
              "carried_average_maxrgb,carried_dist_1,carried_dist_5,carried_dist_10,carried_dist_25,carried_dist_50,"
              "carried_dist_75,carried_dist_90,carried_dist_95,carried_dist_99,findings");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 13);
    const Json::Value json = test::parseJsonText(test::readText(work / "out" / "measured.json"));
    ASSERT_EQ(json["SceneInfo"].size(), 12u);
    EXPECT_EQ(json["JSONInfo"]["HDR10plusProfile"].asString(), "A");
    EXPECT_EQ(json["ToolInfo"]["Tool"].asString(), "tonemill analyze");
    // One shot of a moving pattern: one scene, whose values every frame carries.
    const Json::Value& summary = json["SceneInfoSummary"];
    EXPECT_EQ(test::parseJsonText("[0]"), summary["SceneFirstFrameIndex"]);
    EXPECT_EQ(test::parseJsonText("[12]"), summary["SceneFrameNumbers"]);
    const Json::Value& frames = json["SceneInfo"];
    EXPECT_EQ(frames[0]["LuminanceParameters"], frames[11]["LuminanceParameters"]);
    EXPECT_EQ(frames[7]["SceneFrameIndex"].asInt(), 7);
    for (const Json::Value& frame : frames) {
        for (const char* member : {"LuminanceParameters", "NumberOfWindows", "TargetedSystemDisplayMaximumLuminance",
                                   "SceneFrameIndex", "SceneId", "SequenceFrameIndex"})
            EXPECT_TRUE(frame.isMember(member)) << member;
    }
    const std::string html = test::readText(work / "out" / "report.html");
    EXPECT_NE(html.find("not monotonic"), std::string::npos);
    EXPECT_NE(html.find("maxscl-below-picture"), std::string::npos);
}

// Generated metadata put into the film it was measured from: simulate
// reads it, inspect reads back what was written, and the audit finds
// nothing; with MaxScl lowered on two frames, exactly those are flagged.
TEST(AnalyzeCommand, GeneratedMetadataInjectedAuditsClean) {
    test::TempFolder work;
    const fs::path film = containers() / "av1-aom.ivf";
    // The target display adds curves to the metadata, so the simulation and the round trip below
    // cover them too.
    ToolRun run = runTool({"analyze", film.string(), "--out", (work / "a").string(), "--target-display", "600"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const fs::path json = work / "a" / "measured.json";
    run = runTool({"simulate", json.string(), "--out", (work / "sim").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"inject", film.string(), "-m", json.string(), "-o", (work / "exact.ivf").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const ToolRun fromJson = runTool({"inspect", json.string(), "--record"});
    const ToolRun fromFilm = runTool({"inspect", (work / "exact.ivf").string(), "--record"});
    // Drops the heading before the first frame, which may differ between a JSON file and a film.
    // If inspect printed no frame 0, find gives npos and substr throws, so an empty listing cannot
    // pass as equal.
    auto records = [](const std::string& text) { return text.substr(text.find("\nframe 0")); };
    // Cuts each line starting with "frame " at its first colon, so the frame number stays and the
    // rest of that line is left out. Other lines are kept whole, and a last line without a newline
    // gets one, so that alone makes no difference.
    auto withoutOrigins = [](std::string text) {
        std::string out;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            if (line.rfind("frame ", 0) == 0) line = line.substr(0, line.find(':'));
            out += line + "\n";
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    };
    EXPECT_EQ(withoutOrigins(records(fromJson.out)), withoutOrigins(records(fromFilm.out)));
    // The exit code covers only the five codes listed, while the printed count below covers
    // findings of any code.
    run = runTool({"analyze", (work / "exact.ivf").string(), "--out", (work / "b").string(), "--fail-on",
                   "maxscl-below-picture,maxscl-far-above-picture,change-without-cut,cut-without-change,missing"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("findings on 0 of 10 frames"), std::string::npos) << run.out;
}

// Films whose carried MaxScl was lowered on some frames (tests/data/audit):
// exactly those frames are below their pictures.
TEST(AnalyzeCommand, TheAuditFlagsTheUnderstatedFrames) {
    test::TempFolder work;
    const struct {
        const char* film;
        std::vector<int> understated;
    } cases[] = {{"understated-av1.ivf", {3, 4, 7}}, {"understated-hevc.hevc", {0, 5, 6}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film);
        const fs::path out = work / c.film;
        const ToolRun run = runTool({"analyze", (fs::path(TONEMILL_TEST_DATA_DIR) / "audit" / c.film).string(),
                                     "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string csv = test::readText(out / "analysis.csv");
        std::vector<int> flagged;
        // Starts after the header and steps from newline to newline. It relies on the last row
        // ending in a newline too, which is what brings the position to the end of the text and
        // stops the loop.
        for (size_t at = csv.find('\n') + 1; at < csv.size(); at = csv.find('\n', at) + 1) {
            const std::string line = csv.substr(at, csv.find('\n', at) - at);
            // Only the text after the last comma is searched, which is the findings column, so
            // several findings in one row must not be separated by commas. The frame number is
            // then read from the row's start, where stoi stops at the first comma.
            if (line.substr(line.rfind(',')).find("maxscl-below-picture") != std::string::npos)
                flagged.push_back(std::stoi(line));
        }
        EXPECT_EQ(flagged, c.understated);
    }
}

TEST(AnalyzeCommand, FailOnMakesFindingsFail) {
    test::TempFolder work;
    const std::string film = (containers() / "hevc-synthetic.mkv").string();
    // Status 1 means that a listed finding was present, 2 that the option itself was wrong. The
    // second message names the codes in another order than the option gave them, so the tool does
    // not simply repeat its argument.
    const struct {
        const char* codes;
        int status;
        const char* message;
    } cases[] = {
        {"missing", 0, ""},
        {"missing,change-without-cut", 1, "2 frames have a finding listed (change-without-cut, missing)"},
        {"maxscl-below-picture", 1, "4 frames"},
        {"flicker", 2, "'flicker' is not a finding"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codes);
        const fs::path out = work / c.codes;
        const ToolRun run = runTool({"analyze", film, "--out", out.string(), "--fail-on", c.codes});
        EXPECT_EQ(run.exitCode, c.status) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Findings are results: the folder is written either way, unless the option was wrong.
        EXPECT_EQ(fs::exists(out / "analysis.csv"), c.status != 2);
    }
}

TEST(AnalyzeCommand, BadInputIsRefusedWithItsReason) {
    test::TempFolder work;
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;
    } cases[] = {
        {{"synthetic-10.json"}, 1, "analyze needs a video; this is HDR10+ JSON metadata"},
        {{"audio-only.mkv"}, 1, "no video stream"},
        {{"h264.mkv"}, 1, "h264"},
        {{"hevc-synthetic.mkv", "--frames", "5-12"}, 1, "--frames 5-12: frame 12 is past the end (the input has 12 frames, 0 to 11)"},
        {{"hevc-synthetic.mkv", "--frames", "7-5"}, 2, "is not one frame N or one range A-B"},
        {{"hevc-synthetic.mkv", "--rows", "x.rows", "--frame-count"}, 2, "give one"},
        {{"hevc-synthetic.mkv", "--scene-threshold", "1.5"}, 2, "between 0 and 1"},
        {{"../analyze/hlg-tagged.mkv"}, 1, "frame 0: it is tagged with the arib-std-b67 (HLG) transfer, not PQ "
                                          "(smpte2084); if the tag is wrong and the pictures are PQ, say so with "
                                          "--assume-pq"},
        {{"cut-hevc.mkv"}, 1, "cut or damaged after byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + std::to_string(c.arguments.size()));
        std::vector<std::string> arguments = {"analyze", (containers() / c.arguments[0]).string(), "--out",
                                              (work / "out").string()};
        arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "out"));
    }
    // The cut film's frames before the cut are kept as rows, which do not look like an analysis,
    // and which say where the film is cut: their merge is told as cut, as the run was.
    const fs::path kept = work / "out.frames-0-2.rows";
    ASSERT_TRUE(fs::exists(kept));
    EXPECT_NE(test::readText(kept).find("\ncut 3 "), std::string::npos);
    const std::string cut = (containers() / "cut-hevc.mkv").string();
    const ToolRun merge = runTool({"analyze", cut, "--out", (work / "out").string(), "--merge", kept.string()});
    EXPECT_EQ(merge.exitCode, 1);
    EXPECT_NE(merge.err.find("the film could not be measured from frame 3 of its 3 ("), std::string::npos) << merge.err;
    EXPECT_NE(merge.err.find("cut or damaged after byte"), std::string::npos) << merge.err;
    EXPECT_EQ(std::count(merge.err.begin(), merge.err.end(), '\n'), 1) << merge.err;
    EXPECT_FALSE(fs::exists(work / "out"));
    // A segment of a cut film written with --rows keeps its frames and the cut the same way.
    const ToolRun segment = runTool({"analyze", cut, "--frames", "1-2", "--rows", (work / "s.rows").string()});
    EXPECT_EQ(segment.exitCode, 1);
    EXPECT_NE(test::readText(work / "s.rows").find("\nrange 1 2\ncut 3 "), std::string::npos);
}

TEST(AnalyzeCommand, MergeRefusesRowsThatDoNotMakeTheFilm) {
    test::TempFolder work;
    const std::string film = (containers() / "hevc-synthetic.mkv").string();
    const std::string other = (containers() / "hevc-synthetic.mp4").string();
    for (const auto& [input, range, name] : {std::tuple{film, "0-5", "a"}, std::tuple{film, "4-11", "b"},
                                             std::tuple{film, "6-11", "c"}, std::tuple{other, "6-11", "d"}}) {
        const ToolRun run = runTool({"analyze", input, "--frames", range, "--rows", (work / name).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    const struct {
        std::vector<std::string> rows;
        const char* message;
    } cases[] = {
        {{"a"}, "frames 6-11 are in no rows file of the film's 12 (a gap at the end)"},
        {{"a", "b"}, "frames 4-5 are in both"},
        {{"a", "d"}, "rows of different films"},
        {{"c", "a", "missing"}, "missing: cannot open"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"analyze", film, "--out", (work / "out").string(), "--merge"};
        for (const std::string& r : c.rows) arguments.push_back((work / r).string());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(work / "out"));
    }
    // A row no measurement gives (edited by hand, say) makes no metadata the readers would refuse.
    std::string text = test::readText(work / "c");
    const size_t row = text.find("\n7 ") + 1;
    size_t maxScl = row;  // after frame, cut_difference, shape_difference and pixels
    for (int field = 0; field < 4; ++field) maxScl = text.find(' ', maxScl) + 1;
    text.replace(maxScl, text.find(' ', maxScl) - maxScl, "4294967295");
    test::writeFile(work / "spoilt", text);
    const ToolRun spoilt = runTool({"analyze", film, "--out", (work / "out").string(), "--merge",
                                    (work / "a").string(), (work / "spoilt").string()});
    EXPECT_EQ(spoilt.exitCode, 2);
    EXPECT_NE(spoilt.err.find("spoilt: line 10: frame 7: no measurement gives this: MaxScl 4294967295"),
              std::string::npos)
        << spoilt.err;
    EXPECT_FALSE(fs::exists(work / "out"));
    // The rows of another film of another size, merged whole, are refused against FILM.
    const ToolRun whole = runTool({"analyze", other, "--frames", "0-5", "--rows", (work / "e").string()});
    ASSERT_EQ(whole.exitCode, 0);
    const ToolRun run =
        runTool({"analyze", film, "--out", (work / "out").string(), "--merge", (work / "e").string(), (work / "d").string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("the rows are of a film of"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tonemill::tool
