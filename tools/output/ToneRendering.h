#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <algorithm>

#include "tools/common/ColourScience.h"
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
    double differenceScale = 0.01;   // normalised output drawn at full brightness in the difference map
};

// Normalised output at normalised input x of the curve and of the table (gain
// interpolated linearly between points). Input above 1 is held at 1: the
// stage's input range ends at the source peak.
double idealOutput(const ToneSetup& setup, double x);
double tableOutputAt(const ToneSetup& setup, double x);

// One pixel of linear BT.2020 light (nits) on the panel, in linear BT.2020
// relative to the panel peak (1 = peak), not yet clipped: by the curve and by
// the table (the gain of maxRGB applied to all three channels), and without
// tone mapping (nits over the panel peak).
struct PanelPixel {
    std::array<double, 3> ideal, table, clip;
};
PanelPixel tonePixel(const ToneSetup& setup, const std::array<double, 3>& nits);

// The largest channel difference between ideal and table, in normalised output.
double pixelDifference(const PanelPixel& p);

// The output colour space of the PNG files: sRGB (BT.709 primaries) or
// Display P3, both with the sRGB transfer.
enum class OutputGamut { Srgb, DisplayP3 };

// Linear BT.2020 relative to the panel peak to 8-bit output: primaries
// converted, clipped to 0..1, sRGB transfer.
class OutputEncoder {
public:
    OutputEncoder(OutputGamut gamut, const ColourTables& tables);
    void encode(const std::array<double, 3>& bt2020, uint8_t out[3]) const;

private:
    Matrix3 mMatrix;
    const ColourTables& mTables;
};

// The difference map's colour for a difference d: black at 0, through red and
// yellow, to white at `scale` and above.
void differenceColour(double d, double scale, uint8_t out[3]);

// The ways a picture is shown: by the curve, by the table, clipped.
enum class Rendering { Ideal, Table, Clip };
const char* renderingName(Rendering rendering);
// "table" to Rendering::Table; empty for a name that is not one.
std::optional<Rendering> parseRendering(const std::string& name);
// The names, "ideal, table, clip".
std::string renderingNames();

// The light of one pixel on the panel, in linear BT.2020 relative to the
// panel peak (not clipped), for one PqPicture's codes and one ToneSetup:
// tonePixel's values, with the input, the two gains with a code as maxRGB and
// the clip's output taken from tables over the 65536 codes (the same values,
// computed once per code).
class ToneCodeValues {
public:
    // `setup` null: a frame without a record, for which only the clip is
    // known (the panel peak is then `panelPeak`).
    ToneCodeValues(const ToneSetup* setup, double panelPeak, const ColourTables& tables, unsigned jobs);

    PanelPixel pixel(const uint16_t code[3]) const {
        const CodeValues& gains = mValues[std::max({code[0], code[1], code[2]})];
        PanelPixel p;
        for (size_t c = 0; c < 3; ++c) {
            const CodeValues& v = mValues[code[c]];
            p.ideal[c] = v.input * gains.idealGain;
            p.table[c] = v.input * gains.tableGain;
            p.clip[c] = v.clip;
        }
        return p;
    }
    // One rendering's values of pixel(): what a video frame needs.
    std::array<double, 3> light(Rendering rendering, const uint16_t code[3]) const {
        std::array<double, 3> out;
        if (rendering == Rendering::Clip) {
            for (size_t c = 0; c < 3; ++c) out[c] = mValues[code[c]].clip;
            return out;
        }
        const CodeValues& gains = mValues[std::max({code[0], code[1], code[2]})];
        const double gain = rendering == Rendering::Ideal ? gains.idealGain : gains.tableGain;
        for (size_t c = 0; c < 3; ++c) out[c] = mValues[code[c]].input * gain;
        return out;
    }
    bool hasCurve() const { return mHasCurve; }

private:
    // Side by side, so that a pixel touches four cache lines, not eight.
    struct CodeValues {
        double input, idealGain, tableGain, clip;
    };
    std::vector<CodeValues> mValues;  // 65536 entries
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
    void encode(const std::array<double, 3>& bt2020, uint16_t out[3]) const;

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
    Rgb8Picture ideal, table, clip, difference;
    double largestDifference = 0.0;  // normalised output, over all pixels
};

// Renders a picture on `jobs` threads: tonePixel for every pixel, with the
// nits of each 16-bit code from `tables`, through tables over the 65536 codes
// of maxRGB (the same values, computed once per code).
Renderings renderPicture(const PqPicture& picture, const ToneSetup& setup, const ColourTables& tables,
                         const OutputEncoder& encoder, unsigned jobs);

}  // namespace tonemill::tool
