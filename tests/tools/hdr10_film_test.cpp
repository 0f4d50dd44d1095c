// What a film is: the transfer a stream without a tag is taken to have (the
// same rule in every command that decodes pictures), and how an HDR10 film
// (static metadata, no HDR10+) is shown: through the panel's static path,
// BT.2390 from the film's own peak. On the films of tests/data/hdr10.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/tools/tool_fixture.h"
#include "tools/common/Bt2390.h"
#include "tools/common/ColourScience.h"
#include "tools/common/StaticMetadata.h"
#include "tools/input/VideoDecoder.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::ToolRun;
using test::runTool;

const std::string kData = std::string(TONEMILL_TEST_DATA_DIR) + "/";
const std::string kFilms = kData + "hdr10/";

// The PNG files in `folder`, sorted.
std::vector<std::string> pngFiles(const fs::path& folder) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".png") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

// The peak a display takes from a film's static metadata, case by case.
TEST(StaticPeak, MaxCllBelowTheMasteringPeakElseTheMasteringPeakElse1000) {
    struct Case {
        StaticMetadata film;
        unsigned nits;
        const char* source;
    };
    const Case cases[] = {
        {{4000, 0.005, 1500, 400}, 1500, "MaxCLL"},
        {{1000, 0.005, 1000, 400}, 1000, "MaxCLL"},
        {{0, 0, 1500, 400}, 1500, "MaxCLL"},                      // no mastering display
        {{1000, 0.005, 4000, 400}, 1000, "mastering display"},    // MaxCLL above it: a mistake
        {{2000, 0.005, 0, 0}, 2000, "mastering display"},
        {{20000, 0, 0, 0}, 10000, "mastering display"},           // no more than PQ holds
        {{999.6, 0, 0, 0}, 1000, "mastering display"},            // rounded to the nearest nit
        {{0, 0, 0, 0}, 1000, "assumed"},
        {{0, 0, 0.2, 0}, 1000, "assumed"},                        // below half a nit: not given
    };
    for (const Case& c : cases) {
        const StaticPeak peak = staticPeakOf(c.film);
        EXPECT_EQ(peak.nits, c.nits) << describeStaticMetadata(c.film);
        EXPECT_NE(peak.source.find(c.source), std::string::npos) << describeStaticMetadata(c.film) << ": " << peak.source;
        EXPECT_EQ(peak.assumed, std::string(c.source) == "assumed");
    }
}

// The static metadata as FFmpeg's decoder gives it, from a Matroska film's
// and an elementary stream's SEIs; none in an HDR10+ test film.
TEST(StaticPeak, ReadFromTheFilm) {
    const StaticMetadata maxCll = readFilmStaticMetadata(kFilms + "hdr10-maxcll.mkv");
    EXPECT_DOUBLE_EQ(maxCll.masteringPeak, 4000.0);
    EXPECT_DOUBLE_EQ(maxCll.masteringMin, 0.005);
    EXPECT_DOUBLE_EQ(maxCll.maxCll, 1500.0);
    EXPECT_DOUBLE_EQ(maxCll.maxFall, 400.0);
    const StaticMetadata mastering = readFilmStaticMetadata(kFilms + "hdr10-mastering.hevc");
    EXPECT_DOUBLE_EQ(mastering.masteringPeak, 2000.0);
    EXPECT_EQ(mastering.maxCll, 0.0);
    EXPECT_FALSE(readFilmStaticMetadata(kData + "render/render-clip.mkv").any());
}

