#include "tools/output/ToneRendering.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "tools/common/ParallelFor.h"

namespace tonemill::tool {

ToneSetup staticToneSetup(double layerPeak, double panelPeak, double panelMin) {
    ToneSetup s;
    s.sourcePeak = layerPeak;
    s.panelPeak = panelPeak;
    s.eetf = makeBt2390Eetf({layerPeak, 0.0, panelPeak, panelMin});
    s.dynamic = false;
    return s;
}

double idealOutput(const ToneSetup& setup, double x) { return evaluate(setup.curve, std::min(x, 1.0)); }

double tableOutputAt(const ToneSetup& setup, double x) { return tableOutput(setup.table, std::min(x, 1.0)); }

namespace {

// Output over input of maxRGB at normalised input x; a black pixel stays black.
double idealGain(const ToneSetup& setup, double x) { return x > 0.0 ? idealOutput(setup, x) / x : 0.0; }
// The test for x > 0 also avoids dividing 0 by 0.
double tableGain(const ToneSetup& setup, double x) { return x > 0.0 ? tableOutputAt(setup, x) / x : 0.0; }
// The EETF works in nits; its gain here is in the same normalised terms.
double bt2390Gain(const ToneSetup& setup, double x) {
    // Goes to nits for the EETF, then to panel-relative output, then to a gain. With source 1000,
    // panel 500 and x = 0.5, the EETF is given 500 nits; if it returned 300, the gain would be 300
    // / 500 / 0.5 = 1.2. Gains can exceed 1 because input and output have different peaks.
    return x > 0.0 ? applyBt2390(setup.eetf, x * setup.sourcePeak) / setup.panelPeak / x : 0.0;
}
// What the EETF shows for black (its black lift), relative to the panel peak.
double bt2390Black(const ToneSetup& setup) { return applyBt2390(setup.eetf, 0.0) / setup.panelPeak; }

std::array<double, 3> onPanel(const std::array<double, 3>& relative, double panelPeak) {
    std::array<double, 3> nits;
    for (size_t c = 0; c < 3; ++c) nits[c] = std::clamp(relative[c], 0.0, 1.0) * panelPeak;
    return nits;
}

// ΔE ITP values of a picture, counted in steps of 1/256 up to 64 (128 kB
// histogram per thread, small beside the caches the pixels need).
class DeltaEHistogram {
public:
    // Bin i covers i/256 up to but not including (i + 1)/256; a difference of 1.5 lands in bin
    // 384.
    static constexpr double kStepsPerUnit = 256.0;
    static constexpr size_t kBins = 64 * 256 + 1;  // the last: 64 and beyond

