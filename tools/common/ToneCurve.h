#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::tool {

// A knee-point-and-Bezier tone curve in double precision, for drawing and
// comparing: normalised input and output (0..1), knee point, and the inner
// anchors P1..P(N-1) of a Bezier curve of order N = anchors + 1.
struct ToneCurve {
    double kneeX = 0.0;
    double kneeY = 0.0;
    std::vector<double> anchors;
};

// The curve a record holds: knee point / 4095, anchors / 1023.
ToneCurve toneCurveOf(const _OrvaneHdrDynamicInfo& record);

// Normalised output at normalised input x (0..1): the straight line through
// the origin and the knee point below the knee, the Bezier curve above it.
double evaluate(const ToneCurve& curve, double x);

// One point of the 33-point tone-mapping table: normalised input and the
// output/input ratio (gain).
struct TablePoint {
    double x;
    double gain;
};

// The table as points: tm_x in units of 2^-27 of the input, tm_y as the ratio
// with 1048575 = 1 read as signed 32-bit; the last entry holds the last step
// (x[32] = R - x[31], y[32] = y(R) - y[31] modulo 2^32) and becomes the point
// at R again.
std::vector<TablePoint> decodeToneTable(const uint32_t* tmX, const uint32_t* tmY, unsigned count = 33);

// The output the table gives at input x: x times the gain interpolated
// linearly between the neighbouring points.
double tableOutput(const std::vector<TablePoint>& table, double x);
double tableGain(const std::vector<TablePoint>& table, double x);

// The largest distance between the table and the curve over the table's
// input range, and where it is. Each segment between two points is sampled
// 33 times; around every sampled local maximum that reaches 98 % of the
// largest sample, a golden-section search narrows the bracket between its
// neighbouring samples to 1e-7 of the segment, so the figure is the
// maximum itself, not the nearest sample's (which reads up to 0.24 % low).
struct Deviation {
    double largest = 0.0;
    double atInput = 0.0;
};
// In normalised output: |table output − curve output|.
Deviation tableDeviation(const ToneCurve& curve, const std::vector<TablePoint>& table);

// A distance of the two normalised outputs (the curve's, the table's), and
// optionally a cheaper estimate of it for the samples (close enough to pick
// the places to search; the search and the figure use `exact`).
struct DeviationMeasure {
    std::function<double(double curveOutput, double tableOutput)> exact;
    std::function<double(double curveOutput, double tableOutput)> estimate;  // empty: `exact`
};
// Several measures over the same samples of the curve and the table (the
// curve evaluated once per sample for all of them), one Deviation each.
std::vector<Deviation> tableDeviations(const ToneCurve& curve, const std::vector<TablePoint>& table,
                                       const std::vector<DeviationMeasure>& measures);

}  // namespace tonemill::tool