// One rule in analyze, preview and render: a film tagged with a transfer
// other than PQ (HLG; SDR's BT.709) is refused (one line, status 1) naming the
// tag and --assume-pq, and taken as PQ with a note when --assume-pq says it
// is; an untagged 8-bit film is refused unless --assume-pq says it is PQ; an
// untagged 10-bit one is taken as PQ with a note; a film tagged PQ gets no
// note. Beyond the transfer, analyze measures only BT.2020 colours: the SDR
// film's BT.709 matrix is refused there even with --assume-pq, while preview
// and render show it as if BT.2020, with a note.
TEST(FilmTransfer, OneRuleInEveryCommandThatDecodesPictures) {
    struct Case {
        std::string film;
        bool assumePq;
        int status;
        std::string says;  // on standard error for a refusal, else on standard output
        std::string analyzeRefuses = {};  // where analyze alone refuses the film: why
    };
    const std::string hlg = kData + "analyze/hlg-tagged.mkv";
    const auto taggedRefusal = [](const std::string& transfer) {
        return "it is tagged with the " + transfer +
               " transfer, not PQ (smpte2084); if the tag is wrong and the pictures are PQ, say so with --assume-pq";
    };
    const Case cases[] = {
        {kFilms + "untagged-8bit.mkv", false, 1, "no transfer tag and 8-bit samples, as SDR video is coded; if it is PQ, say so with --assume-pq"},
        {kFilms + "untagged-8bit.mkv", true, 0, "no transfer tag; it is taken as PQ, as --assume-pq says"},
        {kFilms + "untagged-10bit.mkv", false, 0, "no transfer tag; its 10-bit pictures are taken as PQ"},
        {kFilms + "untagged-10bit.mkv", true, 0, "as --assume-pq says"},
        {kFilms + "hdr10-maxcll.mkv", false, 0, ""},
        {kFilms + "hdr10-maxcll.mkv", true, 0, ""},
        {hlg, false, 1, taggedRefusal("arib-std-b67 (HLG)")},
        {hlg, true, 0, "tagged with the arib-std-b67 transfer; it is taken as PQ, as --assume-pq says"},
        {kFilms + "sdr-bt709-8bit.mkv", false, 1, taggedRefusal("bt709 (SDR)")},
        {kFilms + "sdr-bt709-8bit.mkv", true, 0, "tagged with the bt709 transfer; it is taken as PQ, as --assume-pq says",
         "analyze measures BT.2020 PQ pictures; it is tagged with the bt709 matrix"},
    };
    for (const std::string command : {"analyze", "preview", "render"}) {
        for (const Case& c : cases) {
            test::TempFolder tmp;
            std::vector<std::string> arguments = {command, c.film};
            if (command == "analyze") arguments.insert(arguments.end(), {"--out", (tmp / "out").string()});
            if (command == "preview") arguments.insert(arguments.end(), {"--panel", "400", "--out", (tmp / "out").string()});
            if (command == "render") arguments.insert(arguments.end(), {"--panel", "400", "-o", (tmp / "out.mkv").string()});
            if (c.assumePq) arguments.push_back("--assume-pq");
            const std::string what = command + " " + fs::path(c.film).filename().string() + (c.assumePq ? " --assume-pq" : "");
            const ToolRun run = runTool(arguments);
            const bool refused = c.status != 0 || (command == "analyze" && !c.analyzeRefuses.empty());
            if (refused) {
                const std::string& why = c.status != 0 ? c.says : c.analyzeRefuses;
                EXPECT_EQ(run.exitCode, 1) << what << ": " << run.err;
                EXPECT_EQ(lines(run.err), 1u) << what << ": " << run.err;
                EXPECT_NE(run.err.find(why), std::string::npos) << what << ": " << run.err;
                EXPECT_NE(run.err.find("frame 0"), std::string::npos) << what << ": " << run.err;
                EXPECT_TRUE(fs::is_empty(tmp.path())) << what;
                continue;
            }
            EXPECT_EQ(run.exitCode, 0) << what << ": " << run.err;
            EXPECT_EQ(run.err, "") << what;
            if (!c.says.empty())
                EXPECT_NE(run.out.find(c.says), std::string::npos) << what << ": " << run.out;
            else
                EXPECT_EQ(run.out.find("taken as PQ"), std::string::npos) << what << ": " << run.out;
        }
    }
}

// The luma code of pixel (x, y) of frame 0.
int lumaAt(const std::string& path, int x, int y) {
    VideoDecoder decoder(path, 1);
    YcbcrPicture picture;
    DecodedFrameInfo info;
    EXPECT_TRUE(decoder.next(&picture, info)) << path;
    return picture.y[size_t(y * picture.width + x)];
}

