/*
 * Compares a knee-and-Bezier tone curve with a table of gains. toneCurveOf() and decodeToneTable()
 * bring both to normalised doubles, and evaluate() and tableOutput() each give the output for one
 * input. tableDeviations() samples both over the table's segments once, shares those samples among
 * its measures, and refines the promising peaks by search; tableDeviation() is the case of one
 * measure. No state is kept between calls.
 */
#include "tools/common/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace tonemill::tool {

ToneCurve toneCurveOf(const _OrvaneHdrDynamicInfo& record) {
    ToneCurve curve;
    curve.kneeX = record.knee_point_x / 4095.0;
    curve.kneeY = record.knee_point_y / 4095.0;
    // A count above 15 is cut, so the order stays at 16 or below, which the power arrays in
    // evaluate() are sized for.
    const unsigned count = std::min<unsigned>(record.num_bezier_curve_anchors, 15);
    for (unsigned i = 0; i < count; ++i) curve.anchors.push_back(record.bezier_curve_anchors[i] / 1023.0);
    return curve;
}

double evaluate(const ToneCurve& curve, double x) {
    if (x <= 0.0) return 0.0;
    // x is above 0 and below kneeX here, so kneeX cannot be 0 and the division is defined.
    if (x < curve.kneeX) return curve.kneeY / curve.kneeX * x;
    // A knee at the right edge leaves no room for the Bezier part, and the next line would divide
    // by zero.
    if (curve.kneeX >= 1.0) return curve.kneeY;
    // With the knee at (0.25, 0.5), x = 0.625 gives t = 0.375 / 0.75 = 0.5. Without anchors the
    // order is 1 and the sum is t itself, so the result is 0.5 + 0.5 * 0.5 = 0.75. Inputs above 1
    // stay at t = 1.
    const double t = std::min(1.0, (x - curve.kneeX) / (1.0 - curve.kneeX));
    const unsigned order = static_cast<unsigned>(std::min<size_t>(curve.anchors.size(), 15)) + 1;
    double tPower[17], uPower[17];
    tPower[0] = uPower[0] = 1.0;
    for (unsigned k = 1; k <= order; ++k) {
        tPower[k] = tPower[k - 1] * t;
        uPower[k] = uPower[k - 1] * (1.0 - t);
    }
    // Bernstein form with P0 = 0 and PN = 1.
    double sum = tPower[order];
    double binomial = 1.0;
    for (unsigned k = 1; k < order; ++k) {
        // Steps from one binomial coefficient to the next without factorials: for order 4 the
        // values run 4, 6, 4.
        binomial = binomial * (order - k + 1) / k;
        sum += binomial * tPower[k] * uPower[order - k] * curve.anchors[k - 1];
    }
    return curve.kneeY + (1.0 - curve.kneeY) * sum;
}

std::vector<TablePoint> decodeToneTable(const uint32_t* tmX, const uint32_t* tmY, unsigned count) {
    std::vector<TablePoint> points;
    // The last point is built from entries count - 2 and count - 1, so at least two are needed.
    if (count < 2) return points;
    constexpr double kRange = 134217728.0;  // 2^27
    constexpr double kUnity = 1048575.0;
    for (unsigned i = 0; i + 1 < count; ++i)
        points.push_back({tmX[i] / kRange, static_cast<int32_t>(tmY[i]) / kUnity});
    const uint32_t lastX = tmX[count - 2] + tmX[count - 1];
    // Adding as unsigned undoes the stored difference modulo 2^32 before the sign is read. For
    // gains of 1000000 and then 900000 the last entry holds 4294867296, and the sum wraps back to
    // 900000.
    const int32_t lastY = static_cast<int32_t>(tmY[count - 2] + tmY[count - 1]);
    points.push_back({lastX / kRange, lastY / kUnity});
    return points;
}

// Outside the table the gain is held at the nearer end point; an empty table gives 0.
double tableGain(const std::vector<TablePoint>& table, double x) {
    if (table.empty()) return 0.0;
    if (x <= table.front().x) return table.front().gain;
    for (size_t i = 1; i < table.size(); ++i) {
        if (x <= table[i].x) {
            const TablePoint& a = table[i - 1];
            const TablePoint& b = table[i];
            if (b.x <= a.x) return b.gain;
            return a.gain + (b.gain - a.gain) * (x - a.x) / (b.x - a.x);
        }
    }
    return table.back().gain;
}

