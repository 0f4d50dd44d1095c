// The preview's picture model: colour conversions, the chart, and the three
// renderings of a picture on a panel.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tests/support/noisy_picture.h"
#include "tests/tools/tool_fixture.h"
#include "tools/output/ColourConversion.h"
#include "tools/output/PngWriter.h"
#include "tools/output/PreviewPage.h"
#include "tools/output/TestChart.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {
namespace {

// sRGB encoding written out once more, for expected bytes.
int srgbByte(double linear) {
    linear = std::clamp(linear, 0.0, 1.0);
    const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
    return int(std::lround(v * 255.0));
}

// The table a stage would hold for `curve`: 33 points at the given inputs,
// each with the curve's gain there.
std::vector<TablePoint> sampledTable(const ToneCurve& curve, const std::vector<double>& inputs) {
    std::vector<TablePoint> table;
    for (double x : inputs) table.push_back({x, x > 0 ? evaluate(curve, x) / x : evaluate(curve, 1e-9) / 1e-9});
    return table;
}

// 33 inputs spaced as a stage spaces them: dense near black, then even.
std::vector<double> stageInputs() {
    std::vector<double> x = {0.0};
    for (int e = -16; e < -4; ++e) x.push_back(std::exp2(e));
    while (x.size() < 33) x.push_back(1.0 / 16 + (15.0 / 16) * double(x.size() - 13) / 19.0);
    x.back() = 1.0;
    return x;
}

ToneSetup setupWith(ToneCurve curve, double sourcePeak, double panelPeak) {
    ToneSetup s;
    s.table = sampledTable(curve, stageInputs());
    s.curve = std::move(curve);
    s.sourcePeak = sourcePeak;
    s.panelPeak = panelPeak;
    s.eetf = makeBt2390Eetf({sourcePeak, 0.0, panelPeak, 0.0});
    return s;
}

const ChartPatch& patchNamed(const TestChart& chart, const std::string& name) {
    for (const ChartPatch& p : chart.patches)
        if (p.name == name) return p;
    throw std::runtime_error("no patch " + name);
}

TEST(PreviewColour, PrimariesConversionMatchesTheStandardMatrices) {
    // BT.2020 to BT.709 and to Display P3 as ITU-R BT.2407 and the usual P3 tables give them.
    const Matrix3 to709 = rgbToRgbMatrix(kBt2020Primaries, kBt709Primaries);
    const double expected709[3][3] = {
        {1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};
    const Matrix3 toP3 = rgbToRgbMatrix(kBt2020Primaries, kDisplayP3Primaries);
    const double expectedP3[3][3] = {
        {1.3436, -0.2822, -0.0614}, {-0.0653, 1.0758, -0.0105}, {0.0028, -0.0196, 1.0168}};
    for (int i = 0; i < 3; ++i) {
        double row709 = 0, rowP3 = 0;
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(to709[i][j], expected709[i][j], 1e-4) << i << "," << j;
            EXPECT_NEAR(toP3[i][j], expectedP3[i][j], 1e-4) << i << "," << j;
            row709 += to709[i][j];
            rowP3 += toP3[i][j];
        }
        EXPECT_NEAR(row709, 1.0, 1e-12);  // white stays white
        EXPECT_NEAR(rowP3, 1.0, 1e-12);
    }
}

TEST(PreviewColour, PqEotfHitsTheStandardValues) {
    // Rows of the library's own 1025-entry table (code / 1023).
    EXPECT_EQ(pqEotf(0.0), 0.0);
    EXPECT_NEAR(pqEotf(1.0 / 1023), 0.00004042, 5e-9);
    EXPECT_NEAR(pqEotf(100.0 / 1023), 0.3057737, 5e-8);
    EXPECT_NEAR(pqEotf(512.0 / 1023), 92.69847027, 5e-8);
    EXPECT_NEAR(pqEotf(1.0), 10000.0, 1e-9);
    for (double nits : {0.1, 1.0, 203.0, 1000.0, 4000.0}) EXPECT_NEAR(pqEotf(pqInverseEotf(nits)), nits, nits * 1e-12);
    const ColourTables tables;
    EXPECT_EQ(tables.pqNits(65535), pqEotf(1.0));
    EXPECT_EQ(tables.pqNits(0), 0.0);
    // 16-bit codes sit closer together than the 10-bit input's: the largest
    // relative step (at the top) is under 0.02 %.
    EXPECT_LT(tables.pqNits(65535) / tables.pqNits(65534) - 1.0, 2e-4);
}

// Every rendering keeps the ramp's order: brighter source, never darker
// output. One row of the chart's ramp is the picture (the whole chart costs
// a thousand times as much and adds nothing here).
TEST(PreviewRendering, ChartRampIsMonotonicInEveryRendering) {
    const TestChart chart = makeTestChart();
    PqPicture ramp;
    ramp.width = chart.rampWidth;
    ramp.height = 1;
    const int y = chart.rampY + chart.rampHeight / 2;
    const auto rowStart = chart.picture.rgb.begin() + (ptrdiff_t(y) * chart.picture.width + chart.rampX) * 3;
    ramp.rgb.assign(rowStart, rowStart + ptrdiff_t(ramp.width) * 3);
    const ColourTables tables;
    const FastIctcp ictcp;
    const ToneCurve curves[] = {{0.25, 0.5, {}}, {0.1, 0.3, {0.5, 0.7, 0.8, 0.85, 0.9, 0.93, 0.96, 0.98, 0.99}},
                                {0.3, 0.3, {0.2, 0.4, 0.6, 0.8}}};
    for (OutputGamut gamut : {OutputGamut::Srgb, OutputGamut::DisplayP3}) {
        const OutputEncoder encoder(gamut, tables);
        for (const ToneCurve& curve : curves) {
            for (double panel : {400.0, 1000.0}) {
                const ToneSetup setup = setupWith(curve, 4000.0, panel);
                const Renderings r = renderPicture(ramp, setup, tables, ictcp, encoder, 4);
                for (const Rgb8Picture* p : {&r.ideal, &r.table, &r.bt2390, &r.clip}) {
                    EXPECT_EQ(p->pixel(0, 0)[0], 0);
                    EXPECT_EQ(p->pixel(ramp.width - 1, 0)[0], 255);
                    for (int x = 1; x < ramp.width; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_GE(p->pixel(x, 0)[c], p->pixel(x - 1, 0)[c]) << "x " << x << ", panel " << panel;
                }
            }
        }
    }
}

// A curve worked by hand: knee point (0.25, 0.5) and no anchors, so the curve
// is 2x below the knee and 0.5 + (x - 0.25) / 1.5 above it; source peak 4000
// nits, panel 1000 nits. BT.2390 from 4000 to 1000 nits: the reference
// values of tests/tools/reference/colour_reference.py.
TEST(PreviewRendering, GreyPatchesLandOnHandComputedValues) {
    const TestChart chart = makeTestChart();
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    const ToneSetup setup = setupWith({0.25, 0.5, {}}, 4000.0, 1000.0);
    const Renderings r = renderPicture(chart.picture, setup, tables, ictcp, encoder, 2);
    struct Expected {
        const char* patch;
        double idealNits;  // on the panel
        double clipNits;
        double bt2390Nits;
    };
    const Expected cases[] = {
        {"grey 0.1", 0.05, 0.1, 0.1},
        {"grey 1", 0.5, 1, 1},
        {"grey 100", 50, 100, 100},
        {"grey 203", 101.5, 203, 203},
        {"grey 400", 200, 400, 400},
        {"grey 600", 300, 600, 590.70963160570963},
        {"grey 1000", 500, 1000, 814.61251568396962},
        {"grey 2000", 2000.0 / 3, 1000, 974.93717387322064},
        {"grey 4000", 1000, 1000, 1000},
        {"grey 10000", 1000, 1000, 1000},
    };
    for (const Expected& e : cases) {
        const ChartPatch& patch = patchNamed(chart, e.patch);
        const PanelPixel p = tonePixel(setup, patch.nits);
        EXPECT_NEAR(p.ideal[0] * 1000.0, e.idealNits, e.idealNits * 1e-9) << e.patch;
        EXPECT_NEAR(std::min(p.clip[0], 1.0) * 1000.0, e.clipNits, 1e-9) << e.patch;
        EXPECT_NEAR(p.bt2390[0] * 1000.0, e.bt2390Nits, e.bt2390Nits * 1e-9) << e.patch;
        const int cx = patch.x + patch.width / 2, cy = patch.y + patch.height / 2;
        // The picture holds 16-bit PQ codes, so allow one step of 8 bits.
        EXPECT_NEAR(r.ideal.pixel(cx, cy)[1], srgbByte(e.idealNits / 1000.0), 1) << e.patch;
        EXPECT_NEAR(r.clip.pixel(cx, cy)[1], srgbByte(e.clipNits / 1000.0), 1) << e.patch;
        EXPECT_NEAR(r.bt2390.pixel(cx, cy)[1], srgbByte(p.bt2390[0]), 1) << e.patch;
    }
}

// A curve that is the identity (knee (0.3, 0.3), anchors on the straight line)
// with the source peak at the panel's: the curve changes nothing, so ideal
// and clip are the same picture.
TEST(PreviewRendering, IdentityCurveEqualsClip) {
    const TestChart chart = makeTestChart();
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    ToneCurve identity{0.3, 0.3, {}};
    for (int i = 1; i < 10; ++i) identity.anchors.push_back(i / 10.0);
    const ToneSetup setup = setupWith(identity, 600.0, 600.0);
    for (const ChartPatch& patch : chart.patches) {
        const PanelPixel p = tonePixel(setup, patch.nits);
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(p.ideal[c], std::min(p.clip[c], 1.0), 1e-12) << patch.name;
    }
    const Renderings r = renderPicture(chart.picture, setup, tables, ictcp, encoder, 4);
    EXPECT_EQ(r.ideal.rgb, r.clip.rgb);
}

// Between ideal and table no pixel differs by more than the table's largest
// deviation from the curve (the report's figure, the maximum over the
// table's input range; the picture's 16-bit codes may land a hair off it).
TEST(PreviewRendering, PixelDifferenceStaysWithinTheTablesDeviation) {
    const TestChart chart = makeTestChart();
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    const ToneCurve curves[] = {{0.05, 0.2, {0.6, 0.8, 0.9, 0.95, 0.97, 0.98, 0.99, 0.995, 0.999}},
                                {0.2, 0.35, {0.5, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95}}};
    for (const ToneCurve& curve : curves) {
        const ToneSetup setup = setupWith(curve, 4000.0, 600.0);
        const Deviation deviation = tableDeviation(setup.curve, setup.table);
        ASSERT_GT(deviation.largest, 1e-4);
        const Renderings r = renderPicture(chart.picture, setup, tables, ictcp, encoder, 4);
        EXPECT_LE(r.largestDifference, deviation.largest * 1.0001);
        EXPECT_GT(r.largestDifference, deviation.largest * 0.5);  // the ramp crosses the worst place
        // The ΔE ITP map shows some difference; black stays black.
        EXPECT_EQ(r.deltaEMap.pixel(0, 0)[0], 0);
        EXPECT_GT(r.tableItp.largest, 0.0);
        EXPECT_LE(r.tableItp.p99, r.tableItp.largest);
    }
}

// A table whose gain is the curve's times 1.03 everywhere, on uniform
// pictures: every pixel has the same ΔE ITP, which the formula gives
// directly (the greys: 720 · |ΔPQ|). The statistics and the map must say
// the same; light pushed past the panel peak is clipped before comparing.
TEST(PreviewRendering, DeltaEItpOfUniformPicturesMatchesTheFormula) {
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    ToneSetup setup = setupWith({0.25, 0.5, {}}, 1000.0, 1000.0);
    for (TablePoint& p : setup.table) p.gain *= 1.03;
    const std::array<double, 3> colours[] = {{100, 100, 100}, {1, 1, 1}, {300, 20, 5}, {5, 40, 250}, {900, 900, 900}};
    for (const std::array<double, 3>& nits : colours) {
        SCOPED_TRACE(testing::Message() << nits[0] << "," << nits[1] << "," << nits[2]);
        PqPicture picture;
        picture.width = 8;
        picture.height = 4;
        std::array<double, 3> coded;  // the light the picture's codes hold
        for (size_t c = 0; c < 3; ++c) coded[c] = tables.pqNits(pqCode(pqInverseEotf(nits[c])));
        for (int i = 0; i < picture.width * picture.height; ++i)
            for (size_t c = 0; c < 3; ++c) picture.rgb.push_back(pqCode(pqInverseEotf(nits[c])));
        const PanelPixel p = tonePixel(setup, coded);
        const double expected = panelDeltaEItp(p.table, p.ideal, setup.panelPeak);
        if (nits[0] == nits[1] && nits[1] == nits[2] && std::max(p.table[0], p.ideal[0]) <= 1.0)
            EXPECT_NEAR(expected, 720.0 * std::fabs(pqInverseEotf(p.table[0] * 1000) - pqInverseEotf(p.ideal[0] * 1000)),
                        1e-9);
        const Renderings r = renderPicture(picture, setup, tables, ictcp, encoder, 2);
        EXPECT_NEAR(r.tableItp.largest, expected, 1e-4);
        EXPECT_GE(r.tableItp.p99, expected - 1e-4);
        EXPECT_LE(r.tableItp.p99, expected + 1.0 / 256 + 1e-4);
        EXPECT_EQ(r.tableItp.shareAbove1, expected > 1.0 ? 1.0 : 0.0);
        uint8_t colour[3];
        deltaEColour(expected, colour);
        for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(r.deltaEMap.pixel(3, 2)[c], colour[c], 1) << c;
    }
}

TEST(PreviewRendering, DeltaEColourScale) {
    const std::pair<double, std::vector<int>> cases[] = {
        {0.0, {0, 0, 0}},      {-1.0, {0, 0, 0}},       {NAN, {0, 0, 0}},          {1.0, {38, 89, 255}},
        {2.0, {255, 217, 0}},  {3.0, {255, 255, 255}},  {40.0, {255, 255, 255}},
    };
    for (const auto& [deltaE, expected] : cases) {
        uint8_t c[3];
        deltaEColour(deltaE, c);
        EXPECT_EQ(std::vector<int>(c, c + 3), expected) << deltaE;
    }
}

// BT.2390 lifts black to the panel's minimum; the curve and the table leave
// it black.
TEST(PreviewRendering, Bt2390ShowsBlackAtThePanelMinimum) {
    ToneSetup setup = setupWith({0.25, 0.5, {}}, 1000.0, 400.0);
    setup.eetf = makeBt2390Eetf({1000.0, 0.0, 400.0, 0.05});
    const PanelPixel black = tonePixel(setup, {0, 0, 0});
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(black.bt2390[c] * 400.0, 0.05, 1e-12);
        EXPECT_EQ(black.ideal[c], 0.0);
    }
    // 500 nits of grey: 376.8 on the panel (the worked value).
    EXPECT_NEAR(tonePixel(setup, {500, 500, 500}).bt2390[1] * 400.0, 376.84980878883658, 1e-9);
}

// What a video frame reads of one rendering (ToneCodeValues::light) is the
// pixel's tonePixel value in that rendering: black (BT.2390's lifted black),
// colours below and above the source peak; without a record, only the clip.
TEST(PreviewRendering, OneRenderingOfAPixelIsTonePixels) {
    ToneSetup setup = setupWith({0.25, 0.5, {}}, 1000.0, 400.0);
    setup.eetf = makeBt2390Eetf({1000.0, 0.0, 400.0, 0.05});
    const ColourTables tables;
    const ToneCodeValues values(&setup, setup.panelPeak, tables, 2);
    const ToneCodeValues noRecord(nullptr, 400.0, tables, 2);
    const uint16_t codes[][3] = {{0, 0, 0}, {30000, 20000, 1000}, {0, 0, 40000}, {60000, 50000, 65535}};
    for (const auto& code : codes) {
        const std::array<double, 3> nits = {tables.pqNits(code[0]), tables.pqNits(code[1]), tables.pqNits(code[2])};
        const PanelPixel expected = tonePixel(setup, nits);
        const std::pair<Rendering, const std::array<double, 3>*> cases[] = {{Rendering::Ideal, &expected.ideal},
                                                                           {Rendering::Table, &expected.table},
                                                                           {Rendering::Bt2390, &expected.bt2390},
                                                                           {Rendering::Clip, &expected.clip}};
        for (const auto& [rendering, want] : cases) {
            const std::array<double, 3> got = values.light(rendering, code);
            for (size_t c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], (*want)[c], 1e-12) << renderingName(rendering) << " code " << code[c];
        }
        const std::array<double, 3> clip = noRecord.light(Rendering::Clip, code);
        for (size_t c = 0; c < 3; ++c) EXPECT_EQ(clip[c], expected.clip[c]);
    }
    for (const char* name : {"ideal", "table", "bt2390", "clip"})
        EXPECT_STREQ(renderingName(*parseRendering(name)), name);
    EXPECT_FALSE(parseRendering("BT2390"));
}