    DeltaEHistogram() : mBins(kBins, 0) {}
    void add(double d) {
        ++mCount;
        if (d > mLargest) mLargest = d;
        if (d > 1.0) ++mAbove1;
        mBins[d < 64.0 ? size_t(std::max(d, 0.0) * kStepsPerUnit) : kBins - 1] += 1;  // NaN: the last
    }
    // Sums and a maximum give the same total in whatever order the threads' histograms arrive.
    void merge(const DeltaEHistogram& o) {
        mCount += o.mCount;
        mAbove1 += o.mAbove1;
        mLargest = std::max(mLargest, o.mLargest);
        for (size_t i = 0; i < kBins; ++i) mBins[i] += o.mBins[i];
    }
    DeltaEStats stats() const {
        DeltaEStats s;
        // An empty histogram reports zeros and avoids a division by zero below.
        if (mCount == 0) return s;
        s.largest = mLargest;
        s.shareAbove1 = double(mAbove1) / double(mCount);
        // The smallest step whose count, with those below it, reaches 99 %.
        const uint64_t wanted = (mCount * 99 + 99) / 100;
        // The integer division rounds the wanted count up: 250 values give (24750 + 99) / 100 =
        // 248, where 99 % is 247.5.
        uint64_t seen = 0;
        for (size_t i = 0; i < kBins; ++i) {
            seen += mBins[i];
            if (seen >= wanted) {
                // Reports the bin's upper end, so bin 384 gives 385/256, about 1.504, but not more
                // than the largest value seen. The last bin has no upper end, hence the largest.
                s.p99 = i + 1 < kBins ? std::min(double(i + 1) / kStepsPerUnit, mLargest) : mLargest;
                break;
            }
        }
        return s;
    }

private:
    std::vector<uint64_t> mBins;
    uint64_t mCount = 0, mAbove1 = 0;
    double mLargest = 0.0;
};

}  // namespace

// One gain for all channels keeps their ratios, and so the colour. For {500, 250, 0} nits and a
// source peak of 1000, x is 0.5; a gain of 1.2 gives 0.6, 0.3 and 0.
PanelPixel tonePixel(const ToneSetup& setup, const std::array<double, 3>& nits) {
    PanelPixel p;
    const double x = std::max({nits[0], nits[1], nits[2]}) / setup.sourcePeak;
    const double gIdeal = idealGain(setup, x);
    const double gTable = tableGain(setup, x);
    const double gBt2390 = bt2390Gain(setup, x);
    for (size_t c = 0; c < 3; ++c) {
        const double input = nits[c] / setup.sourcePeak;
        p.ideal[c] = input * gIdeal;
        p.table[c] = input * gTable;
        // A black pixel has no input to scale, so the EETF's black lift is put in directly; a
        // product would lose it.
        p.bt2390[c] = x > 0.0 ? input * gBt2390 : bt2390Black(setup);
        p.clip[c] = nits[c] / setup.panelPeak;
    }
    return p;
}

// Compares the values before clipping, so it can report a difference above the panel peak that
// panelDeltaEItp would not see.
double pixelDifference(const PanelPixel& p) {
    double d = 0.0;
    for (size_t c = 0; c < 3; ++c) d = std::max(d, std::fabs(p.ideal[c] - p.table[c]));
    return d;
}

double panelDeltaEItp(const std::array<double, 3>& a, const std::array<double, 3>& b, double panelPeak) {
    return deltaEItp(onPanel(a, panelPeak), onPanel(b, panelPeak));
}

// Keeps a reference to the tables, which must therefore outlive the encoder.
OutputEncoder::OutputEncoder(OutputGamut gamut, const ColourTables& tables)
    : mMatrix(rgbToRgbMatrix(kBt2020Primaries, gamut == OutputGamut::DisplayP3 ? kDisplayP3Primaries : kBt709Primaries)),
      mTables(tables) {}

void OutputEncoder::encode(const double* in, size_t pixels, uint8_t* out) const {
    // Byte writes through `out` may alias any object, so a local copy spares rereading the member
    // matrix after them.
    const Matrix3 m = mMatrix;
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        for (size_t c = 0; c < 3; ++c) {
            const double v = m[c][0] * in[0] + m[c][1] * in[1] + m[c][2] * in[2];
            out[c] = mTables.srgb8(std::min(v > 0.0 ? v : 0.0, 1.0));  // NaN to 0
        }
    }
}

void deltaEColour(double deltaE, uint8_t out[3]) {
    // The stops at 0, 1, 2 and 3 JND: black, blue, yellow, white.
    constexpr double kStops[4][3] = {{0, 0, 0}, {0.15, 0.35, 1.0}, {1.0, 0.85, 0.0}, {1.0, 1.0, 1.0}};
    // Must come before the conversion to an integer, which is undefined for NaN and for negative
    // values of -1 and below.
    const double v = deltaE > 0.0 ? std::min(deltaE, kDeltaEMapTop) : 0.0;  // NaN to 0
    // Capping the leg at 2 lets v = 3 use the last leg with f = 1; otherwise leg + 1 would read
    // past the stops. For 1.5, leg 1 and f = 0.5 give the bytes 147, 153, 128.
    const size_t leg = std::min(size_t(v), size_t(2));
    const double f = v - double(leg);
    for (size_t c = 0; c < 3; ++c) {
        const double value = kStops[leg][c] + (kStops[leg + 1][c] - kStops[leg][c]) * f;
        out[c] = static_cast<uint8_t>(std::lround(value * 255.0));
    }
}