double tableOutput(const std::vector<TablePoint>& table, double x) { return x * tableGain(table, x); }

std::vector<Deviation> tableDeviations(const ToneCurve& curve, const std::vector<TablePoint>& table,
                                       const std::vector<DeviationMeasure>& measures) {
    constexpr int kSamplesPerSegment = 32;
    constexpr double kKeep = 0.98;         // sampled maxima refined: at least this share of the largest sample
    constexpr double kResolution = 1e-7;   // of a segment, where the search stops
    // The input and the two outputs at fraction f of segment i (the table's
    // gain linear in f).
    struct Outputs {
        double x, curve, table;
    };
    auto outputsAt = [&](size_t i, double f) {
        const TablePoint& a = table[i - 1];
        const TablePoint& b = table[i];
        const double x = a.x + (b.x - a.x) * f;
        const double gain = a.gain + (b.gain - a.gain) * f;
        return Outputs{x, evaluate(curve, x), x * gain};
    };
    std::vector<size_t> segments;
    std::vector<Outputs> samples;  // kSamplesPerSegment + 1 per segment in `segments`
    for (size_t i = 1; i < table.size(); ++i) {
        if (!(table[i].x > table[i - 1].x)) continue;
        segments.push_back(i);
        for (int s = 0; s <= kSamplesPerSegment; ++s) samples.push_back(outputsAt(i, double(s) / kSamplesPerSegment));
    }
    const double invPhi = (std::sqrt(5.0) - 1.0) / 2.0;
    std::vector<Deviation> results;
    for (const DeviationMeasure& m : measures) {
        const auto& sampled = m.estimate ? m.estimate : m.exact;
        std::vector<double> values(samples.size());
        double largestSample = 0.0;
        for (size_t k = 0; k < samples.size(); ++k) {
            values[k] = sampled(samples[k].curve, samples[k].table);
            largestSample = std::max(largestSample, values[k]);
        }
        auto exactAt = [&](size_t i, double f) {
            const Outputs o = outputsAt(i, f);
            return Deviation{m.exact(o.curve, o.table), o.x};
        };
        Deviation worst;
        for (size_t n = 0; n < segments.size(); ++n) {
            const double* v = &values[n * (kSamplesPerSegment + 1)];
            for (int s = 0; s <= kSamplesPerSegment; ++s) {
                // Strict on the right only, so a plateau counts once, at its last sample. The
                // first and last samples have one neighbour to beat, since a maximum may lie right
                // on a table point.
                const bool peak = (s == 0 || v[s] >= v[s - 1]) && (s == kSamplesPerSegment || v[s] > v[s + 1]);
                if (!peak || !(v[s] >= kKeep * largestSample)) continue;
                // Golden-section search for the largest distance between the
                // neighbours of the sampled peak.
                double low = double(std::max(s - 1, 0)) / kSamplesPerSegment;
                double high = double(std::min(s + 1, kSamplesPerSegment)) / kSamplesPerSegment;
                double c = high - invPhi * (high - low), d = low + invPhi * (high - low);
                Deviation dc = exactAt(segments[n], c), dd = exactAt(segments[n], d);
                while (high - low > kResolution) {
                    // Each step keeps about 0.618 of the bracket and reuses one inner point, so it
                    // costs a single exact evaluation. From 2/32 of a segment down to 1e-7 that
                    // takes 28 steps.
                    if (dc.largest >= dd.largest) {
                        high = d;
                        d = c;
                        dd = dc;
                        c = high - invPhi * (high - low);
                        dc = exactAt(segments[n], c);
                    } else {
                        low = c;
                        c = d;
                        dc = dd;
                        d = low + invPhi * (high - low);
                        dd = exactAt(segments[n], d);
                    }
                }
                // The inner points approach a segment's end without reaching it, so the sampled
                // point itself is measured with exact as well.
                const Deviation sample = exactAt(segments[n], double(s) / kSamplesPerSegment);
                for (const Deviation& found : {sample, dc, dd})
                    if (found.largest > worst.largest) worst = found;
            }
        }
        results.push_back(worst);
    }
    return results;
}

Deviation tableDeviation(const ToneCurve& curve, const std::vector<TablePoint>& table) {
    return tableDeviations(curve, table,
                           {{[](double curveOutput, double tableOutput) { return std::fabs(tableOutput - curveOutput); },
                             {}}})
        .front();
}

}  // namespace tonemill::tool
