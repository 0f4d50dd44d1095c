#pragma once

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/Bt2390.h"
#include "tools/common/ColourScience.h"
#include "tools/common/Ictcp.h"
#include "tools/common/Picture.h"
#include "tools/common/ToneCurve.h"
#include "tools/output/ColourConversion.h"

namespace tonemill::tool {

// How one record is shown on one panel. Normalised input 1 is the source peak
// (as the library's curve takes it); normalised output 1 is the panel peak.
struct ToneSetup {
    ToneCurve curve;                 // adapted to the panel, evaluated in double
    std::vector<TablePoint> table;   // the block's 33 points
    double sourcePeak = 1000.0;      // nits
    double panelPeak = 1000.0;       // nits
    // What a display does with the layer's static metadata alone: from the
    // layer's peak and black 0 to the panel's peak and minimum.
    Bt2390Eetf eetf = makeBt2390Eetf({1000.0, 0.0, 1000.0, 0.0});
    // false: no dynamic record, the layer's static path alone (what a display
    // does with HDR10): only bt2390 and clip are defined, the curve and table
    // are empty.
    bool dynamic = true;
};

// How a frame without a dynamic record is shown on a panel: the BT.2390 EETF
// from the layer's static peak (nits) to the panel's peak and minimum; input 1
// is the layer's peak.
ToneSetup staticToneSetup(double layerPeak, double panelPeak, double panelMin);

// Normalised output at normalised input x of the curve and of the table (gain
// interpolated linearly between points). Input above 1 is held at 1: the
// stage's input range ends at the source peak.
double idealOutput(const ToneSetup& setup, double x);
double tableOutputAt(const ToneSetup& setup, double x);

// One pixel of linear BT.2020 light (nits) on the panel, in linear BT.2020
// relative to the panel peak (1 = peak), not yet clipped: by the curve and by
// the table (the gain of maxRGB applied to all three channels), by the
// BT.2390 EETF (applied to maxRGB in nits, the colour scaled by the same
// ratio; a black pixel shows the panel's minimum), and without tone mapping
// (nits over the panel peak).
struct PanelPixel {
    std::array<double, 3> ideal, table, bt2390, clip;
};
PanelPixel tonePixel(const ToneSetup& setup, const std::array<double, 3>& nits);

// The largest channel difference between ideal and table, in normalised output.
double pixelDifference(const PanelPixel& p);

// ΔE ITP between two renderings of a pixel as the panel shows them: each
// channel clipped to 0..1 of the panel and taken in nits.
double panelDeltaEItp(const std::array<double, 3>& a, const std::array<double, 3>& b, double panelPeak);

// The output colour space of the PNG files: sRGB (BT.709 primaries) or
// Display P3, both with the sRGB transfer.
enum class OutputGamut { Srgb, DisplayP3 };

// Linear BT.2020 relative to the panel peak to 8-bit output: primaries
// converted, clipped to 0..1, sRGB transfer.
class OutputEncoder {
public:
    OutputEncoder(OutputGamut gamut, const ColourTables& tables);
    void encode(const std::array<double, 3>& bt2020, uint8_t out[3]) const { encode(bt2020.data(), 1, out); }
    // `pixels` pixels, three values and three bytes a pixel.
    void encode(const double* bt2020, size_t pixels, uint8_t* out) const;

private:
    Matrix3 mMatrix;
    const ColourTables& mTables;
};

// The ΔE ITP map's fixed scale: 0 black, 1 JND blue, 2 JND yellow, 3 JND and
// above white (sRGB bytes, straight lines between those).
constexpr double kDeltaEMapTop = 3.0;
void deltaEColour(double deltaE, uint8_t out[3]);

// ΔE ITP of one rendering against ideal over a picture's pixels: the largest,
// the 99th percentile (read from a histogram in steps of 1/256, the step's
// upper end, or the largest if smaller; the largest when it lies beyond 64) and the share of pixels
// above 1 (one just noticeable difference).
struct DeltaEStats {
    double largest = 0.0;
    double p99 = 0.0;
    double shareAbove1 = 0.0;
};

// The ways a picture is shown: by the curve, by the table, by the BT.2390
// EETF, clipped.
enum class Rendering { Ideal, Table, Bt2390, Clip };
const char* renderingName(Rendering rendering);
// "table" to Rendering::Table; empty for a name that is not one.
std::optional<Rendering> parseRendering(const std::string& name);
// The names, "ideal, table, bt2390, clip".
std::string renderingNames();

// tonePixel's values for one ToneSetup, by 16-bit PQ code (a PqPicture's
// codes): per code of a channel its normalised input and the clip's output,
// per code of maxRGB each rendering's gain (the same values, computed once per
// code). Each kind in a table of its own, so that a rendering reads 1 MB
// (input and its gain) rather than every kind's values beside the ones it
// needs.
class ToneCodeValues {
public:
    struct Gains {
        double ideal, table, bt2390;
    };