// The 8-bit sRGB value of every one of the 65536 quantised levels is the
// rounded sRGB encoding (the table is kept in blocks of 16 levels).
TEST(PreviewColour, Srgb8OfEveryLevelIsTheRoundedEncoding) {
    const ColourTables tables;
    for (int i = 0; i <= 65535; ++i) {
        const double linear = i / 65535.0;
        ASSERT_EQ(tables.srgb8(linear), srgbByte(linear)) << i;
    }
    EXPECT_EQ(tables.srgb8(0.0), 0);
    EXPECT_EQ(tables.srgb8(1.0), 255);
}

// A video frame's rows (renderRows, piece by piece and run by run) are, byte
// for byte, each pixel's tonePixel value in its rendering through the
// encoder, the divider at half the panel's light: every rendering alone and
// split, to 8-bit sRGB and Display P3 and to 16-bit PQ, and a frame without
// a record. 300 pixels wide: runs longer than one piece and of odd lengths.
TEST(PreviewRendering, VideoRowsAreTonePixelsEncoded) {
    ToneSetup setup = setupWith({0.25, 0.5, {0.6, 0.7, 0.8}}, 1000.0, 400.0);
    setup.eetf = makeBt2390Eetf({1000.0, 0.0, 400.0, 0.05});
    const ColourTables tables;
    const ToneCodeValues values(&setup, setup.panelPeak, tables, 2);
    const ToneCodeValues noRecord(nullptr, setup.panelPeak, tables, 2);
    const PqPicture picture = tonemill::test::noisyPqPicture(300, 6);
    const OutputEncoder srgb(OutputGamut::Srgb, tables), p3(OutputGamut::DisplayP3, tables);
    const PqOutputEncoder pq(kDisplayP3Primaries, setup.panelPeak);
    const Divider divider = dividerOf(picture.width);

    struct Case {
        RenderingChoice choice;
        bool withRecord;
    };
    const Case cases[] = {{{Rendering::Table, std::nullopt}, true},      {{Rendering::Ideal, std::nullopt}, true},
                          {{Rendering::Bt2390, std::nullopt}, true},     {{Rendering::Clip, std::nullopt}, true},
                          {{Rendering::Table, Rendering::Bt2390}, true}, {{Rendering::Clip, Rendering::Ideal}, true},
                          {{Rendering::Clip, Rendering::Clip}, false}};
    for (const Case& c : cases) {
        const std::string name = std::string(renderingName(c.choice.left)) + "|" +
                                 (c.choice.right ? renderingName(*c.choice.right) : "-") +
                                 (c.withRecord ? "" : " without a record");
        const ToneCodeValues& used = c.withRecord ? values : noRecord;
        // What the pixel at x shows, before the encoder.
        auto expectedLight = [&](int x, int y) -> std::array<double, 3> {
            const bool split = c.choice.right.has_value();
            if (split && x >= divider.first && x < divider.end) return {0.5, 0.5, 0.5};
            const Rendering r = split && x >= divider.end ? *c.choice.right : c.choice.left;
            const uint16_t* code = picture.pixel(x, y);
            const std::array<double, 3> nits = {tables.pqNits(code[0]), tables.pqNits(code[1]), tables.pqNits(code[2])};
            const PanelPixel p = tonePixel(setup, nits);
            return r == Rendering::Ideal ? p.ideal : r == Rendering::Table ? p.table : r == Rendering::Bt2390 ? p.bt2390 : p.clip;
        };
        for (const OutputEncoder* encoder : {&srgb, &p3}) {
            Rgb8Picture out{picture.width, picture.height, PixelVector<uint8_t>(picture.rgb.size())};
            renderRows(picture, used, c.choice, *encoder, out, 1, picture.height);
            for (int y = 1; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    uint8_t want[3];
                    encoder->encode(expectedLight(x, y), want);
                    ASSERT_EQ(std::vector<int>(out.pixel(x, y), out.pixel(x, y) + 3), std::vector<int>(want, want + 3))
                        << name << (encoder == &p3 ? " P3" : " sRGB") << " at " << x << "," << y;
                }
        }
        PqPicture out{picture.width, picture.height, PixelVector<uint16_t>(picture.rgb.size())};
        renderRows(picture, used, c.choice, pq, out, 0, picture.height);
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) {
                uint16_t want[3];
                pq.encode(expectedLight(x, y), want);
                ASSERT_EQ(std::vector<int>(out.pixel(x, y), out.pixel(x, y) + 3), std::vector<int>(want, want + 3))
                    << name << " PQ at " << x << "," << y;
            }
    }
}