ToneCodeValues::ToneCodeValues(const ToneSetup* setup, double panelPeak, const ColourTables& tables, unsigned jobs)
    : mInput(65536), mClip(65536), mGains{std::vector<double>(65536), std::vector<double>(65536), std::vector<double>(65536)},
      mHasCurve(setup != nullptr && setup->dynamic) {
    parallelFor(mInput.size(), jobs, [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            const double nits = tables.pqNits(uint16_t(i));
            if (setup == nullptr) {
                mInput[i] = 0.0;
                mClip[i] = nits / panelPeak;
                for (std::vector<double>& g : mGains) g[i] = 0.0;
                continue;
            }
            const double input = nits / setup->sourcePeak;
            mInput[i] = input;
            mClip[i] = nits / setup->panelPeak;
            mGains[kIdeal][i] = mHasCurve ? idealGain(*setup, input) : 0.0;
            mGains[kTable][i] = mHasCurve ? tableGain(*setup, input) : 0.0;
            mGains[kBt2390][i] = bt2390Gain(*setup, input);
        }
    });
    if (setup == nullptr) {
        mFirstAboveSource = mInput.size();
        return;
    }
    mBt2390Black = tool::bt2390Black(*setup);
    mFirstAboveSource = size_t(std::upper_bound(mInput.begin(), mInput.end(), 1.0) - mInput.begin());
}

namespace {

// The channels' inputs times the gain of their maxRGB; with `liftsBlack`, a
// black pixel shows `black` instead.
template <bool liftsBlack>
void scaleByGain(const double* input, const double* gain, double black, const uint16_t* codes, size_t pixels,
                 double* out) {
    for (size_t i = 0; i < pixels; ++i, codes += 3, out += 3) {
        // PQ light rises with the code, so the largest code belongs to the largest channel and the
        // maximum can be taken on integers.
        const uint16_t maxCode = std::max({codes[0], codes[1], codes[2]});
        const double g = gain[maxCode];
        for (size_t c = 0; c < 3; ++c) out[c] = liftsBlack && maxCode == 0 ? black : input[codes[c]] * g;
    }
}

}  // namespace

void ToneCodeValues::light(Rendering rendering, const uint16_t* codes, size_t pixels, double* out) const {
    switch (rendering) {
        case Rendering::Clip:
            // Clipping treats channels independently, so samples are looked up one by one without
            // a maxRGB. Values above 1 are left for the encoder to cut.
            for (size_t i = 0; i < pixels * 3; ++i) out[i] = mClip[codes[i]];
            return;
        case Rendering::Bt2390:
            scaleByGain<true>(mInput.data(), mGains[kBt2390].data(), mBt2390Black, codes, pixels, out);
            return;
        case Rendering::Ideal:
            scaleByGain<false>(mInput.data(), mGains[kIdeal].data(), 0.0, codes, pixels, out);
            return;
        case Rendering::Table:
            scaleByGain<false>(mInput.data(), mGains[kTable].data(), 0.0, codes, pixels, out);
            return;
    }
}

