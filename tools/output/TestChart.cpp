/*
 * Draws the HDR test chart into a 16-bit PQ picture and keeps, beside the pixels, the rectangle
 * and intended light of each patch. The ramp is written directly in PQ signal terms; the patches
 * are first laid out as data in linear nits, then painted from that same data, so list and picture
 * agree. Areas not painted stay at code 0, which is black.
 */
#include "tools/output/TestChart.h"

#include <cmath>

#include "tools/output/ColourConversion.h"

namespace tonemill::tool {

namespace {

constexpr int kWidth = 1280, kHeight = 720, kMargin = 16;

// %g drops trailing zeros, so 0.1 gives "0.1" and 203 gives "203"; these texts become part of the
// patch names.
std::string levelName(double nits) {
    char text[32];
    snprintf(text, sizeof text, "%g", nits);
    return text;
}

// Writes without bounds checks, so the patch must lie wholly inside the picture.
void fill(PqPicture& p, const ChartPatch& patch) {
    uint16_t codes[3];
    for (size_t c = 0; c < 3; ++c) codes[c] = pqCode(pqInverseEotf(patch.nits[c]));
    for (int y = patch.y; y < patch.y + patch.height; ++y)
        for (int x = patch.x; x < patch.x + patch.width; ++x)
            for (size_t c = 0; c < 3; ++c) p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3 + c] = codes[c];
}

}  // namespace

const std::vector<double>& chartGreyLevels() {
    static const std::vector<double> levels = {0.1, 1, 10, 100, 203, 400, 600, 1000, 2000, 4000, 10000};
    return levels;
}

TestChart makeTestChart() {
    TestChart chart;
    PqPicture& p = chart.picture;
    p.width = kWidth;
    p.height = kHeight;
    p.rgb.assign(size_t(kWidth) * kHeight * 3, 0);
    const int inner = kWidth - 2 * kMargin;

    chart.rampX = kMargin;
    chart.rampY = kMargin;
    chart.rampWidth = inner;
    chart.rampHeight = 112;
    for (int x = 0; x < chart.rampWidth; ++x) {
        // Dividing by width - 1 makes the last column exactly 1: x runs 0 to 1247 over 1247.
        const uint16_t code = pqCode(double(x) / (chart.rampWidth - 1));
        for (int y = chart.rampY; y < chart.rampY + chart.rampHeight; ++y)
            for (int c = 0; c < 3; ++c) p.rgb[(size_t(y) * kWidth + size_t(chart.rampX + x)) * 3 + size_t(c)] = code;
    }

    // A row of `count` patches of equal width with 8-pixel gaps.
    auto row = [&](int top, int height, size_t count, size_t i) {
        const int gap = 8;
        const int width = (inner - gap * int(count - 1)) / int(count);
        // Spreads the rounding remainder over the gaps so that the row ends at the right margin.
        // Eleven greys: width (1248 - 80) / 11 = 106, step 114.2, last patch at 16 + 1142 = 1158,
        // ending at 1264. Needs a count of at least 2.
        const double step = double(inner - width) / double(count - 1);
        ChartPatch patch;
        patch.x = kMargin + int(std::lround(step * double(i)));
        patch.y = top;
        patch.width = width;
        patch.height = height;
        return patch;
    };
    const std::vector<double>& greys = chartGreyLevels();
    for (size_t i = 0; i < greys.size(); ++i) {
        ChartPatch patch = row(144, 140, greys.size(), i);
        patch.name = "grey " + levelName(greys[i]);
        patch.nits = {greys[i], greys[i], greys[i]};
        chart.patches.push_back(patch);
    }
    struct Hue {
        const char* name;
        double r, g, b;
    };
    const Hue hues[] = {{"red", 1, 0, 0},  {"green", 0, 1, 0},   {"blue", 0, 0, 1},
                        {"cyan", 0, 1, 1}, {"magenta", 1, 0, 1}, {"yellow", 1, 1, 0}};
    const double levels[] = {100, 1000, 4000};
    for (size_t l = 0; l < 3; ++l) {
        for (size_t h = 0; h < 6; ++h) {
            // Tops are 300, 440 and 580; the last row ends at 708, inside the 720 lines.
            ChartPatch patch = row(300 + int(l) * 140, 128, 6, h);
            patch.name = std::string(hues[h].name) + " " + levelName(levels[l]);
            patch.nits = {hues[h].r * levels[l], hues[h].g * levels[l], hues[h].b * levels[l]};
            chart.patches.push_back(patch);
        }
    }
    for (const ChartPatch& patch : chart.patches) fill(p, patch);
    return chart;
}

}  // namespace tonemill::tool
