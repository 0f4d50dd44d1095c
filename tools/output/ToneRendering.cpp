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

ToneCodeValues::ToneCodeValues(const ToneSetup* setup, double panelPeak, const ColourTables& tables, unsigned jobs)
    : mValues(65536), mHasCurve(setup != nullptr) {
    parallelFor(mValues.size(), jobs, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const double nits = tables.pqNits(uint16_t(i));
            if (setup == nullptr) {
                mValues[i] = {0.0, 0.0, 0.0, nits / panelPeak};
                continue;
            }
            const double input = nits / setup->sourcePeak;
            mValues[i] = {input, idealGain(*setup, input), tableGain(*setup, input), nits / setup->panelPeak};
        }
    });
}

namespace {

constexpr std::pair<Rendering, const char*> kRenderingNames[] = {
    {Rendering::Ideal, "ideal"}, {Rendering::Table, "table"}, {Rendering::Clip, "clip"}};

// The rows of a rendered video frame through any output encoder: `Encoder`
// writes three `Sample`s of a pixel.
template <class Encoder, class Sample, class Output>
void renderRowsWith(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                    const Encoder& encoder, Output& out, int firstRow, int endRow) {
    const int width = picture.width;
    const Divider divider = choice.right ? dividerOf(width) : Divider{width, width};
    const Rendering right = choice.right.value_or(choice.left);
    Sample dividerColour[3];
    encoder.encode({0.5, 0.5, 0.5}, dividerColour);
    for (int y = firstRow; y < endRow; ++y) {
        const size_t rowStart = size_t(y) * size_t(width) * 3;
        for (int x = 0; x < width; ++x) {
            const size_t at = rowStart + size_t(x) * 3;
            Sample* sample = &out.rgb[at];
            if (x >= divider.first && x < divider.end) {
                std::copy(dividerColour, dividerColour + 3, sample);
                continue;
            }
            const Rendering rendering = x < divider.first ? choice.left : right;
            encoder.encode(values.light(rendering, &picture.rgb[at]), sample);
        }
    }
}

}  // namespace

const char* renderingName(Rendering rendering) {
    for (const auto& [r, name] : kRenderingNames)
        if (r == rendering) return name;
    return "?";
}

std::optional<Rendering> parseRendering(const std::string& name) {
    for (const auto& [r, n] : kRenderingNames)
        if (name == n) return r;
    return std::nullopt;
}

std::string renderingNames() {
    std::string names;
    for (const auto& entry : kRenderingNames) names += (names.empty() ? "" : ", ") + std::string(entry.second);
    return names;
}

Divider dividerOf(int width) {
    const int middle = (width / 2) & ~1;
    return {std::max(0, middle - 2), std::min(width, middle + 2)};
}

PqOutputEncoder::PqOutputEncoder(const Primaries& panelPrimaries, double panelPeak)
    : mToPanel(rgbToRgbMatrix(kBt2020Primaries, panelPrimaries)),
      mFromPanel(rgbToRgbMatrix(panelPrimaries, kBt2020Primaries)),
      mPqCodes(65536) {
    // Indexed by the square root of the light, so that the steps are fine
    // near black, where PQ spends many codes on little light.
    for (size_t i = 0; i < mPqCodes.size(); ++i) {
        const double root = double(i) / 65535.0;
        mPqCodes[i] = pqCode(pqInverseEotf(root * root * panelPeak));
    }
}

void PqOutputEncoder::encode(const std::array<double, 3>& in, uint16_t out[3]) const {
    std::array<double, 3> panel;
    for (size_t c = 0; c < 3; ++c) {
        const double v = mToPanel[c][0] * in[0] + mToPanel[c][1] * in[1] + mToPanel[c][2] * in[2];
        panel[c] = v > 0.0 ? std::min(v, 1.0) : 0.0;  // NaN to 0
    }
    for (size_t c = 0; c < 3; ++c) {
        const double v = mFromPanel[c][0] * panel[0] + mFromPanel[c][1] * panel[1] + mFromPanel[c][2] * panel[2];
        out[c] = mPqCodes[size_t(std::sqrt(std::clamp(v, 0.0, 1.0)) * 65535.0 + 0.5)];
    }
}

void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const OutputEncoder& encoder, Rgb8Picture& out, int firstRow, int endRow) {
    renderRowsWith<OutputEncoder, uint8_t>(picture, values, choice, encoder, out, firstRow, endRow);
}

void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const PqOutputEncoder& encoder, PqPicture& out, int firstRow, int endRow) {
    renderRowsWith<PqOutputEncoder, uint16_t>(picture, values, choice, encoder, out, firstRow, endRow);
}

Renderings renderPicture(const PqPicture& picture, const ToneSetup& setup, const ColourTables& tables,
                         const OutputEncoder& encoder, unsigned jobs) {
    const ToneCodeValues values(&setup, setup.panelPeak, tables, jobs);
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
                const PanelPixel p = values.pixel(&picture.rgb[at]);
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