// An HDR10 film is rendered as the panel shows it: BT.2390 from the film's
// own peak (MaxCLL, else the mastering display's; --layer-peak overrides),
// whatever rendering of a record is asked; a clip stays a clip. Read back
// at the 1000 cd/m2 patch of PQ output (10-bit limited range) on a 400-nit
// panel, against the EETF's value at the patch's decoded light.
TEST(Hdr10Film, RenderedThroughTheStaticPathFromItsOwnPeak) {
    struct Case {
        std::string film;
        std::vector<std::string> arguments;
        double peak;  // LW of the EETF; 0: no tone mapping (clip)
        const char* says;
    };
    const Case cases[] = {
        {"hdr10-maxcll.mkv", {}, 1500, "layer's static peak 1500 cd/m2 (the film's MaxCLL)"},
        {"hdr10-maxcll.mkv", {"--rendering", "ideal"}, 1500, "3 frames shown through the panel's static path (BT.2390 from the layer's static peak; a clip stays a clip): 3 without a dynamic record\n"},
        {"hdr10-mastering.hevc", {"--split", "table"}, 2000, "2000 cd/m2 (the film's mastering display peak)"},
        {"hdr10-maxcll.mkv", {"--layer-peak", "4000"}, 4000, "4000 cd/m2 (--layer-peak)"},
        {"hdr10-maxcll.mkv", {"--rendering", "clip"}, 0, "a clip stays a clip"},
    };
    const int patchX = 104, patchY = 40;  // the 1000 cd/m2 patch
    for (const Case& c : cases) {
        test::TempFolder tmp;
        const std::string out = (tmp / "out.mkv").string();
        std::vector<std::string> arguments = {"render", kFilms + c.film, "--panel", "400", "--output", "pq", "-o", out};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << c.film << ": " << run.err;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        const double source = pqEotf((lumaAt(kFilms + c.film, patchX, patchY) - 64) / 876.0);
        ASSERT_NEAR(source, 1000.0, 20.0);
        const double shown = c.peak > 0 ? applyBt2390(makeBt2390Eetf({c.peak, 0.0, 400.0, 0.0}), source)
                                        : std::min(source, 400.0);
        EXPECT_NEAR(lumaAt(out, patchX, patchY), 64.0 + 876.0 * pqInverseEotf(shown), 1.0)
            << c.film << " " << run.out;
    }
}

