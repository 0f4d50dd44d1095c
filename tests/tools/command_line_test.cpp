// The command line as a user meets it, across the commands: one line per
// error that names the option, the value and what is accepted; the exit
// status of the one rule; one frame-selection syntax; one range for a panel.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/tool_fixture.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::ToolRun;

const std::string kData = TONEMILL_TEST_DATA_DIR;
const std::string kFilm = kData + "/containers/hevc-synthetic.mkv";       // 12 frames, HDR10+
const std::string kMetadata = kData + "/containers/synthetic-10.json";   // 10 frames
const std::string kObu = kData + "/containers/av1-rav1e.obu";            // 10 frames

std::string shown(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& a : arguments) text += a + " ";
    return text;
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// A usage error: status 2, one line on standard error, starting "tonemill: ".
void expectOneUsageLine(const ToolRun& run, const std::string& message, const std::string& context) {
    EXPECT_EQ(run.exitCode, 2) << context << run.err;
    EXPECT_EQ(lines(run.err), 1u) << context << run.err;
    EXPECT_EQ(run.err.rfind("tonemill: ", 0), 0u) << context << run.err;
    EXPECT_NE(run.err.find(message), std::string::npos) << context << run.err;
}

TEST(ToolCommandLine, UsageErrorsAreOneLineThatSaysWhatIsAccepted) {
    test::TempFolder work;
    const std::string out = (work / "out").string();
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{}, "no command given; the commands are simulate, inspect, preset, synth, extract, inject, preview"},
        {{"frobnicate"}, "'frobnicate' is not a command; the commands are simulate, inspect, preset"},
        {{"preset", "frobnicate"}, "'frobnicate' is not a command; the commands are check"},
        {{"inspect"}, "INPUT is required (tonemill inspect --help)"},
        {{"simulate", kMetadata, "--no-such-option"}, "--no-such-option"},
        {{"simulate", kMetadata, "--panel"}, "--panel: needs a value"},
        {{"simulate", kMetadata, "--panel", "bright"}, "--panel: 'bright' is not"},
        {{"inspect", kMetadata, "--format", "mpeg2"}, "--format: 'mpeg2' is not a format (auto, av1, container, hevc"},
        {{"preview", kFilm, "--panel", "500", "--every", "0"}, "--every: '0' is not a whole number from 1 to"},
        {{"preview", kFilm, "--panel", "500", "--record", "-1"}, "--record: '-1' is not a whole number from 0 to"},
        {{"analyze", kFilm, "--jobs", "0"}, "--jobs: '0' is not a whole number from 1 to 256"},
        {{"render", kFilm, "--panel", "500", "-o", out + ".mkv", "--jobs", "300"}, "--jobs: '300' is not a whole"},
        {{"preview", kFilm, "--panel", "500", "--max-pixels", "0"}, "--max-pixels: '0' is not a whole number from 1"},
        {{"simulate", kMetadata, "--target", "rainbow"}, "--target: 'rainbow' is not a dataspace: a name (srgb, "},
        {{"render", kFilm, "--panel", "500", "-o", out + ".mkv", "--layer-dataspace", "hdr"},
         "--layer-dataspace: 'hdr' is not a dataspace: a name (srgb, "},
        {{"synth", out + ".json", "--curves", "some"}, "--curves: 'some' is not none, all or mixed"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        expectOneUsageLine(run, c.message, shown(c.arguments));
        EXPECT_EQ(run.err.find("Run with --help"), std::string::npos) << run.err;
    }
}

// Every option that names a panel's peak takes 1 to 10000 nits, with one message.
TEST(ToolCommandLine, PanelPeaksHaveOneRangeEverywhere) {
    test::TempFolder work;
    const std::string out = (work / "out").string();
    for (const std::string nits : {"0", "20000"}) {
        const std::vector<std::vector<std::string>> runs = {
            {"simulate", kMetadata, "--panel", nits, "--out", out},
            {"preview", kFilm, "--panel", "500," + nits, "--out", out},
            {"render", kFilm, "--panel", nits, "-o", out + ".mkv"},
            {"analyze", kFilm, "--target-display", nits, "--out", out},
        };
        for (const auto& arguments : runs)
            expectOneUsageLine(runTool(arguments), nits + " is not a panel peak from 1 to 10000 nits", shown(arguments));
    }
    EXPECT_FALSE(fs::exists(out));
    for (const std::string nits : {"1", "10000"}) {
        const ToolRun run = runTool({"simulate", kMetadata, "--panel", nits, "--out", out});
        EXPECT_EQ(run.exitCode, 0) << nits << run.err;
    }
}

