// `tonemill preview` run as a user runs it: the chart with records whose
// curves are known, video frames, and the inputs it must refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "tests/tools/tool_fixture.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::readCsv;
using test::runTool;
using test::TempFolder;
using test::ToolRun;

const std::string kData = TONEMILL_TEST_DATA_DIR;

// A raw T.35 file with one record: statistics with only maxima (so the
// source peak is the largest of them), its own curve, the targeted display.
fs::path recordFile(const TempFolder& folder, const std::string& name, uint32_t maxNits, uint32_t targeted,
                    uint16_t kneeX, uint16_t kneeY, std::vector<uint16_t> anchors) {
    Hdr10PlusMetadata m = test::sampleMetadata(0, 1);
    m.targeted_system_display_maximum_luminance = targeted;
    WindowMetadata& w = m.windows[0];
    for (uint32_t& v : w.maxscl) v = maxNits * 10;
    w.num_distribution_maxrgb_percentiles = 0;
    w.tone_mapping_flag = 1;
    w.knee_point_x = kneeX;
    w.knee_point_y = kneeY;
    w.num_bezier_curve_anchors = uint8_t(anchors.size());
    for (size_t i = 0; i < anchors.size(); ++i) w.bezier_curve_anchors[i] = anchors[i];
    const fs::path path = folder / name;
    test::writeFile(path, encodeHdr10PlusPayload(m));
    return path;
}

std::map<std::string, std::map<std::string, std::string>> patchesOf(const fs::path& csv, const std::string& panel) {
    std::map<std::string, std::map<std::string, std::string>> patches;
    for (const auto& row : readCsv(csv))
        if (row.at("panel_nits") == panel) patches[row.at("patch")] = row;
    return patches;
}

