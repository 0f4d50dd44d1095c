#include "tools/output/ToneRendering.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tools/common/ParallelFor.h"

namespace tonemill::tool {

double idealOutput(const ToneSetup& setup, double x) { return evaluate(setup.curve, std::min(x, 1.0)); }

double tableOutputAt(const ToneSetup& setup, double x) { return tableOutput(setup.table, std::min(x, 1.0)); }

namespace {

// Output over input of maxRGB at normalised input x; a black pixel stays black.
double idealGain(const ToneSetup& setup, double x) { return x > 0.0 ? idealOutput(setup, x) / x : 0.0; }
double tableGain(const ToneSetup& setup, double x) { return x > 0.0 ? tableOutputAt(setup, x) / x : 0.0; }

}  // namespace

PanelPixel tonePixel(const ToneSetup& setup, const std::array<double, 3>& nits) {
    PanelPixel p;
    const double x = std::max({nits[0], nits[1], nits[2]}) / setup.sourcePeak;
    const double gIdeal = idealGain(setup, x);
    const double gTable = tableGain(setup, x);
    for (size_t c = 0; c < 3; ++c) {
        const double input = nits[c] / setup.sourcePeak;
        p.ideal[c] = input * gIdeal;
        p.table[c] = input * gTable;
        p.clip[c] = nits[c] / setup.panelPeak;
    }
    return p;
}

double pixelDifference(const PanelPixel& p) {
    double d = 0.0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::fabs(p.ideal[c] - p.table[c]));
    return d;
}

OutputEncoder::OutputEncoder(OutputGamut gamut, const ColourTables& tables)
    : mMatrix(rgbToRgbMatrix(kBt2020Primaries, gamut == OutputGamut::DisplayP3 ? kDisplayP3Primaries : kBt709Primaries)),
      mTables(tables) {}

void OutputEncoder::encode(const std::array<double, 3>& in, uint8_t out[3]) const {
    for (size_t c = 0; c < 3; ++c) {
        const double v = mMatrix[c][0] * in[0] + mMatrix[c][1] * in[1] + mMatrix[c][2] * in[2];
        out[c] = mTables.srgb8(v > 0.0 ? std::min(v, 1.0) : 0.0);  // NaN to 0
    }
}

void differenceColour(double d, double scale, uint8_t out[3]) {
    const double v = scale > 0.0 ? std::clamp(d / scale, 0.0, 1.0) : (d > 0.0 ? 1.0 : 0.0);
    // Three equal legs: black to red, red to yellow, yellow to white.
    const double r = std::min(1.0, 3.0 * v), g = std::clamp(3.0 * v - 1.0, 0.0, 1.0),
                 b = std::clamp(3.0 * v - 2.0, 0.0, 1.0);
    out[0] = static_cast<uint8_t>(std::lround(r * 255.0));
    out[1] = static_cast<uint8_t>(std::lround(g * 255.0));
    out[2] = static_cast<uint8_t>(std::lround(b * 255.0));
}

Renderings renderPicture(const PqPicture& picture, const ToneSetup& setup, const ColourTables& tables,
                         const OutputEncoder& encoder, unsigned jobs) {
    // Per 16-bit code: normalised input, the two gains with this code as
    // maxRGB, and the clip's output; side by side, so that a pixel touches
    // four cache lines, not eight.
    struct CodeValues {
        double input, idealGain, tableGain, clip;
    };
    constexpr size_t kCodes = 65536;
    std::vector<CodeValues> values(kCodes);
    parallelFor(kCodes, jobs, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const double nits = tables.pqNits(uint16_t(i));
            const double input = nits / setup.sourcePeak;
            values[i] = {input, idealGain(setup, input), tableGain(setup, input), nits / setup.panelPeak};
        }
    });
    Renderings r;
    for (Rgb8Picture* p : {&r.ideal, &r.table, &r.clip, &r.difference}) {
        p->width = picture.width;
        p->height = picture.height;
        p->rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    }
    // The difference map's colours in 1024 steps of the scale.
    constexpr int kSteps = 1024;
    std::vector<std::array<uint8_t, 3>> colours(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) differenceColour(double(i) / kSteps, 1.0, colours[size_t(i)].data());
    const double stepsPerDifference = setup.differenceScale > 0.0 ? kSteps / setup.differenceScale : INFINITY;
    std::mutex mutex;
    parallelFor(size_t(picture.height), jobs, [&](size_t first, size_t end) {
        double largest = 0.0;
        for (int y = int(first); y < int(end); ++y) {
            const size_t rowStart = size_t(y) * size_t(picture.width) * 3;
            for (int x = 0; x < picture.width; ++x) {
                const size_t at = rowStart + size_t(x) * 3;
                const uint16_t* code = &picture.rgb[at];
                const uint16_t maxCode = std::max({code[0], code[1], code[2]});
                const CodeValues& gains = values[maxCode];
                PanelPixel p;
                for (size_t c = 0; c < 3; ++c) {
                    const CodeValues& v = values[code[c]];
                    p.ideal[c] = v.input * gains.idealGain;
                    p.table[c] = v.input * gains.tableGain;
                    p.clip[c] = v.clip;
                }
                encoder.encode(p.ideal, &r.ideal.rgb[at]);
                encoder.encode(p.table, &r.table.rgb[at]);
                encoder.encode(p.clip, &r.clip.rgb[at]);
                const double d = pixelDifference(p);
                largest = std::max(largest, d);
                const double step = std::min(d * stepsPerDifference + 0.5, double(kSteps));
                const std::array<uint8_t, 3>& colour = colours[d > 0.0 ? size_t(std::max(step, 1.0)) : 0];
                std::copy(colour.begin(), colour.end(), &r.difference.rgb[at]);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        r.largestDifference = std::max(r.largestDifference, largest);
    });
    return r;
}

}  // namespace tonemill::tool
