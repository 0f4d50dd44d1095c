#pragma once

#include <array>
#include <vector>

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