namespace {

// Naming, parsing and listing all read this table, so a new rendering needs its entry here; the
// order here is the order of the list.
constexpr std::pair<Rendering, const char*> kRenderingNames[] = {
    {Rendering::Ideal, "ideal"}, {Rendering::Table, "table"}, {Rendering::Bt2390, "bt2390"}, {Rendering::Clip, "clip"}};

// The rows of a rendered video frame through any output encoder: `Encoder`
// writes three `Sample`s a pixel. Each row is at most three runs (left, the
// divider, right), each taken in short pieces whose light stays in L1.
template <class Encoder, class Sample, class Output>
void renderRowsWith(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                    const Encoder& encoder, Output& out, int firstRow, int endRow) {
    const size_t width = size_t(picture.width);
    // With one rendering the divider is empty at the right edge: the left run takes the whole row
    // and the right run has zero pixels. Split at width 1920, the runs are 958, 4 and 958 pixels.
    const Divider divider = choice.right ? dividerOf(picture.width) : Divider{picture.width, picture.width};
    const Rendering right = choice.right.value_or(choice.left);
    Sample dividerColour[3];
    encoder.encode({0.5, 0.5, 0.5}, dividerColour);
    constexpr size_t kPiece = 128;  // pixels: 3 kB of light
    double light[kPiece * 3];
    auto render = [&](Rendering rendering, size_t at, size_t pixels) {
        // A run of 300 pixels goes through as 128, 128 and 44, reusing the one light buffer; an
        // empty run does nothing.
        for (size_t done = 0; done < pixels; done += kPiece) {
            const size_t n = std::min(kPiece, pixels - done);
            const size_t sample = (at + done) * 3;
            values.light(rendering, &picture.rgb[sample], n, light);
            encoder.encode(light, n, &out.rgb[sample]);
        }
    };
    // Writes stay inside the given rows and the buffer is on the stack, so calls for separate row
    // ranges can share `out`.
    for (int y = firstRow; y < endRow; ++y) {
        const size_t rowStart = size_t(y) * width;
        render(choice.left, rowStart, size_t(divider.first));
        for (size_t x = size_t(divider.first); x < size_t(divider.end); ++x)
            std::copy(dividerColour, dividerColour + 3, &out.rgb[(rowStart + x) * 3]);
        render(right, rowStart + size_t(divider.end), width - size_t(divider.end));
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
    // The match is exact and case-sensitive.
    return std::nullopt;
}

std::string renderingNames() {
    std::string names;
    for (const auto& entry : kRenderingNames) names += (names.empty() ? "" : ", ") + std::string(entry.second);
    return names;
}

Divider dividerOf(int width) {
    // Clearing the lowest bit makes the middle even: width 1366 gives 683, then 682, and columns
    // 680 to 684. The limits below keep the divider inside very narrow pictures.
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
        // Entry i stands for the light (i / 65535) squared, the inverse of the index taken in
        // encode. A light of 0.0001 falls near entry 655, where linear steps would put it near 7.
        const double root = double(i) / 65535.0;
        mPqCodes[i] = pqCode(pqInverseEotf(root * root * panelPeak));
    }
}

void PqOutputEncoder::encode(const double* in, size_t pixels, uint16_t* out) const {
    const Matrix3 toPanel = mToPanel, fromPanel = mFromPanel;
    for (size_t i = 0; i < pixels; ++i, in += 3, out += 3) {
        double panel[3];
        for (size_t c = 0; c < 3; ++c) {
            const double v = toPanel[c][0] * in[0] + toPanel[c][1] * in[1] + toPanel[c][2] * in[2];
            // Clipping here, between the two matrices, limits a colour to what the panel's own
            // primaries can show; clipping in BT.2020 would let others through.
            panel[c] = v > 0.0 ? std::min(v, 1.0) : 0.0;  // NaN to 0
        }
        for (size_t c = 0; c < 3; ++c) {
            const double v = fromPanel[c][0] * panel[0] + fromPanel[c][1] * panel[1] + fromPanel[c][2] * panel[2];
            // The conversion back can leave values slightly outside 0..1, so this clamp keeps the
            // index in the table; 1.0 gives 65535.5, cut to the last entry, 65535.
            out[c] = mPqCodes[size_t(std::sqrt(std::clamp(v, 0.0, 1.0)) * 65535.0 + 0.5)];
        }
    }
}

void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const OutputEncoder& encoder, Rgb8Picture& out, int firstRow, int endRow) {
    // Both overloads share the template, so 8-bit and PQ output differ in encoder and sample type
    // alone.
    renderRowsWith<OutputEncoder, uint8_t>(picture, values, choice, encoder, out, firstRow, endRow);
}

void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const PqOutputEncoder& encoder, PqPicture& out, int firstRow, int endRow) {
    renderRowsWith<PqOutputEncoder, uint16_t>(picture, values, choice, encoder, out, firstRow, endRow);
}

