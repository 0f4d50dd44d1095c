#pragma once

#include <array>
#include <vector>

#include "tools/common/Bt2390.h"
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
};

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
    void encode(const std::array<double, 3>& bt2020, uint8_t out[3]) const;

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