// The page warns of a video picture with more than 1 % of its pixels above
// the curve's source peak, and points to analyze; not of the chart, which
// spans all of PQ on purpose.
TEST(PreviewPage, WarnsOfPicturesBrighterThanTheirMetadata) {
    struct Case {
        double share;
        bool chart;
        bool warned;
    };
    const Case cases[] = {{0.576, false, true}, {0.011, false, true}, {0.01, false, false}, {0.0, false, false},
                          {0.6, true, false}};
    for (const Case& c : cases) {
        PreviewPageData page;
        PreviewItem item;
        item.width = 1280;
        item.height = 720;
        PreviewRow row;
        row.panelPeak = 600;
        row.shareAboveSourcePeak = c.share;
        if (c.chart) row.patches.push_back({});
        item.rows.push_back(row);
        page.items.push_back(item);
        char* text = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&text, &size);
        writePreviewPage(out, page);
        fclose(out);
        const std::string html(text, size);
        free(text);
        EXPECT_EQ(html.find("tonemill analyze") != std::string::npos, c.warned) << c.share << (c.chart ? " chart" : "");
    }
}

// A PNG file that does not reach the disk is an error naming the file, not
// a preview that looks complete; a picture that fits is written whole.
TEST(PreviewPng, AFailedWriteIsReported) {
    Rgb8Picture picture;
    picture.width = 64;
    picture.height = 32;
    picture.rgb.assign(size_t(picture.width) * size_t(picture.height) * 3, 128);
    try {
        writePng("/dev/full", picture, PngColourTag::Srgb);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "/dev/full: cannot write: No space left on device");
    }
    EXPECT_THROW(writePng("/nonexistent/folder/x.png", picture, PngColourTag::Srgb), std::runtime_error);

    const test::TempFolder folder;
    writePng(folder / "ok.png", picture, PngColourTag::None);
    const std::vector<uint8_t> bytes = test::readBytes(folder / "ok.png");
    ASSERT_GT(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end() - 4), (std::vector<uint8_t>{'I', 'E', 'N', 'D'}))
        << "the file ends with its last chunk";
}

}  // namespace
}  // namespace tonemill::tool