TEST(ToolCommandLine, HelpNamesTheAcceptedValues) {
    for (const std::vector<std::string> command : std::vector<std::vector<std::string>>{
             {"simulate"}, {"inspect"}, {"preset", "check"}, {"synth"}, {"extract"}, {"inject"}, {"preview"},
             {"compare"}, {"analyze"}, {"render"}}) {
        std::vector<std::string> arguments = command;
        arguments.push_back("--help");
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << shown(arguments);
        for (const char* internal : {"ENUM", "->", "POSITIVE", "NONNEGATIVE", "not in range", "1.79"})
            EXPECT_EQ(run.out.find(internal), std::string::npos) << shown(arguments) << run.out;
        if (run.out.find("--format") != std::string::npos)
            EXPECT_NE(run.out.find("auto, av1, container, hevc, ivf, json"), std::string::npos) << run.out;
    }
}

// An input that cannot be opened at all (missing, a folder, no permission)
// was not judged as input: the usage status, one line, before any work, from
// every command alike (compare's 1 is "different", so nothing else is).
TEST(ToolCommandLine, UnreadableInputsAreUsageErrorsOfEveryCommand) {
    test::TempFolder work;
    const std::string missing = (work / "missing.mkv").string();
    const std::string folder = work.path().string();
    const std::string locked = (work / "locked.mkv").string();
    fs::copy_file(kFilm, locked);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    const bool permissionsHold = geteuid() != 0;  // root reads any file
    const std::string out = (work / "out").string();
    for (const std::string& input : {missing, folder, locked}) {
        if (input == locked && !permissionsHold) continue;
        const std::vector<std::vector<std::string>> runs = {
            {"inspect", input},
            {"extract", input, "-o", out + ".json"},
            {"inject", input, "-m", kMetadata, "-o", out + ".obu"},
            {"inject", kObu, "-m", input, "-o", out + ".obu"},
            {"simulate", input, "--out", out},
            {"simulate", kMetadata, "--preset", input, "--out", out},
            {"preview", input, "--panel", "500", "--out", out},
            {"preview", "--chart", "--metadata", input, "--panel", "500", "--out", out},
            {"analyze", input, "--out", out},
            {"render", input, "--panel", "500", "-o", out + ".mkv"},
            {"compare", input, kMetadata},
            {"compare", kMetadata, input},
            {"preset", "check", input},
        };
        for (const auto& arguments : runs) {
            const ToolRun run = runTool(arguments);
            expectOneUsageLine(run, input + ": cannot read: ", shown(arguments));
        }
    }
    for (const char* written : {"out", "out.json", "out.obu", "out.mkv"}) EXPECT_FALSE(fs::exists(work / written));
}

// Memory running out is the machine's limit, not a fault of the film: one
// line and the usage status, wherever it runs out (threads that cannot start,
// the decoder, the conversion, a worker), and never a hang (a run that got no
// thread waited for one that never came). The limits span where this build
// runs out on x86_64 and under qemu on arm64, in steps of 5 MB (20 under
// qemu, where each run takes seconds); a run that cannot even load the
// tool's libraries (127) says nothing about it. A sanitizer build takes no
// limit (tool_fixture.h): there the test would prove nothing, so it is not
// built; stages 1 and 5 run it.
#ifndef TONEMILL_TEST_SANITIZED
TEST(ToolCommandLine, OutOfMemoryIsOneLineAndTheUsageStatus) {
    test::TempFolder work;
    int outOfMemory = 0;
#ifdef TONEMILL_TOOL_EMULATED
    const uint64_t step = 20000;  // each run takes seconds under qemu
#else
    const uint64_t step = 5000;
#endif
    for (uint64_t limit = 150000; limit <= 400000; limit += step) {
        const std::string out = (work / ("out" + std::to_string(limit))).string();
        std::vector<std::vector<std::string>> runs = {{"analyze", kFilm, "--out", out, "--jobs", "2"}};
        if (limit % (4 * step) == 0)  // the pictures' conversion and PNG files
            runs.push_back({"preview", kFilm, "--panel", "500", "--frames", "0-3", "--out", out + "p", "--jobs", "3"});
        for (const auto& arguments : runs) {
            const ToolRun run = runTool(arguments, "", limit);
            if (run.exitCode == 127 || run.exitCode == 0) continue;
            const std::string context = std::to_string(limit) + " KiB: " + shown(arguments);
            EXPECT_EQ(run.exitCode, 2) << context << run.err;
            // "out of memory", or a file's "cannot write: insufficient memory" (libpng's word)
            EXPECT_EQ(run.err.rfind("tonemill: ", 0), 0u) << context << run.err;
            EXPECT_NE(run.err.find(" memory"), std::string::npos) << context << run.err;
            EXPECT_EQ(lines(run.err), 1u) << context << run.err;
            ++outOfMemory;
        }
    }
    EXPECT_GT(outOfMemory, 0) << "no limit between 150 and 400 MB ran out of memory past loading the tool";
}
#endif

