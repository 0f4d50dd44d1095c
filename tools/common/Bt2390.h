#pragma once

namespace tonemill::tool {

// The EETF of ITU-R BT.2390 in the form of ITU-R BT.2408 Annex 5: what a
// display applies to HDR10 (PQ with static metadata only) to fit a
// mastering range onto its own. Luminance in cd/m² in and out; in between
// everything is in PQ, normalised so that 0 is the source black and 1 the
// source white:
// - minLum, maxLum: the display's minimum and peak in that scale;
// - the knee start KS = 1.5 · maxLum − 0.5: below it the signal passes
//   unchanged, above it a Hermite spline rolls off from KS to maxLum at 1;
// - the black lift E3 = E2 + minLum · (1 − E2)^4.
// Input above the source white is taken as the white (the EETF ends there).

// The two ranges, in cd/m².
struct Bt2390Range {
    double sourceWhite = 1000.0;  // LW: the layer's static peak
    double sourceBlack = 0.0;     // LB
    double displayPeak = 1000.0;  // Lmax
    double displayMin = 0.0;      // Lmin
};

// The EETF made for a pair of ranges: the values it works with, in PQ.
struct Bt2390Eetf {
    double blackPq = 0.0;  // PQ of LB
    double whitePq = 0.0;  // PQ of LW
    double minLum = 0.0;   // normalised
    double maxLum = 1.0;
    double kneeStart = 1.0;  // KS, normalised; at or above 1 the EETF only lifts black
};

Bt2390Eetf makeBt2390Eetf(const Bt2390Range& range);

// The display's luminance for a source luminance, both in cd/m².
double applyBt2390(const Bt2390Eetf& eetf, double nits);

// The source luminance where the roll-off starts (KS in cd/m²).
double bt2390KneeStartNits(const Bt2390Eetf& eetf);

}  // namespace tonemill::tool