// With --metadata, the frames take another file's records frame for frame
// (analyze's measured.json of the film) and are shown by them; a file of
// another length is refused in one line.
TEST(Hdr10Film, RecordsFromMeasuredMetadata) {
    test::TempFolder tmp;
    const std::string film = kFilms + "hdr10-maxcll.mkv";
    ASSERT_EQ(runTool({"analyze", film, "--out", (tmp / "a").string()}).exitCode, 0);
    const std::string measured = (tmp / "a" / "measured.json").string();
    ToolRun run = runTool({"render", film, "--panel", "400", "--metadata", measured, "-o", (tmp / "r.mkv").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("3 frames, 1 distinct records (of " + measured + ")"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("static path"), std::string::npos) << run.out;
    run = runTool({"preview", film, "--panel", "400", "--metadata", measured, "--out", (tmp / "p").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(fs::exists(tmp / "p" / "frame0-p400-table.png"));

    const std::string other = kData + "containers/synthetic-12.json";
    for (const std::string command : {"render", "preview"}) {
        run = runTool({command, film, "--panel", "400", "--metadata", other, "-o", (tmp / "x.mkv").string()});
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_EQ(run.err, "tonemill: " + other + ": 12 frames of metadata for the 3 frames of " + film + "\n");
    }
}

// preview shows an HDR10 film's frames (and an HDR10+ film's frames before
// its first record) through the static path: a BT.2390 and a clip picture
// each, no curve, table or map, and the CSV says so (record -1, the layer's
// peak as source peak, the comparisons empty).
TEST(Hdr10Film, PreviewShowsTheStaticPath) {
    struct Case {
        std::string film;
        std::vector<std::string> arguments;
        std::vector<std::string> files;
        std::string csv;  // the rows after the header
    };
    const Case cases[] = {
        {kFilms + "hdr10-maxcll.mkv", {"--every", "2"},
         {"frame0-p400-bt2390.png", "frame0-p400-clip.png", "frame2-p400-bt2390.png", "frame2-p400-clip.png"},
         "frame0,400,-1,1500,,,,,,,,,,,,\nframe2,400,-1,1500,,,,,,,,,,,,\n"},
        {kData + "render/render-clip.mkv", {"--frames", "1-2"},
         {"frame1-p400-bt2390.png", "frame1-p400-clip.png", "frame2-p400-bt2390.png", "frame2-p400-clip.png",
          "frame2-p400-deltae-itp.png", "frame2-p400-ideal.png", "frame2-p400-table.png"},
         "frame1,400,-1,1000,,,,,,,,,,,,\n"},
    };
    for (const Case& c : cases) {
        test::TempFolder tmp;
        std::vector<std::string> arguments = {"preview", c.film, "--panel", "400", "--out", (tmp / "p").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(pngFiles(tmp / "p"), c.files) << c.film;
        const std::string csv = test::readText(tmp / "p" / "preview.csv");
        EXPECT_EQ(csv.substr(csv.find('\n') + 1, c.csv.size()), c.csv) << csv;
        EXPECT_NE(run.out.find("wrote " + (tmp / "p").string() + "/index.html, preview.csv and " +
                               std::to_string(c.files.size()) + " PNG files"),
                  std::string::npos)
            << run.out;
    }
}

// A record whose source peak is 0 (the generated metadata of the real film's
// black frames 384-395 is all zero) has no curve to normalise: its frames are
// shown through the static path, in render, in preview and on the chart,
// rather than the whole film refused.
TEST(Hdr10Film, RecordsWithoutASourcePeakTakeTheStaticPath) {
    const std::string film = kData + "films/real-hevc-hdr10plus.mkv";
    test::TempFolder tmp;
    ToolRun run = runTool({"render", film, "--panel", "400", "--frames", "380-395", "-o", (tmp / "r.mkv").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("12 frames shown through the panel's static path (BT.2390 from the layer's static peak; a "
                           "clip stays a clip): 12 whose record has a source peak of 0"),
              std::string::npos)
        << run.out;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> files;
        const char* heading;
    };
    const Case cases[] = {
        {{film, "--frames", "383,390"},
         {"frame383-p400-bt2390.png", "frame383-p400-clip.png", "frame383-p400-deltae-itp.png",
          "frame383-p400-ideal.png", "frame383-p400-table.png", "frame390-p400-bt2390.png", "frame390-p400-clip.png"},
         "Frame 390 — record 5, whose source peak is 0: the static path"},
        {{"--chart", "--metadata", film, "--record", "5"}, {"chart-r5-p400-bt2390.png", "chart-r5-p400-clip.png"},
         "Chart with record 5, whose source peak is 0: the static path"},
    };
    for (const Case& c : cases) {
        const fs::path out = tmp / ("p" + std::to_string(&c - cases));
        std::vector<std::string> arguments = {"preview", "--panel", "400", "--out", out.string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        run = runTool(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.heading), std::string::npos) << run.out;
        EXPECT_EQ(pngFiles(out), c.files);
    }
}

// simulate of an HDR10 film runs the panel's static path: one host frame with
// layer 0 declared by its static metadata alone (the film's peak, or
// --layer-peak), its block for every frame in blocks.bin. Without the
// presets the static path takes its tables from, getParams() gives no block:
// status 3 and one line saying what is missing. An HDR10+ film's layer takes
// its peak from the film too.
TEST(Hdr10Film, SimulateShowsTheStaticPath) {
    const std::string film = kFilms + "hdr10-maxcll.mkv";
    const std::string preset = kData + "../../examples/presets/example.json";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {{}, 3,
         {"3 frames without HDR10+, shown through the panel's static path",
          "0: without HDR10+ bt2020-pq (0x09c60000), 1500 cd/m2 (the film's MaxCLL)",
          "getParams(): no block: the static path takes its EOTF and OETF from presets, and none is loaded; give "
          "--preset FILE with an EOTF for bt2020-pq (0x09c60000) at 1500 nits and an OETF for srgb (0x08810000) at "
          "500 nits"}},
        {{"--layer-peak", "4000", "--panel", "600"}, 3, {"4000 cd/m2 (--layer-peak)", "at 4000 nits", "at 600 nits"}},
        {{"--preset", preset}, 0, {"getParams(): a block, the same for every frame"}},
        {{"--preset", preset, "--target", "bt709"}, 3,
         {"presets that " + preset + " lacks; give --preset FILE with an EOTF for bt2020-pq (0x09c60000) at 1500 nits "
          "and an OETF for bt709 (0x10c10000) at 500 nits",
          "preset " + preset + ": the preset's OETFs (a target's transfer) are for"}},
    };
    for (const Case& c : cases) {
        test::TempFolder tmp;
        std::vector<std::string> arguments = {"simulate", film, "--out", (tmp / "s").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, c.status) << run.err << run.out;
        for (const std::string& line : c.says) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
        const std::vector<uint8_t> blocks = test::readBytes(tmp / "s" / "blocks.bin");
        ASSERT_EQ(blocks.size(), 3u * 1416u);
        const bool zeros = std::all_of(blocks.begin(), blocks.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(zeros, c.status == 3);
        for (size_t f = 1; f < 3; ++f)
            EXPECT_TRUE(std::equal(blocks.begin(), blocks.begin() + 1416, blocks.begin() + ptrdiff_t(f * 1416)));
    }
    test::TempFolder tmp;
    const ToolRun run =
        runTool({"simulate", kData + "containers/dhdr10-opt.mkv", "--out", (tmp / "s").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("0: HDR10+ bt2020-pq (0x09c60000), 1000 cd/m2 (the film's MaxCLL)"), std::string::npos)
        << run.out;
    // 0 is not a peak: refused as preview and render refuse it.
    const ToolRun zero = runTool({"simulate", film, "--layer-peak", "0", "--out", (tmp / "z").string()});
    EXPECT_EQ(zero.exitCode, 2);
    EXPECT_EQ(zero.err, "tonemill: --layer-peak: '0' is not a whole number from 1 to 10000\n");
}

}  // namespace
}  // namespace tonemill::tool