// --frames: N, A-B and (where several pictures make sense) lists, alike in
// every command; a range past the end is said, with status 1 (the input does
// not have those frames), after what the input does have.
TEST(ToolCommandLine, FramesHaveOneSyntaxAndMeaning) {
    test::TempFolder work;
    const std::string out = (work / "out").string();
    const struct {
        std::vector<std::string> arguments;
        int status;
        const char* message;  // on standard error
    } cases[] = {
        {{"inspect", kMetadata, "--frames", "3"}, 0, ""},
        {{"inspect", kMetadata, "--frames", "3,5"}, 0, ""},
        {{"inspect", kMetadata, "--frames", "8-12"}, 1, "--frames 8-12: frame 10 is past the end (the input has 10 "
                                                        "frames, 0 to 9)"},
        {{"inspect", kMetadata, "--frames", "5-3"}, 2, "--frames: '5-3' is not a list of frames N and ranges A-B"},
        {{"analyze", kFilm, "--frames", "3", "--out", out}, 0, ""},
        {{"analyze", kFilm, "--frames", "3,5", "--out", out}, 2, "--frames: '3,5' is not one frame N or one range"},
        {{"analyze", kFilm, "--frames", "10-12", "--out", out}, 1, "frame 12 is past the end (the input has 12"},
        {{"render", kFilm, "--panel", "500", "--frames", "3,5", "-o", out + ".mkv"}, 2,
         "--frames: '3,5' is not one frame N or one range"},
        {{"render", kFilm, "--panel", "500", "--frames", "12", "-o", out + ".mkv"}, 1,
         "frame 12 is past the end (the input has 12"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.exitCode, c.status) << shown(c.arguments) << run.err;
        if (c.status != 0) {
            EXPECT_EQ(lines(run.err), 1u) << shown(c.arguments) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << shown(c.arguments) << run.err;
        }
        fs::remove_all(out);
    }
    const ToolRun list = runTool({"inspect", kMetadata, "--frames", "3,5"});
    EXPECT_NE(list.out.find("frame 3: "), std::string::npos);
    EXPECT_NE(list.out.find("frame 5: "), std::string::npos);
    EXPECT_EQ(list.out.find("frame 4: "), std::string::npos);
    // Past the end: the frames there are shown first.
    const ToolRun past = runTool({"inspect", kMetadata, "--frames", "8-12"});
    EXPECT_NE(past.out.find("frame 9: "), std::string::npos) << past.out;
    EXPECT_EQ(past.out.find("frame 7: "), std::string::npos) << past.out;
}

// An output file goes into a folder that exists: no command makes one for it.
TEST(ToolCommandLine, AnOutputFilesFolderMustExist) {
    test::TempFolder work;
    const std::string missing = (work / "missing").string();
    const std::vector<std::vector<std::string>> runs = {
        {"render", kFilm, "--panel", "500", "-o", missing + "/x.mkv"},
        {"extract", kMetadata, "-o", missing + "/x.json"},
        {"inject", kObu, "-m", kMetadata, "-o", missing + "/x.obu"},
        {"synth", missing + "/x.json"},
        {"compare", kMetadata, kMetadata, "--json", missing + "/x.json"},
        {"analyze", kFilm, "--frames", "0-1", "--rows", missing + "/x.rows"},
    };
    for (const auto& arguments : runs) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 2) << shown(arguments) << run.err;
        EXPECT_EQ(lines(run.err), 1u) << shown(arguments) << run.err;
        EXPECT_NE(run.err.find(missing + "/x."), std::string::npos) << shown(arguments) << run.err;
        EXPECT_FALSE(fs::exists(missing)) << shown(arguments);
    }
}