    // `setup` null: only the clip is known (the panel peak is then
    // `panelPeak`); a static setup: the clip and BT.2390.
    ToneCodeValues(const ToneSetup* setup, double panelPeak, const ColourTables& tables, unsigned jobs);

    double input(uint16_t code) const { return mInput[code]; }
    Gains gains(uint16_t code) const {
        return {mGains[kIdeal][code], mGains[kTable][code], mGains[kBt2390][code]};
    }
    // What the EETF shows for black, relative to the panel peak.
    double bt2390Black() const { return mBt2390Black; }
    // The first code whose light lies above the curve's input range.
    size_t firstCodeAboveSource() const { return mFirstAboveSource; }
    bool hasCurve() const { return mHasCurve; }

    PanelPixel pixel(const uint16_t code[3]) const {
        const uint16_t maxCode = std::max({code[0], code[1], code[2]});
        const Gains g = gains(maxCode);
        PanelPixel p;
        for (size_t c = 0; c < 3; ++c) {
            const double input = mInput[code[c]];
            p.ideal[c] = input * g.ideal;
            p.table[c] = input * g.table;
            p.bt2390[c] = maxCode > 0 ? input * g.bt2390 : mBt2390Black;
            p.clip[c] = mClip[code[c]];
        }
        return p;
    }
    // One rendering's values of pixel() for `pixels` pixels: three codes a
    // pixel in, three values a pixel out. What a video frame needs.
    void light(Rendering rendering, const uint16_t* codes, size_t pixels, double* out) const;
    std::array<double, 3> light(Rendering rendering, const uint16_t code[3]) const {
        std::array<double, 3> out;
        light(rendering, code, 1, out.data());
        return out;
    }

private:
    // The gain tables in the order of Rendering.
    static constexpr size_t kIdeal = 0, kTable = 1, kBt2390 = 2;
    std::vector<double> mInput;                 // 65536 entries, by a channel's code
    std::vector<double> mClip;                  // 65536 entries, by a channel's code
    std::array<std::vector<double>, 3> mGains;  // 65536 entries each, by maxRGB's code
    double mBt2390Black = 0.0;
    size_t mFirstAboveSource = 0;
    bool mHasCurve;
};

// What a video frame shows: one rendering, or with `right` the left half in
// `left` and the right half in `right`, a thin divider between them.
struct RenderingChoice {
    Rendering left = Rendering::Table;
    std::optional<Rendering> right;
};

// The divider of a split picture: columns [first, end) around the middle,
// four wide, on whole 4:2:0 chroma samples.
struct Divider {
    int first, end;
};
Divider dividerOf(int width);

// Linear BT.2020 relative to the panel peak to 16-bit PQ R'G'B' in BT.2020
// (a PqPicture's codes): the light the panel shows in cd/m2, each channel
// clipped in the panel's primaries to 0..1 of its peak.
class PqOutputEncoder {
public:
    PqOutputEncoder(const Primaries& panelPrimaries, double panelPeak);
    void encode(const std::array<double, 3>& bt2020, uint16_t out[3]) const { encode(bt2020.data(), 1, out); }
    // `pixels` pixels, three values and three codes a pixel.
    void encode(const double* bt2020, size_t pixels, uint16_t* out) const;

private:
    Matrix3 mToPanel, mFromPanel;
    std::vector<uint16_t> mPqCodes;  // by the square root of the light, 65536 steps
};

// Rows [firstRow, endRow) of `picture` in the chosen rendering(s) into `out`,
// which has the picture's size; a divider is drawn at half the panel's peak.
void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const OutputEncoder& encoder, Rgb8Picture& out, int firstRow, int endRow);
void renderRows(const PqPicture& picture, const ToneCodeValues& values, const RenderingChoice& choice,
                const PqOutputEncoder& encoder, PqPicture& out, int firstRow, int endRow);

struct Renderings {
    Rgb8Picture ideal, table, bt2390, clip, deltaEMap;  // the map: table against ideal
    double largestDifference = 0.0;  // normalised output, over all pixels
    DeltaEStats tableItp, bt2390Itp;  // against ideal
    double shareAboveSourcePeak = 0.0;  // pixels whose maxRGB exceeds the curve's input range
};

// Renders a picture on `jobs` threads: tonePixel for every pixel, with the
// nits of each 16-bit code from `tables`, through tables over the 65536 codes
// of maxRGB (the same values, computed once per code), and ΔE ITP through
// `ictcp`'s table.
Renderings renderPicture(const PqPicture& picture, const ToneSetup& setup, const ColourTables& tables,
                         const FastIctcp& ictcp, const OutputEncoder& encoder, unsigned jobs);

}  // namespace tonemill::tool
