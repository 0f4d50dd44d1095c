// `tonemill extract` and `inject` run as a user runs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/tools/json_text.h"
#include "tests/tools/tool_fixture.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;
using Bytes = std::vector<uint8_t>;

fs::path dataFolder() { return fs::path(TONEMILL_TEST_DATA_DIR); }

// The common tool's own extraction of the same stream, field for field (the
// tool's name and version aside).
TEST(ExtractCommand, MatchesTheReferenceExtraction) {
    test::TempFolder work;
    const fs::path hdr = dataFolder() / "hdr10plus";
    for (const char* input : {"dhdr10-opt.hevc", "../containers/dhdr10-opt.mkv"}) {
        SCOPED_TRACE(input);
        const ToolRun run = runTool({"extract", (hdr / input).string(), "-o", (work / "x.json").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        Json::Value got = test::parseJsonText(test::readText(work / "x.json"));
        Json::Value want = test::parseJsonText(test::readText(hdr / "metadata-dhdr10-opt.json"));
        EXPECT_EQ(got["ToolInfo"]["Tool"].asString(), "tonemill extract");
        got.removeMember("ToolInfo");
        want.removeMember("ToolInfo");
        EXPECT_EQ(got, want);
    }
}

// simulate of the extracted JSON gives the blocks simulate of the input gives.
TEST(ExtractCommand, SimulatingTheExtractedJsonGivesTheSameBlocks) {
    test::TempFolder work;
    const char* inputs[] = {
        "hdr10plus/dhdr10-opt.hevc",  "hdr10plus/ToS-s61.h265",       "hdr10plus/single-frame.hevc",
        "containers/hevc-synthetic.mkv", "containers/hevc-synthetic.mp4", "containers/hevc-synthetic.ts",
        "containers/dhdr10-opt.mkv",  "containers/dhdr10-opt.mp4",    "containers/dhdr10-opt.ts",
        "containers/av1-aom.ivf",     "containers/av1-svt.ivf",       "containers/av1-rav1e.ivf",
        "containers/av1-aom.mkv",     "containers/av1-aom.mp4",       "containers/av1-svt.mkv",
        "containers/av1-rav1e.mkv",   "containers/av1-rav1e.obu",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        const std::string path = (dataFolder() / input).string();
        const fs::path json = work / "x.json";
        ToolRun run = runTool({"extract", path, "-o", json.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = runTool({"simulate", path, "--out", (work / "direct").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = runTool({"simulate", json.string(), "--out", (work / "json").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const auto direct = test::readBytes(work / "direct" / "blocks.bin");
        EXPECT_FALSE(direct.empty());
        EXPECT_EQ(direct, test::readBytes(work / "json" / "blocks.bin"));
    }
}

// Exit status and message for inputs that cannot give metadata, and for a
// cut file, whose frames before the cut are still written. The failure is
// one line on standard error; what else there is to say is a note.
TEST(ExtractCommand, BadInputFailsWithAMessage) {
    test::TempFolder work;
    const fs::path c = dataFolder() / "containers";
    // Cut inside frame 5; frames 0 and 1 carry no payload.
    const Bytes clip = test::readBytes(dataFolder() / "render" / "render-clip.mkv");
    test::writeFile(work / "cut-render-clip.mkv", Bytes(clip.begin(), clip.begin() + clip.size() * 3 / 4));
    const struct {
        fs::path file;
        const char* error;
        bool writesJson;
        const char* note;
    } cases[] = {
        {c / "audio-only.mkv", "no video stream", false, ""},
        {c / "h264.mkv", "h264", false, ""},
        {c / "no-hdr10plus.mkv", "no HDR10+ metadata in 12 frames", false, ""},
        {c / "encrypted.mp4", "encrypted", false, ""},
        {c / "cut-hevc.mkv", "cut-hevc.mkv: cut or damaged after byte ", true, ""},
        {c / "cut-av1.obu", "cut-av1.obu: cut at byte ", true, ""},
        {work / "cut-render-clip.mkv", "cut-render-clip.mkv: cut or damaged after byte ", true,
         "note: the first 2 frames carry no HDR10+ metadata and are left out\n"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file.filename().string());
        const fs::path out = work / (k.file.filename().string() + ".json");
        const ToolRun run = runTool({"extract", k.file.string(), "-o", out.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find(k.error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_NE(run.out.find(k.note), std::string::npos) << run.out;
        EXPECT_EQ(fs::exists(out), k.writesJson);
        if (k.writesJson) EXPECT_GT(test::parseJsonText(test::readText(out))["SceneInfo"].size(), 0u);
    }
    const ToolRun inspect = runTool({"inspect", (c / "cut-av1.ivf").string()});
    EXPECT_EQ(inspect.exitCode, 1);
    EXPECT_NE(inspect.err.find("cut at byte "), std::string::npos) << inspect.err;
    // simulate runs the frames before the cut, and fails.
    const ToolRun simulate = runTool({"simulate", (c / "cut-hevc.mp4").string(), "--out", (work / "sim").string()});
    EXPECT_EQ(simulate.exitCode, 1);
    EXPECT_NE(simulate.err.find("cut-hevc.mp4: cut at byte "), std::string::npos) << simulate.err;
    EXPECT_EQ(test::readBytes(work / "sim" / "blocks.bin").size(), 5u * 1416u);
}

// A size the file announces is held against the bytes it holds before
// anything is allocated for it: a 24-byte stream whose sequence header OBU
// announces 2^32 - 1 bytes is a cut file, in every command, and within an
// address space far smaller than the announced size.
TEST(ReadingCommands, AnAnnouncedSizeLargerThanTheFileIsACut) {
    test::TempFolder work;
    const Bytes rav1e = test::readBytes(dataFolder() / "containers" / "av1-rav1e.obu");
    Bytes claim(rav1e.begin(), rav1e.begin() + 2);  // the temporal delimiter
    const Bytes header = {0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f};  // sequence header, obu_size 2^32 - 1
    claim.insert(claim.end(), header.begin(), header.end());
    claim.resize(claim.size() + 16, 0);
    const fs::path path = work / "claim.obu";
    test::writeFile(path, claim);
    const std::vector<std::vector<std::string>> commands = {
        {"inspect", path.string()},
        {"extract", path.string(), "-o", (work / "claim.json").string()},
        {"simulate", path.string(), "--out", (work / "sim").string()},
        {"preview", path.string(), "--panel", "600", "--out", (work / "preview").string()},
    };
    constexpr uint64_t kTwoGiBInKiB = 2u << 20;
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front());
        const ToolRun run = runTool(args, "", kTwoGiBInKiB);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_NE(run.err.find("claim.obu: cut at byte 2: the OBU there announces 4294967295 bytes, the file holds 16"),
                  std::string::npos)
            << run.err;
    }
}

// inject then extract gives the new metadata back, replacing what the
// stream held: HEVC with its pictures in decoding order unlike output order
// and SEIs on some pictures only, AV1 with hidden frames, IVF and OBU.
TEST(InjectCommand, ReplacesTheMetadataAndRoundTripsThroughExtract) {
    test::TempFolder work;
    const fs::path d = dataFolder();
    const std::pair<const char*, const char*> cases[] = {
        {"hdr10plus/dhdr10-opt.hevc", "30"},
        {"containers/av1-svt.ivf", "10"},
        {"containers/av1-rav1e.obu", "10"},
    };
    for (const auto& [video, frames] : cases) {
        SCOPED_TRACE(video);
        const std::string metadata = (work / "m.json").string();
        ASSERT_EQ(runTool({"synth", metadata, "--frames", frames, "--records", "4", "--seed", "3"}).exitCode, 0);
        const std::string out = (work / fs::path(video).filename()).string() + ".new";
        const std::string format = fs::path(video).extension() == ".hevc" ? "hevc" : fs::path(video).extension() == ".obu" ? "obu" : "ivf";
        ToolRun run = runTool({"inject", (d / video).string(), "-m", metadata, "-o", out});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        run = runTool({"extract", out, "--format", format, "-o", (work / "x.json").string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.find("more than one"), std::string::npos) << run.out;
        EXPECT_EQ(test::parseJsonText(test::readText(work / "x.json"))["SceneInfo"], test::parseJsonText(test::readText(metadata))["SceneInfo"]);
    }
}

// inject reads the video as inspect does and writes only when some frame
// took metadata: an empty stream, an IVF header alone, a stream the readers
// refuse and a cut one write nothing and fail.
TEST(InjectCommand, WritesNothingForAStreamWithoutFramesOrOneTheReadersRefuse) {
    test::TempFolder work;
    const fs::path c = dataFolder() / "containers";
    const std::string metadata = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", metadata, "--frames", "10", "--records", "2"}).exitCode, 0);
    const auto ivf = test::readBytes(c / "av1-svt.ivf");
    auto damaged = test::readBytes(c / "av1-rav1e.obu");
    damaged[2] = 0x2a;  // the sequence header becomes another OBU: a frame comes before any
    // One picture without metadata, then an SEI after the last picture: a
    // metadata input whose one frame has no payload.
    const std::string noPayloadFrame = (work / "late-sei.hevc").string();
    auto lateSei = test::annexBStream({{}});
    const auto sei = test::nalUnit(39, test::seiMessage(4, encodeHdr10PlusPayload(test::sampleMetadata())));
    lateSei.insert(lateSei.end(), sei.begin(), sei.end());
    test::writeFile(noPayloadFrame, lateSei);
    const struct {
        const char* name;
        std::vector<uint8_t> video;  // empty: `file`
        std::string file;
        const char* error;
        int exitCode;
        std::string meta;
    } cases[] = {
        {"empty.obu", {}, "", "empty.obu: the stream holds no shown frame", 1, metadata},
        {"header.ivf", std::vector<uint8_t>(ivf.begin(), ivf.begin() + 32), "", "no shown frame", 1, metadata},
        {"damaged.obu", damaged, "", "damaged.obu: frame 0: sequence_header_obu: ", 1, metadata},
        {"cut-av1.ivf", {}, (c / "cut-av1.ivf").string(), "cut-av1.ivf: cut at byte ", 1, metadata},
        {"no frame listed", {}, (c / "av1-svt.ivf").string(), "no frame of it was given HDR10+ metadata", 2, noPayloadFrame},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string video = k.file;
        if (video.empty()) {
            video = (work / k.name).string();
            test::writeFile(video, k.video);
        }
        const std::string out = (work / "out").string();
        const ToolRun run = runTool({"inject", video, "-m", k.meta, "-o", out});
        EXPECT_EQ(run.exitCode, k.exitCode);
        EXPECT_NE(run.err.find(k.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// Commands tell when a file they write did not get there (a full disk shows
// only when the file is closed), standard output included: status 2 for
// every command, as for an output path that cannot be created.
TEST(WritingCommands, AFileThatCannotBeWrittenFailsWithTheReason) {
    test::TempFolder work;
    const std::string metadata = (work / "m.json").string();
    ASSERT_EQ(runTool({"synth", metadata, "--frames", "30", "--records", "2"}).exitCode, 0);
    const std::string video = (dataFolder() / "hdr10plus" / "dhdr10-opt.hevc").string();
    const std::string preset = (dataFolder() / ".." / ".." / "examples" / "presets" / "example.json").string();
    const std::string missing = (work / "no-such-folder" / "out").string();
    const std::string underAFile = "/dev/null/out";  // nothing can be made there
    const struct {
        std::vector<std::string> arguments;
        const char* error;
        const char* standardOutput = "";
    } cases[] = {
        {{"extract", metadata, "-o", "/dev/full"}, "tonemill: /dev/full: cannot write: No space left on device\n"},
        {{"extract", metadata, "-o", missing}, ": cannot write: No such file or directory\n"},
        {{"extract", metadata, "-o", "-"}, "tonemill: -: cannot write: No space left on device\n", "/dev/full"},
        {{"inject", video, "-m", metadata, "-o", "/dev/full"}, "tonemill: /dev/full: cannot write: No space left on device\n"},
        {{"inject", video, "-m", metadata, "-o", missing}, ": cannot write: No such file or directory\n"},
        {{"synth", "/dev/full", "--format", "json"}, "tonemill: /dev/full: cannot write: No space left on device\n"},
        {{"simulate", metadata, "--traces", "/dev/full", "--out", (work / "sim").string()},
         "tonemill: --traces: /dev/full: cannot write: "},  // the reason is lost when the library's write fails
        {{"simulate", metadata, "--out", underAFile}, "/dev/null: cannot create a folder there: Not a directory\n"},
        {{"preview", "--chart", "--metadata", metadata, "--panel", "600", "--out", underAFile},
         "/dev/null: cannot create a folder there: Not a directory\n"},
        {{"simulate", metadata, "--out", (work / "sim2").string()},
         "tonemill: standard output: cannot write: No space left on device\n", "/dev/full"},
        {{"inspect", metadata}, "tonemill: standard output: cannot write: No space left on device\n", "/dev/full"},
        {{"preset", "check", preset}, "tonemill: standard output: cannot write: No space left on device\n", "/dev/full"},
        {{"inspect", "--help"}, "tonemill: standard output: cannot write: No space left on device\n", "/dev/full"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.arguments[0] + " " + k.arguments[1]);
        const ToolRun run = runTool(k.arguments, k.standardOutput);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(k.error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "") << "nothing claims it was written";
    }
}

}  // namespace
}  // namespace tonemill::tool