size_t lines(const std::string& text) { return size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(PreviewCommand, ChartWithRealRecordsOnThreePanels) {
    TempFolder tmp;
    const ToolRun run = runTool({"preview", "--chart", "--metadata", kData + "/hdr10plus/metadata-dhdr10-opt.json",
                                 "--panel", "400,600,1000", "--out", (tmp / "out").string(), "--jobs", "2"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string html = test::readText(tmp / "out/index.html");
    for (const char* kind : {"ideal", "table", "bt2390", "clip", "deltae-itp"}) {
        const std::string file = std::string("chart-r0-p600-") + kind + ".png";
        EXPECT_NE(html.find(file), std::string::npos) << file;
        const auto bytes = test::readBytes(tmp / "out" / file);
        ASSERT_GT(bytes.size(), 8u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
                  (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    }
    EXPECT_NE(html.find("<svg"), std::string::npos);  // the report's charts
    // The page's own script, and nothing fetched.
    EXPECT_NE(html.find("<script>"), std::string::npos);
    for (const char* forbidden : {"<script src", "<link", "url(", "@import", "src=\"http", "href=\"http"})
        EXPECT_EQ(html.find(forbidden), std::string::npos) << forbidden;
    // Per picture and panel: the largest pixel difference stays within the
    // report's largest deviation (the maximum; a hair for the 16-bit codes);
    // the ΔE ITP figures are ordered, the patch's within the picture's.
    const auto rows = readCsv(tmp / "out/preview.csv");
    std::set<std::string> panels;
    for (const auto& row : rows) {
        panels.insert(row.at("panel_nits"));
        SCOPED_TRACE(row.at("picture") + " on " + row.at("panel_nits") + ", " + row.at("patch"));
        EXPECT_LE(std::stod(row.at("largest_pixel_difference")), std::stod(row.at("largest_deviation")) * 1.0001);
        const double largest = std::stod(row.at("deltae_itp_max")), p99 = std::stod(row.at("deltae_itp_p99"));
        const double share = std::stod(row.at("share_above_1jnd"));
        EXPECT_LE(p99, largest);
        EXPECT_GE(share, 0.0);
        EXPECT_LE(share, 1.0);
        EXPECT_LE(std::stod(row.at("deltae_itp_table")), largest + 1e-3);
        EXPECT_GT(std::stod(row.at("bt2390_nits")), 0.0);
    }
    EXPECT_EQ(panels, (std::set<std::string>{"400", "600", "1000"}));
}

// Panel at the targeted display: the library keeps the record's curve, knee
// point (1024, 2048) / 4095. With a 4000-nit source peak, grey at 1000 nits
// is input 0.25, below the knee, so it lands on 0.25 x 2 = 0.5 of the
// 1000-nit panel.
TEST(PreviewCommand, GreyPatchesOnAKnownCurve) {
    TempFolder tmp;
    const fs::path meta = recordFile(tmp, "known.t35", 4000, 1000, 1024, 2048, {600, 700, 800, 850, 900, 950, 980, 1000, 1010});
    const ToolRun run = runTool({"preview", "--chart", "--metadata", meta.string(), "--panel", "1000", "--out",
                                 (tmp / "out").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto patches = patchesOf(tmp / "out/preview.csv", "1000");
    ASSERT_EQ(std::stod(patches.at("grey 1").at("source_peak_nits")), 4000.0);
    const std::pair<const char*, double> expected[] = {
        {"grey 0.1", 0.05}, {"grey 10", 5}, {"grey 100", 50}, {"grey 203", 101.5}, {"grey 400", 200}, {"grey 1000", 500}};
    for (const auto& [patch, nits] : expected) {
        EXPECT_NEAR(std::stod(patches.at(patch).at("ideal_nits")), nits, nits * 1e-6) << patch;
        EXPECT_NEAR(std::stod(patches.at(patch).at("clip_nits")), std::stod(patch + 5), 1e-6) << patch;
    }
    EXPECT_NEAR(std::stod(patches.at("grey 10000").at("ideal_nits")), 1000.0, 1e-6);
    // BT.2390 from the layer's 1000 nits to the 1000-nit panel: nothing to
    // roll off, the source white's held above it.
    for (const auto& [patch, nits] : {std::pair<const char*, double>{"grey 400", 400}, {"grey 1000", 1000}, {"grey 4000", 1000}})
        EXPECT_NEAR(std::stod(patches.at(patch).at("bt2390_nits")), nits, nits * 1e-6) << patch;
}

// A panel at the source peak gets the straight-line curve: on such a panel
// the tone mapping leaves everything below the peak as it is.
TEST(PreviewCommand, StraightLineCurveEqualsClipBelowThePeak) {
    TempFolder tmp;
    const fs::path meta = recordFile(tmp, "line.t35", 1000, 500, 800, 1600, {500, 700, 800, 900});
    const ToolRun run = runTool({"preview", "--chart", "--metadata", meta.string(), "--panel", "1000", "--out",
                                 (tmp / "out").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    size_t compared = 0;
    for (const auto& [name, row] : patchesOf(tmp / "out/preview.csv", "1000")) {
        if (std::stod(row.at("patch_source_nits")) > 1000.0) continue;
        const double clip = std::stod(row.at("clip_nits"));
        // The straight line's anchors are 10-bit fractions: equal to 0.1 %.
        EXPECT_NEAR(std::stod(row.at("ideal_nits")), clip, clip * 1e-3 + 1e-9) << name;
        ++compared;
    }
    EXPECT_GE(compared, 15u);
}

TEST(PreviewCommand, VideoFramesHevcAndAv1) {
    struct Case {
        const char* file;
        std::vector<std::string> options;
        std::vector<std::string> pictures;
    };
    const Case cases[] = {
        {"hevc-synthetic.mkv", {"--frames", "0,5-6"}, {"frame0", "frame5", "frame6"}},
        {"av1-aom.ivf", {"--every", "4"}, {"frame0", "frame4", "frame8"}},
        {"hevc-synthetic.ts", {}, {"frame0"}},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        std::vector<std::string> args = {"preview", kData + "/containers/" + c.file, "--panel", "500,1000", "--out",
                                         (tmp / "out").string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ToolRun run = runTool(args);
        ASSERT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        std::set<std::string> pictures;
        for (const auto& row : readCsv(tmp / "out/preview.csv")) {
            pictures.insert(row.at("picture"));
            EXPECT_LE(std::stod(row.at("largest_pixel_difference")), std::stod(row.at("largest_deviation")) * 1.0001);
        }
        EXPECT_EQ(pictures, std::set<std::string>(c.pictures.begin(), c.pictures.end())) << c.file;
        for (const std::string& p : c.pictures) EXPECT_TRUE(fs::exists(tmp / "out" / (p + "-p1000-table.png")));
    }
}

// The picture size is the stream's, not the container's: a Matroska track
// header claiming 65535x65535 for the 320x180 stream still previews. A
// picture over --max-pixels is refused with its size and exit status 2.
TEST(PreviewCommand, PictureSizeComesFromTheStreamAndIsLimited) {
    TempFolder tmp;
    const std::string whole = kData + "/containers/hevc-synthetic.mkv";
    // PixelWidth (B0, 2 bytes: 320) and PixelHeight (BA, 1 byte: 180) become
    // 65535 each; the height's second byte comes from DisplayWidth (54B0),
    // whose 4-byte value 320 is written in 3, so no element changes length.
    const std::vector<uint8_t> track = {0xb0, 0x82, 0x01, 0x40, 0xba, 0x81, 0xb4,
                                        0x54, 0xb0, 0x84, 0x00, 0x00, 0x01, 0x40};
    const std::vector<uint8_t> claim = {0xb0, 0x82, 0xff, 0xff, 0xba, 0x82, 0xff,
                                        0xff, 0x54, 0xb0, 0x83, 0x00, 0x01, 0x40};
    std::vector<uint8_t> bytes = test::readBytes(whole);
    const auto at = std::search(bytes.begin(), bytes.end(), track.begin(), track.end());
    ASSERT_NE(at, bytes.end()) << "the video track header of hevc-synthetic.mkv";
    std::copy(claim.begin(), claim.end(), at);
    const fs::path claimed = tmp / "claims-65535.mkv";
    test::writeFile(claimed, bytes);

    const ToolRun big = runTool({"preview", claimed.string(), "--panel", "600", "--out", (tmp / "big").string()});
    EXPECT_EQ(big.exitCode, 0) << big.err;
    EXPECT_NE(big.out.find("320x180"), std::string::npos) << big.out;

    const ToolRun limited = runTool(
        {"preview", whole, "--panel", "600", "--max-pixels", "1000", "--out", (tmp / "limited").string()});
    EXPECT_EQ(limited.exitCode, 2) << limited.err;
    EXPECT_EQ(lines(limited.err), 1u) << limited.err;
    EXPECT_NE(limited.err.find("320x180"), std::string::npos) << limited.err;
    EXPECT_FALSE(fs::exists(tmp / "limited"));
    // AV1 through libdav1d, which reads no header at opening.
    const ToolRun av1 = runTool({"preview", kData + "/containers/av1-aom.ivf", "--panel", "600", "--max-pixels",
                                 "1000", "--out", (tmp / "av1").string()});
    EXPECT_EQ(av1.exitCode, 2) << av1.err;
    EXPECT_NE(av1.err.find("--max-pixels"), std::string::npos) << av1.err;
    const ToolRun fits = runTool(
        {"preview", whole, "--panel", "600", "--max-pixels", "57600", "--out", (tmp / "fits").string()});
    EXPECT_EQ(fits.exitCode, 0) << fits.err;
}

// A folder of the user's is refused before any work, even when its files
// are named like the preview's; the preview's own folder is replaced.
TEST(PreviewCommand, ReplacesOnlyItsOwnFolder) {
    TempFolder tmp;
    const std::string meta = kData + "/containers/synthetic-12.json";
    fs::create_directories(tmp / "site");
    test::writeFile(tmp / "site" / "index.html", std::string("mine"));
    const ToolRun refused =
        runTool({"preview", "--chart", "--metadata", meta, "--panel", "600", "--out", (tmp / "site").string()});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("was not written by tonemill"), std::string::npos) << refused.err;
    EXPECT_EQ(test::readText(tmp / "site" / "index.html"), "mine");

    const std::vector<std::string> chart = {"preview", "--chart", "--metadata", meta, "--out", (tmp / "out").string(),
                                            "--panel"};
    std::vector<std::string> first = chart, second = chart;
    first.push_back("600");
    second.push_back("1000");
    ASSERT_EQ(runTool(first).exitCode, 0);
    const ToolRun again = runTool(second);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_FALSE(fs::exists(tmp / "out" / "chart-r0-p600-ideal.png"));
    EXPECT_TRUE(fs::exists(tmp / "out" / "chart-r0-p1000-ideal.png"));
    const std::string manifest = test::readText(tmp / "out" / ".tonemill-output.json");
    EXPECT_NE(manifest.find("\"command\" : \"preview\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"chart-r0-p1000-ideal.png\""), std::string::npos) << manifest;
}

TEST(PreviewCommand, BadInputIsOneLine) {
    TempFolder tmp;
    // Metadata only: Annex-B SEIs with placeholder slices, which no decoder takes.
    const ToolRun synth = runTool({"synth", (tmp / "metadata-only.hevc").string(), "--frames", "4", "--records", "1"});
    ASSERT_EQ(synth.exitCode, 0) << synth.err;
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const std::string containers = kData + "/containers/";
    const Case cases[] = {
        {{containers + "hevc-synthetic.mkv", "--frames", "40"}, "frame 40 is past the end"},
        {{(tmp / "metadata-only.hevc").string()}, "decoded"},
        {{containers + "cut-hevc.mkv"}, "cut"},
        {{"--chart", "--metadata", containers + "synthetic-12.json", "--record", "7"}, "--record 7"},
        {{"--chart"}, "--metadata"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"preview", "--panel", "600", "--out", (tmp / "out").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = runTool(args);
        EXPECT_NE(run.exitCode, 0) << c.says;
        EXPECT_EQ(lines(run.err), 1u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(tmp / "out")) << c.says;
    }
    // Ranges are checked against the video's length before they are taken:
    // 300 ranges of 100,001 frames used to be expanded first (about 1.5 GB
    // and seconds before the message).
    std::string ranges;
    for (int64_t r = 0; r < 300; ++r)
        ranges += (ranges.empty() ? "" : ",") + std::to_string(r * 100001) + "-" + std::to_string(r * 100001 + 100000);
    const auto started = std::chrono::steady_clock::now();
    const ToolRun many = runTool({"preview", containers + "hevc-synthetic.mkv", "--frames", ranges, "--panel", "600",
                                  "--out", (tmp / "out").string()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_NE(many.err.find("frame 12 is past the end (the video has 12 frames"), std::string::npos) << many.err;

    // The chart needs no video: records from another file show on it.
    const ToolRun chart = runTool({"preview", "--chart", "--metadata", containers + "synthetic-12.json", "--panel",
                                   "600", "--out", (tmp / "chart").string()});
    EXPECT_EQ(chart.exitCode, 0) << chart.err;
    EXPECT_EQ(readCsv(tmp / "chart/preview.csv").size(), 3u * 29u);  // 3 records, 29 patches each
}

}  // namespace
}  // namespace tonemill::tool