// synth writes what a file's name says, or nothing.
TEST(ToolCommandLine, SynthWritesOnlyWhatTheNameSays) {
    test::TempFolder work;
    const struct {
        std::vector<std::string> arguments;
        int status;
    } cases[] = {
        {{"x.json"}, 0}, {{"x.hevc"}, 0}, {{"x.t35"}, 0},
        {{"x.mkv"}, 2},  {{"x.mp4"}, 2},  {{"x.ivf"}, 2}, {{"x.obu"}, 2},
        {{"x.mkv", "--format", "hevc"}, 2},  // the name still says Matroska
        {{"x.bin", "--format", "mkv"}, 2},   // a format synth does not write
    };
    for (const auto& c : cases) {
        const fs::path file = work / c.arguments[0];
        std::vector<std::string> arguments = {"synth", file.string(), "--frames", "4", "--records", "2"};
        arguments.insert(arguments.end(), c.arguments.begin() + 1, c.arguments.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, c.status) << shown(arguments) << run.err;
        EXPECT_EQ(fs::exists(file), c.status == 0) << shown(arguments);
        if (c.status != 0) expectOneUsageLine(run, "synth writes JSON (.json), HEVC (.hevc) or raw T.35", shown(arguments));
        fs::remove(file);
    }
}

// A luminance statistic above 100000 (10,000 nits) fits its 17-bit field but
// no payload may carry it: refused as input with its frame and field, from
// JSON and from a bitstream, before inject writes anything.
TEST(ToolCommandLine, StatisticsTheSyntaxCannotCarryAreRefused) {
    test::TempFolder work;
    const std::string json = test::readText(kMetadata);
    const struct {
        const char* member;
        const char* field;
    } fields[] = {
        {"\"MaxScl\": [", "SceneInfo[0].LuminanceParameters.MaxScl[0]"},
        {"\"AverageRGB\": ", "SceneInfo[0].LuminanceParameters.AverageRGB"},
        {"\"DistributionValues\": [", "SceneInfo[0].LuminanceParameters.LuminanceDistributions.DistributionValues[0]"},
    };
    for (const auto& f : fields) {
        for (const char* value : {"100000", "100500"}) {
            std::string text = json;
            const size_t at = text.find(f.member);
            ASSERT_NE(at, std::string::npos) << f.member;
            const size_t start = text.find_first_of("0123456789", at);
            text.replace(start, text.find_first_not_of("0123456789", start) - start, value);
            const fs::path metadata = work / "m.json", out = work / "out.obu";
            test::writeFile(metadata, text);
            const ToolRun run = runTool({"inject", kObu, "-m", metadata.string(), "-o", out.string()});
            if (std::string(value) == "100000") {
                EXPECT_EQ(run.exitCode, 0) << f.field << run.err;
            } else {
                EXPECT_EQ(run.exitCode, 1) << f.field;
                EXPECT_NE(run.err.find(std::string("frame 0: ") + f.field + ": 100500 is out of range (0 to 100000)"),
                          std::string::npos)
                    << run.err;
                EXPECT_FALSE(fs::exists(out));
            }
            fs::remove(out);
        }
    }
    Hdr10PlusMetadata m = test::sampleMetadata();
    m.windows[0].maxscl[1] = 100500;
    const fs::path raw = work / "m.t35";
    test::writeFile(raw, encodeHdr10PlusPayload(m));
    const ToolRun run = runTool({"inspect", raw.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("frame 0: maxscl"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("100500 is out of range (0 to 100000)"), std::string::npos) << run.err;
}

// A JSON number of 2001 digits is told in one line, not the number.
TEST(ToolCommandLine, ALongJsonTokenIsToldInOneLine) {
    test::TempFolder work;
    std::string text = test::readText(kMetadata);
    const size_t at = text.find("\"AverageRGB\": ") + strlen("\"AverageRGB\": ");
    text.replace(at, text.find_first_not_of("0123456789", at) - at, std::string(2001, '9'));
    const fs::path metadata = work / "m.json";
    test::writeFile(metadata, text);
    const ToolRun run = runTool({"inspect", metadata.string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_NE(run.err.find("'9999999999999999...' (2001 characters) is not a number"), std::string::npos) << run.err;
    EXPECT_LT(run.err.size(), 300u) << run.err;
}

}  // namespace
}  // namespace tonemill::tool