Renderings renderPicture(const PqPicture& picture, const ToneSetup& setup, const ColourTables& tables,
                         const FastIctcp& ictcp, const OutputEncoder& encoder, unsigned jobs) {
    const ToneCodeValues values(&setup, setup.panelPeak, tables, jobs);
    const double black2390 = values.bt2390Black();
    const size_t firstAbove = values.firstCodeAboveSource();
    Renderings r;
    for (Rgb8Picture* p : {&r.ideal, &r.table, &r.bt2390, &r.clip, &r.deltaEMap}) {
        p->width = picture.width;
        p->height = picture.height;
        p->rgb.resize(size_t(picture.width) * size_t(picture.height) * 3);
    }
    // The map's colours in 256 steps a JND.
    constexpr double kMapSteps = 256.0;
    // 3 × 256 + 1 = 769 colours, so that entry 768 is the top of the scale itself.
    std::vector<std::array<uint8_t, 3>> colours(size_t(kDeltaEMapTop * kMapSteps) + 1);
    for (size_t i = 0; i < colours.size(); ++i) deltaEColour(double(i) / kMapSteps, colours[i].data());
    const double panelPeak = setup.panelPeak;
    // ICtCp of a rendering: the pixel's light scaled by `gain`, clipped to
    // the panel. Unclipped, its LMS is the source's scaled (LMS is linear).
    auto ictcpOf = [&](const std::array<double, 3>& lmsIn, const std::array<double, 3>& in, double maxIn,
                       double gain) {
        // If the largest channel fits the panel, no channel clips and scaling the LMS is exact. An
        // input of 0.5 with gain 1.2 fits at 0.6; on a 500 nit panel k is 600, giving 300 nits.
        if (maxIn * gain <= 1.0) {
            const double k = gain * panelPeak;
            return ictcp.fromLms({lmsIn[0] * k, lmsIn[1] * k, lmsIn[2] * k});
        }
        // Clipping single channels changes their ratios, so the LMS has to be worked out afresh
        // from the clipped light.
        return ictcp.fromBt2020(onPanel({in[0] * gain, in[1] * gain, in[2] * gain}, panelPeak));
    };
    // The same for all black pixels: ideal shows 0 and the EETF its lift, held to the panel peak.
    const double blackDeltaE = deltaEItpOfGreys(0.0, std::min(black2390, 1.0) * panelPeak);
    std::mutex mutex;
    DeltaEHistogram tableTotal, bt2390Total;
    uint64_t above = 0;
    parallelFor(size_t(picture.height), jobs, [&](size_t first, size_t end) {
        double largest = 0.0;
        uint64_t aboveHere = 0;
        // Gathered per range without locking and merged once at the end of the range.
        DeltaEHistogram tableHere, bt2390Here;
        for (int y = int(first); y < int(end); ++y) {
            const size_t rowStart = size_t(y) * size_t(picture.width) * 3;
            for (int x = 0; x < picture.width; ++x) {
                const size_t at = rowStart + size_t(x) * 3;
                const uint16_t* code = &picture.rgb[at];
                const uint16_t maxCode = std::max({code[0], code[1], code[2]});
                const ToneCodeValues::Gains gains = values.gains(maxCode);
                // Adds 0 or 1. The largest channel alone decides whether a pixel lies above the
                // source peak.
                aboveHere += maxCode >= firstAbove;
                const PanelPixel p = values.pixel(code);
                const std::array<double, 3> in = {values.input(code[0]), values.input(code[1]),
                                                  values.input(code[2])};
                encoder.encode(p.ideal, &r.ideal.rgb[at]);
                encoder.encode(p.table, &r.table.rgb[at]);
                encoder.encode(p.bt2390, &r.bt2390.rgb[at]);
                encoder.encode(p.clip, &r.clip.rgb[at]);
                largest = std::max(largest, pixelDifference(p));
                // Preset for a black pixel, where table and ideal both show 0 and the EETF differs
                // by its lift.
                double dTable = 0.0, dBt2390 = blackDeltaE;
                if (maxCode > 0) {
                    const std::array<double, 3> lmsIn = lmsFromBt2020(in);
                    const double maxIn = values.input(maxCode);
                    const Ictcp ideal = ictcpOf(lmsIn, in, maxIn, gains.ideal);
                    dTable = deltaEItp(ictcpOf(lmsIn, in, maxIn, gains.table), ideal);
                    dBt2390 = deltaEItp(ictcpOf(lmsIn, in, maxIn, gains.bt2390), ideal);
                }
                tableHere.add(dTable);
                bt2390Here.add(dBt2390);
                // Rounds to the nearest map step: 1.5 gives 384, and values just below 3 reach
                // entry 768. NaN fails the comparison and takes the top colour, as it takes the
                // histogram's last bin.
                const std::array<uint8_t, 3>& colour =
                    colours[dTable < kDeltaEMapTop ? size_t(std::max(dTable, 0.0) * kMapSteps + 0.5) : colours.size() - 1];
                std::copy(colour.begin(), colour.end(), &r.deltaEMap.rgb[at]);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        r.largestDifference = std::max(r.largestDifference, largest);
        tableTotal.merge(tableHere);
        bt2390Total.merge(bt2390Here);
        above += aboveHere;
    });
    // Percentiles of separate ranges cannot be combined, so they are read from the merged counts
    // after the threads are done.
    r.tableItp = tableTotal.stats();
    r.bt2390Itp = bt2390Total.stats();
    const size_t pixels = size_t(picture.width) * size_t(picture.height);
    // A picture without pixels reports a share of 0 instead of 0 over 0.
    r.shareAboveSourcePeak = pixels > 0 ? double(above) / double(pixels) : 0.0;
    return r;
}

}  // namespace tonemill::tool
