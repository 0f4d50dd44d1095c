// The reduce step of `analyze` on hand-made rows: scenes, the generated
// statistics, the audit, and the rows files that carry frames between
// processes.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/analysis/FilmAnalysis.h"
#include "tools/analysis/FrameRows.h"
#include "tools/analysis/FrameMeasurement.h"
#include "tools/common/ColourScience.h"

namespace tonemill::tool {
namespace {

// A frame of `pixels` pixels whose largest maxRGB and 99.98th percentile are
// `peak` (0.1 cd/m2), `cut` its distance from the previous frame (0 to 1).
FrameRow row(int64_t frame, uint32_t peak, double cut = 0.0) {
    FrameRow r;
    r.frame = frame;
    r.pixels = 100000;
    r.cutDifference = r.shapeDifference = uint64_t(cut * 2.0 * 100000.0 + 0.5);
    r.maxScl = {peak, peak / 2, peak / 4};
    r.averageMaxRgb = peak / 10;
    r.distribution = {1, peak, 50, 3, 4, 5, 6, 7, peak};
    return r;
}

// The row carries a payload (its text standing for the bytes) whose largest MaxScl is `carriedPeak`.
FrameRow& carry(FrameRow& r, CarriedKind kind, const std::string& payload, uint32_t carriedPeak) {
    r.carried = kind;
    r.carriedPayload = payload;
    // Only the first component is set, so comparisons with the picture's MaxScl turn on that one.
    r.carriedStatistics.maxScl = {carriedPeak, 0, 0};
    return r;
}

// The tenths of cd/m2 whose PQ signal is `pq` away from that of `tenths`, rounded.
uint32_t pqAway(uint32_t tenths, double pq) {
    // Goes from tenths to cd/m2, shifts the PQ signal and comes back. A negative `pq` gives a
    // darker value.
    return uint32_t(pqEotf(pqInverseEotf(tenths / 10.0) + pq) * 10.0 + 0.5);
}

// Frames of 100000 pixels from their two distances (0 to 1) and average
// maxRGB (0.1 cd/m2), frame 0 first; `steady` frames of a still shot before.
struct Change {
    double cut, shape;
    uint32_t average = 1000;
};
std::vector<FrameRow> framesOf(const std::vector<Change>& changes, size_t steady = 0) {
    std::vector<Change> all(steady + 1, Change{0.01, 0.01});
    all.insert(all.end(), changes.begin(), changes.end());
    std::vector<FrameRow> rows;
    for (size_t f = 0; f < all.size(); ++f) {
        FrameRow r = row(int64_t(f), 2000);
        r.cutDifference = uint64_t(all[f].cut * 2.0 * 100000.0 + 0.5);
        r.shapeDifference = uint64_t(all[f].shape * 2.0 * 100000.0 + 0.5);
        r.averageMaxRgb = all[f].average;
        rows.push_back(r);
    }
    return rows;
}

// The frames where scenes start, after frame 0.
std::vector<size_t> cutsOf(const std::vector<FrameRow>& rows, double threshold = kDefaultSceneThreshold) {
    const std::vector<bool> starts = findSceneStarts(rows, threshold);
    EXPECT_TRUE(starts.at(0));
    std::vector<size_t> cuts;
    for (size_t f = 1; f < starts.size(); ++f)
        if (starts[f]) cuts.push_back(f);
    return cuts;
}

// The rule on sequences of the two distances, as fades, dissolves, flashes
// and cuts give them (the shapes measured on films of real pictures).
TEST(Scenes, ACutStandsOutOfItsShotInBothDistances) {
    std::vector<Change> fade;  // the PQ distance grows as the light falls, the shape stays
    for (int i = 0; i < 30; ++i) fade.push_back({0.05 + 0.01 * i, 0.02, uint32_t(1000 * std::pow(0.8, i))});
    fade.push_back({0.41, 0.12, 0});  // the last lit frame, too dark for its shape
    fade.push_back({0.70, 0.91, 0});  // black
    fade.push_back({0.0, 0.0, 0});
    fade.push_back({1.0, 0.99, 4000});  // the next shot, cut in from black
    fade.push_back({0.01, 0.03, 4000});
    std::vector<Change> dissolve = {{0.30, 0.43}};  // a step no larger than those after it
    for (int i = 0; i < 14; ++i) dissolve.push_back({0.20 + 0.01 * i, 0.26 + 0.01 * i});
    dissolve.push_back({0.01, 0.01});
    const struct {
        const char* what;
        std::vector<Change> changes;
        std::vector<size_t> cuts;  // counted from the first change, frame 0 and the steady frames before it
    } cases[] = {
        {"a cut between shots lit alike", {{0.15, 0.149}, {0.01, 0.01}, {0.012, 0.01}}, {0}},
        {"a cut that does not stand out of a fast pan", {{0.08, 0.07}, {0.09, 0.08}, {0.15, 0.15}, {0.08, 0.08}}, {}},
        {"a cut out of a fast pan", {{0.08, 0.07}, {0.09, 0.08}, {0.5, 0.45}, {0.08, 0.08}, {0.07, 0.07}}, {2}},
        {"at the threshold", {{0.1, 0.1}, {0.01, 0.01}, {0.01, 0.01}}, {}},
        {"a fade to black, then a cut", fade, {33}},
        {"a dissolve", dissolve, {}},
        {"a flash: a gain and back", {{0.5, 0.015}, {0.5, 0.014}, {0.01, 0.01}}, {}},
        {"the shape alone", {{0.02, 0.6}, {0.01, 0.01}, {0.01, 0.01}}, {}},
        {"a two-frame shot", {{0.6, 0.6}, {0.01, 0.01}, {0.7, 0.7}, {0.01, 0.01}, {0.01, 0.01}}, {0, 2}},
        {"a cut on the last frame", {{0.3, 0.3}}, {0}},
        {"two dark pictures", {{0.01, 0.01, 9}, {0.9, 0.9, 9}, {0.01, 0.01, 9}, {0.01, 0.01, 9}}, {}},
        {"a cut into a dark picture", {{0.9, 0.9, 3}, {0.01, 0.01, 3}, {0.01, 0.01, 3}}, {0}},
    };
    const size_t steady = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<size_t> expected;
        for (size_t k : c.cuts) expected.push_back(steady + 1 + k);
        EXPECT_EQ(cutsOf(framesOf(c.changes, steady)), expected);
    }
    // The threshold is the first condition: a lower one finds the cut inside the fast pan.
    EXPECT_EQ(cutsOf(framesOf({{0.08, 0.07}, {0.16, 0.15}, {0.01, 0.01}, {0.01, 0.01}}, steady), 0.15),
              std::vector<size_t>{});
    EXPECT_EQ(cutsOf(framesOf({{0.03, 0.03}, {0.16, 0.15}, {0.01, 0.01}, {0.01, 0.01}}, steady), 0.14),
              std::vector<size_t>{steady + 2});
    // Only the shot's own frames count before a cut: a cut 2 frames after another stands out of those 2.
    EXPECT_EQ(cutsOf(framesOf({{0.9, 0.9}, {0.01, 0.01}, {0.3, 0.3}, {0.01, 0.01}, {0.01, 0.01}}, steady)),
              (std::vector<size_t>{steady + 1, steady + 3}));
    EXPECT_DOUBLE_EQ(cutDistance(framesOf({{0.3, 0.2}})[1]), 0.3);
    EXPECT_DOUBLE_EQ(shapeDistance(framesOf({{0.3, 0.2}})[1]), 0.2);
    EXPECT_DOUBLE_EQ(sceneChange(framesOf({{0.3, 0.2}})[1]), 0.2);
}

// The histogram distance of real pictures: a highlight that moves keeps its
// bins, another picture does not.
TEST(Scenes, AMovingHighlightIsNoCutAnotherPictureIs) {
    auto picture = [](int highlightX, uint16_t background) {
        PqPicture p;
        p.width = 64;
        p.height = 16;
        p.rgb.assign(size_t(p.width * p.height * 3), background);
        for (int y = 4; y < 8; ++y)
            for (int x = highlightX; x < highlightX + 4; ++x)
                for (int c = 0; c < 3; ++c) p.rgb[(size_t(y) * 64 + size_t(x)) * 3 + size_t(c)] = 60000;
        return p;
    };
    const FrameMeasurement a = measureFrame(picture(2, 20000));
    const FrameMeasurement moved = measureFrame(picture(40, 20000));
    const FrameMeasurement brighter = measureFrame(picture(2, 40000));
    FrameRow r;
    setDifferences(r, a, moved);
    EXPECT_EQ(r.cutDifference, 0u);
    EXPECT_EQ(r.shapeDifference, 0u);
    setDifferences(r, a, brighter);
    EXPECT_EQ(r.cutDifference, 2u * (64 * 16 - 16));
    EXPECT_GT(r.shapeDifference, 0u);  // the highlight is less far above the background
}

TEST(Scenes, AggregationTakesTheLargestPeaksAndTheMeanOfTheRest) {
    std::vector<FrameRow> rows(3);
    // The largest components are spread over the rows, so the expected {300, 900, 7} cannot come
    // from copying a single brightest frame.
    rows[0].maxScl = {100, 900, 5};
    rows[1].maxScl = {300, 200, 7};
    rows[2].maxScl = {200, 100, 6};
    rows[0].averageMaxRgb = 10, rows[1].averageMaxRgb = 11, rows[2].averageMaxRgb = 11;  // 10.67 -> 11
    rows[0].distribution = {1, 500, 90, 4, 5, 6, 7, 8, 400};
    rows[1].distribution = {2, 300, 91, 4, 5, 6, 7, 8, 800};
    rows[2].distribution = {2, 100, 91, 5, 6, 6, 7, 9, 600};  // 1.67, 90.67, 4.33, 5.33 ...
    const GeneratedStatistics s = aggregateScene(rows.data(), rows.size());
    EXPECT_EQ(s.maxScl, (std::array<uint32_t, 3>{300, 900, 7}));
    EXPECT_EQ(s.averageMaxRgb, 11u);
    // Slots 1 and 8 take the maximum, 500 and 800; the rest are rounded means, such as 1.67 to 2
    // and 4.33 to 4.
    EXPECT_EQ(s.distribution, (std::array<uint32_t, 9>{2, 500, 91, 4, 5, 6, 7, 8, 800}));
    // Halves round up.
    EXPECT_EQ(aggregateScene(rows.data() + 1, 1).averageMaxRgb, 11u);
    rows[1].averageMaxRgb = 12;
    EXPECT_EQ(aggregateScene(rows.data(), 2).averageMaxRgb, 11u);  // 11.0
    rows[1].averageMaxRgb = 13;
    EXPECT_EQ(aggregateScene(rows.data(), 2).averageMaxRgb, 12u);  // 11.5
}

TEST(FilmAnalysis, EveryFrameOfASceneCarriesItsValuesOrItsOwn) {
    // Only frame 2 has a distance above the default threshold, which gives the scenes 0-1 and 2-3
    // with peaks of 300 and 200.
    const std::vector<FrameRow> rows = {row(0, 100), row(1, 300), row(2, 200, 0.9), row(3, 100)};
    const FilmAnalysis scenes = analyseFilm(rows, {}, false);
    EXPECT_EQ(scenes.sceneCount, 2u);
    EXPECT_EQ(scenes.sceneOfFrame, (std::vector<uint32_t>{0, 0, 1, 1}));
    // entryOfFrame indexes `entries`, so frames of one scene share a single set of statistics.
    EXPECT_EQ(scenes.entryOfFrame, (std::vector<uint32_t>{0, 0, 1, 1}));
    ASSERT_EQ(scenes.entries.size(), 2u);
    EXPECT_EQ(scenes.entries[0].maxScl[0], 300u);
    EXPECT_EQ(scenes.entries[1].maxScl[0], 200u);
    EXPECT_FALSE(scenes.audited());

    AnalysisSettings perFrame;
    perFrame.perFrame = true;
    const FilmAnalysis frames = analyseFilm(rows, perFrame, false);
    // Per-frame mode still finds the same scenes; only the entries change, to one for each frame.
    EXPECT_EQ(frames.sceneOfFrame, scenes.sceneOfFrame);
    EXPECT_EQ(frames.entryOfFrame, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(frames.entries[1], frameStatistics(rows[1]));
}

// Each case: two scenes (frames 0-1 and 2-3) whose frames carry payloads;
// the findings expected per frame.
TEST(MetadataAudit, Findings) {
    // Every picture in these cases has this peak, so the findings depend on the carried payloads
    // alone.
    const uint32_t peak = 10000;  // 1000 cd/m2
    const FindingSet below = findingBit(Finding::MaxSclBelowPicture), far = findingBit(Finding::MaxSclFarAbovePicture),
                     change = findingBit(Finding::ChangeWithoutCut), sameAtCut = findingBit(Finding::CutWithoutChange),
                     missing = findingBit(Finding::Missing);
    struct Case {
        const char* name;
        // The payload text decides whether metadata changed between frames, and the number is what
        // gets compared with the picture's MaxScl.
        std::vector<std::pair<std::string, uint32_t>> payloads;  // per frame: payload text, its MaxScl
        std::vector<CarriedKind> kinds;                          // per frame; empty: all Own
        std::vector<FindingSet> expected;
    };
    // A repeated payload counts as missing for its frame even though its content is known. After a
    // frame with no payload at all, the first one to arrive inside the scene is not reported as a
    // change.
    const CarriedKind own = CarriedKind::Own, repeat = CarriedKind::Repeated, none = CarriedKind::None;
    // The cases bracket each limit from both sides. Carried peaks about 10 cd/m2 under 1000 pass
    // and about 15 under are reported; above the picture, a PQ distance of 0.09 passes and 0.11 is
    // far.
    const Case cases[] = {
        {"exact", {{"a", peak}, {"a", peak}, {"b", peak}, {"b", peak}}, {}, {0, 0, 0, 0}},
        {"below by a little more than a step",
         {{"a", pqAway(peak, -1.2 / 720)}, {"a", pqAway(peak, -1.2 / 720)}, {"b", peak}, {"b", peak}}, {},
         {below, below, 0, 0}},
        {"below by less than a step",
         {{"a", pqAway(peak, -0.8 / 720)}, {"a", pqAway(peak, -0.8 / 720)}, {"b", peak}, {"b", peak}}, {},
         {0, 0, 0, 0}},
        {"far above", {{"a", peak}, {"a", peak}, {"b", pqAway(peak, 0.11)}, {"b", pqAway(peak, 0.11)}}, {},
         {0, 0, far, far}},
        {"above, not far", {{"a", pqAway(peak, 0.09)}, {"a", pqAway(peak, 0.09)}, {"b", peak}, {"b", peak}}, {},
         {0, 0, 0, 0}},
        {"change inside a scene", {{"a", peak}, {"c", peak}, {"b", peak}, {"b", peak}}, {}, {0, change, 0, 0}},
        {"no change at the cut", {{"a", peak}, {"a", peak}, {"a", peak}, {"a", peak}}, {}, {0, 0, sameAtCut, 0}},
        {"repeated payloads", {{"a", peak}, {"a", peak}, {"b", peak}, {"b", peak}}, {own, repeat, own, repeat},
         {0, missing, 0, missing}},
        {"none before the first payload", {{"", 0}, {"a", peak}, {"b", peak}, {"b", peak}}, {none, own, own, own},
         {missing, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The distance of 1.0 on frame 2 is the only cut, which fixes the scenes for every case.
        std::vector<FrameRow> rows = {row(0, peak), row(1, peak), row(2, peak, 1.0), row(3, peak)};
        for (size_t f = 0; f < rows.size(); ++f)
            carry(rows[f], c.kinds.empty() ? own : c.kinds[f], c.payloads[f].first, c.payloads[f].second);
        // The last argument turns the audit on; the scene tests above pass false and get a result
        // that is not audited.
        const FilmAnalysis a = analyseFilm(rows, {}, true);
        EXPECT_EQ(a.findings, c.expected);
    }
}

TEST(MetadataAudit, CodesReadAndWritten) {
    // Walks the enumerators by number, so they must run from 0 to kFindingCount - 1 without holes
    // for the cast to be valid.
    for (int k = 0; k < kFindingCount; ++k) EXPECT_EQ(findingOfCode(findingCode(Finding(k))), Finding(k));
    EXPECT_FALSE(findingOfCode("missin"));
    // Missing is given first but written last: the text follows a fixed order, not the order in
    // which the bits were combined.
    EXPECT_EQ(findingCodes(findingBit(Finding::Missing) | findingBit(Finding::MaxSclBelowPicture)),
              "maxscl-below-picture;missing");
    EXPECT_EQ(findingCodes(0), "");
}

std::string rowsText(const RowsHeader& header, const std::vector<FrameRow>& rows) {
    std::string text = formatRowsHeader(header);
    // Each row is formatted against the one before it, which lets an equal payload be shortened to
    // "="; the first row has no predecessor and writes its payload in full.
    for (size_t i = 0; i < rows.size(); ++i) text += formatRow(rows[i], i ? &rows[i - 1] : nullptr);
    return text + formatRowsEnd(rows.size());
}

RowsSegment readRows(const std::string& name, const std::string& text) {
    RowsReader reader(name);
    size_t at = 0;
    while (at < text.size()) {
        // Lines go to the reader without their newline. Each text must end in one, since the step
        // to the next line relies on finding it.
        const size_t end = text.find('\n', at);
        reader.line(text.substr(at, end - at));
        at = end + 1;
    }
    // Must follow the last line: only here can the reader tell that the closing line never came.
    reader.finish();
    return {name, reader.header(), reader.rows()};
}

RowsHeader header(int64_t first, int64_t last, int64_t filmFrames = 6) {
    RowsHeader h;
    h.filmFrames = filmFrames;
    h.filmBytes = 12345;
    h.first = first;
    h.last = last;
    h.carriesHdr10Plus = true;
    h.video = "hevc (hevc) in matroska,webm, 400x250 yuv420p10le";  // row()'s 100000 pixels
    return h;
}

std::vector<FrameRow> sampleRows(int64_t first, int64_t last) {
    std::vector<FrameRow> rows;
    for (int64_t f = first; f <= last; ++f) {
        FrameRow r = row(f, uint32_t(100 * f + 7), f % 3 ? 0.01 : 0.8);
        r.shapeDifference = r.cutDifference / 2 + uint64_t(f);
        if (f == 1) carry(r, CarriedKind::Own, "b5003c", 5);
        if (f == 2) carry(r, CarriedKind::Repeated, "b5003c", 5);
        if (f >= 3) carry(r, CarriedKind::Own, f == 3 ? "b5003c01" : "0a0b", 5);
        r.carriedStatistics = {};
        rows.push_back(r);
    }
    return rows;
}

void expectSameRows(const std::vector<FrameRow>& a, const std::vector<FrameRow>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // Formatting without a previous row keeps the "=" shorthand out of the comparison, so rows
        // compare alike wherever their file began.
        EXPECT_EQ(formatRow(a[i], nullptr), formatRow(b[i], nullptr)) << i;
        EXPECT_EQ(a[i].carriedPayload, b[i].carriedPayload) << i;
    }
}

TEST(FrameRows, ReadBackAsWritten) {
    const std::vector<FrameRow> rows = sampleRows(0, 5);
    const std::string text = rowsText(header(0, 5), rows);
    EXPECT_NE(text.find(" repeat =\n"), std::string::npos);  // a payload equal to the row before is not repeated
    const RowsSegment read = readRows("a.rows", text);
    EXPECT_EQ(read.header.filmFrames, 6);
    EXPECT_EQ(read.header.video, header(0, 5).video);
    EXPECT_TRUE(read.header.carriesHdr10Plus);
    // The payloads are compared in full, so this also shows that the reader puts the real bytes
    // back in place of "=".
    expectSameRows(read.rows, rows);
}

TEST(FrameRows, DamagedFilesAreRefusedWithTheirLine) {
    const std::string good = rowsText(header(2, 4), sampleRows(2, 4));
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {good.substr(0, good.rfind("end ")), "no closing line: the file is cut short"},
        {good.substr(0, good.find("\n2 ") + 1), "no closing line"},
        {replace("tonemill-analyze-rows 3", "tonemill-analyze-rows 9"), "line 1: not a rows file"},
        {replace("tonemill-analyze-rows 3", "tonemill-analyze-rows 2"),
         "line 1: written by an earlier version of tonemill analyze (\"tonemill-analyze-rows 2\"), without what this "
         "one finds scenes by: measure its frames again"},
        {replace("cut -", "cut 4 the film ends"), "line 5: cut is not \"-\" or \"FRAME WHY\" with FRAME after the range"},
        {replace("cut -", "cut 7 the film ends"), "line 5: cut is not"},
        {replace("cut -", "cut 5"), "line 5: cut is not"},
        {replace("cut -\n", ""), "line 5: expected \"cut ...\" in the header"},
        {replace("range 2 4", "range 2 6"), "line 4: range is not FIRST LAST within the film's frames"},
        {replace("\n3 ", "\n4 "), "line 10: frame 4 where frame 3 belongs"},
        {replace("end 3", "end 2"), "the closing line does not give the number of rows read (3)"},
        {replace(" own 0a0b", " own 0A0B"), "the payload is not hex digits"},
        {replace(" own 0a0b", " own"), "18 fields, expected 19"},
        {replace(" own 0a0b", " maybe 0a0b"), "carried is not"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            readRows("x.rows", c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("x.rows: line ", 0), 0u) << e.what();
        }
    }
    // A first row cannot say "the same as the row before".
    FrameRow first = row(2, 5);
    carry(first, CarriedKind::Own, "=", 0);
    EXPECT_THROW(readRows("x.rows", rowsText(header(2, 2), {first})), std::runtime_error);
}

// Rows are checked as strictly as a measurement: a file edited, damaged or
// written by something else cannot put impossible values into the metadata.
TEST(FrameRows, RowsNoMeasurementGivesAreRefused) {
    const struct {
        const char* name;
        void (*spoil)(FrameRow&);
        const char* message;
    } cases[] = {
        {"no pixels", [](FrameRow& r) { r.pixels = 0, r.cutDifference = 0; }, "0 pixels, where the film's pictures have 100000"},
        {"another size", [](FrameRow& r) { r.pixels = 99999; }, "99999 pixels"},
        {"cut above 1", [](FrameRow& r) { r.cutDifference = 200001; }, "cut_difference 200001 is above twice the pixels"},
        {"shape above 1", [](FrameRow& r) { r.shapeDifference = 200001; }, "shape_difference 200001 is above twice"},
        {"MaxScl beyond 32 bits' half", [](FrameRow& r) { r.maxScl[1] = 4294967295u; }, "MaxScl 4294967295 is above 10,000 cd/m2"},
        {"MaxScl above PQ", [](FrameRow& r) { r.maxScl[2] = 100001; }, "MaxScl 100001"},
        {"average above peak", [](FrameRow& r) { r.averageMaxRgb = r.maxScl[0] + 1; }, "average_maxrgb 308 is above the largest MaxScl"},
        {"slot 10 a percent", [](FrameRow& r) { r.distribution[2] = 101; }, "dist_10 101 is not a percent"},
        {"slot 5 above peak", [](FrameRow& r) { r.distribution[1] = r.maxScl[0] + 1; }, "dist_5 308 is above the largest MaxScl"},
        {"percentiles falling", [](FrameRow& r) { r.distribution[4] = 2; }, "dist_50 is below dist_25"},
        {"slot 99 below 95", [](FrameRow& r) { r.distribution[8] = 6; }, "dist_99 is below dist_95"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FrameRow> rows = sampleRows(2, 4);
        ASSERT_EQ(rows[1].maxScl[0], 307u);
        c.spoil(rows[1]);
        try {
            readRows("x.rows", rowsText(header(2, 4), rows));
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("x.rows: line 10: frame 3: no measurement gives this: " +
                                                 std::string(c.message)),
                      std::string::npos)
                << e.what();
        }
    }
    // A description without a size leaves the size open, not zero.
    RowsHeader unsized = header(2, 4);
    unsized.video = "hevc (hevc) in matroska,webm";
    EXPECT_NO_THROW(readRows("x.rows", rowsText(unsized, sampleRows(2, 4))));
    EXPECT_EQ(picturePixelsOf(header(0, 0).video), 100000u);
    EXPECT_EQ(picturePixelsOf(unsized.video), 0u);
    std::vector<FrameRow> huge = sampleRows(2, 4);
    huge[1].pixels = huge[1].cutDifference = huge[1].shapeDifference = uint64_t(1) << 63;
    EXPECT_THROW(readRows("x.rows", rowsText(unsized, huge)), std::runtime_error);
}

// A film cut at frame K says so in its rows, and no merge makes it whole.
TEST(FrameRows, ACutFilmStaysCutThroughItsRows) {
    RowsHeader cut = header(0, 2);
    cut.cutAt = 3;
    cut.cutReason = "film.mkv: the video ends after 3 frames; its stream announces 6";
    const std::string text = rowsText(cut, sampleRows(0, 2));
    EXPECT_NE(text.find("\ncut 3 film.mkv: the video ends after 3 frames; its stream announces 6\n"), std::string::npos);
    const RowsSegment read = readRows("a.rows", text);
    EXPECT_EQ(read.header.cutAt, 3);
    EXPECT_EQ(read.header.cutReason, cut.cutReason);
    try {
        mergeRows({read});
        ADD_FAILURE() << "merged";
    } catch (const RowsOfCutFilm& e) {  // the cut, not "a gap at the end"
        EXPECT_EQ(std::string(e.what()),
                  "a.rows: the film could not be measured from frame 3 of its 6 (" + cut.cutReason +
                      "): it is cut, and its rows make no analysis");
    }
    // Frames from the cut on that another run measured make the film whole again.
    const RowsSegment rest = readRows("b.rows", rowsText(header(3, 5), sampleRows(3, 5)));
    EXPECT_FALSE(rest.header.cut());
    expectSameRows(mergeRows({rest, read}).rows, sampleRows(0, 5));
    // Rows of a film cut where its frames end (the readers found the cut: the film has 3 frames).
    RowsHeader whole = header(0, 2, 3);
    whole.cutAt = 3;
    whole.cutReason = "film.mkv: cut or damaged after byte 9000";
    EXPECT_THROW(mergeRows({readRows("a.rows", rowsText(whole, sampleRows(0, 2)))}), RowsOfCutFilm);
}

TEST(FrameRows, SegmentsMergeInAnyOrderIntoTheWhole) {
    const std::vector<FrameRow> whole = sampleRows(0, 5);
    // Stored out of film order: index 0 holds frames 4-5, index 1 frames 0-1 and index 2 frames
    // 2-3. The error cases below pick from these by index.
    std::vector<RowsSegment> segments = {
        readRows("c.rows", rowsText(header(4, 5), sampleRows(4, 5))),
        readRows("a.rows", rowsText(header(0, 1), sampleRows(0, 1))),
        readRows("b.rows", rowsText(header(2, 3), sampleRows(2, 3))),
    };
    const MergedRows merged = mergeRows(segments);
    EXPECT_EQ(merged.film.first, 0);
    EXPECT_EQ(merged.film.last, 5);
    // Frame 2 repeats the payload of frame 1, which lies in another file; it survives because each
    // file's first row is written in full.
    expectSameRows(merged.rows, whole);

    // Takes its segments by value so the originals serve several calls, and returns "merged" when
    // nothing is thrown, so a missing error fails the comparison.
    auto mergeError = [&](std::vector<RowsSegment> s) {
        try {
            mergeRows(std::move(s));
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        return std::string("merged");
    };
    // A gap is named after the file that follows it; when the last frames are absent there is no
    // such file, hence the other wording below.
    EXPECT_EQ(mergeError({segments[1], segments[0]}), "frames 2-3 are in no rows file of the film's 6 (a gap before c.rows)");
    EXPECT_EQ(mergeError({segments[1], segments[2]}), "frames 4-5 are in no rows file of the film's 6 (a gap at the end)");
    RowsSegment overlap = readRows("d.rows", rowsText(header(1, 2), sampleRows(1, 2)));
    // d.rows overlaps a.rows at frame 1 and b.rows at frame 2; the earliest clash is the one
    // reported.
    EXPECT_EQ(mergeError({segments[0], segments[1], overlap, segments[2]}),
              "frame 1 is in both a.rows and d.rows (an overlap)");
    // The ranges fit together without gap or overlap, so the film length of 7 against 6 is the
    // only thing left to refuse.
    RowsSegment other = readRows("e.rows", rowsText(header(0, 1, 7), sampleRows(0, 1)));
    EXPECT_NE(mergeError({other, segments[0], segments[2]}).find("rows of different films"), std::string::npos);
}

}  // namespace
}  // namespace tonemill::tool
