// The committed films of real pictures (tests/data/films): their HDR10+, the
// tool's own measurement of them, read back through HEVC SEIs, AV1 metadata
// OBUs and the JSON layout; and the measurement held against what the film
// is known to hold (its truth file: a fade to black, the sun at the
// mastering peak).

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/tools/json_text.h"
#include "tests/tools/tool_fixture.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::readCsv;
using test::runTool;
using test::ToolRun;

fs::path films() { return fs::path(TONEMILL_TEST_DATA_DIR) / "films"; }
std::string film(const std::string& name) { return (films() / name).string(); }

long field(const std::map<std::string, std::string>& row, const std::string& name) {
    return std::stol(row.at(name));
}

const char* const kChannels[] = {"maxscl_r", "maxscl_g", "maxscl_b"};

// The HEVC and the AV1 film carry the same generated metadata, frame for frame, and so does the
// JSON extract writes of either.
TEST(RealFilm, HdrPlusReadsBackAlikeThroughHevcAv1AndJson) {
    test::TempFolder work;
    ToolRun run = runTool({"compare", film("real-hevc-hdr10plus.mkv"), film("real-av1-hdr10plus.ivf")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("396 frames, 396 with metadata of their own"), std::string::npos) << run.out;
    run = runTool({"extract", film("real-av1-hdr10plus.ivf"), "-o", (work / "av1.json").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"compare", film("real-hevc-hdr10plus.mkv"), (work / "av1.json").string()});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// Every frame's own light lies within the metadata generated for it (the scene's largest MaxScl:
// true however the scenes are cut), the pictures are the same with and without the HDR10+ SEIs,
// the black frames measure 0 and the sun reaches the grade's 1000 cd/m2 peak (more after 4:2:0 and
// the encoder's overshoot, as in real films).
TEST(RealFilm, MeasurementAgainstTheCarriedMetadataAndTheTruth) {
    test::TempFolder work;
    ToolRun run = runTool({"analyze", film("real-hevc-hdr10plus.mkv"), "--out", (work / "plus").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = runTool({"analyze", film("real-hevc-hdr10.mkv"), "--out", (work / "hdr10").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto plus = readCsv(work / "plus" / "analysis.csv");
    const auto hdr10 = readCsv(work / "hdr10" / "analysis.csv");
    const Json::Value truth = test::parseJsonText(test::readText(films() / "real.truth.json"));
    ASSERT_EQ(plus.size(), truth["frames"].asUInt());
    ASSERT_EQ(hdr10.size(), plus.size());

    long brightest = 0;
    for (size_t f = 0; f < plus.size(); ++f) {
        for (const char* channel : kChannels) {
            EXPECT_LE(field(plus[f], channel), field(plus[f], std::string("carried_") + channel)) << "frame " << f;
            EXPECT_EQ(field(plus[f], channel), field(hdr10[f], channel)) << "frame " << f;
            brightest = std::max(brightest, field(plus[f], channel));
        }
        EXPECT_EQ(plus[f].at("findings").find("maxscl-below-picture"), std::string::npos) << "frame " << f;
    }
    for (const Json::Value& black : truth["black"])
        for (unsigned f = black["first"].asUInt(); f <= black["last"].asUInt(); ++f) {
            for (const char* channel : kChannels) EXPECT_EQ(field(plus[f], channel), 0) << "frame " << f;
            EXPECT_EQ(field(plus[f], "average_maxrgb"), 0) << "frame " << f;
        }
    // In 0.1 cd/m2: at least the peak, at most the overshoot a 10-bit 4:2:0 film may have.
    EXPECT_GE(brightest, 10000);
    EXPECT_LE(brightest, 40000);
}

}  // namespace
}  // namespace tonemill::tool
