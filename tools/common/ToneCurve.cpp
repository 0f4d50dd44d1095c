#include "tools/common/ToneCurve.h"

#include <algorithm>
#include <cmath>

namespace tonemill::tool {

ToneCurve toneCurveOf(const _OrvaneHdrDynamicInfo& record) {
    ToneCurve curve;
    curve.kneeX = record.knee_point_x / 4095.0;
    curve.kneeY = record.knee_point_y / 4095.0;
    const unsigned count = std::min<unsigned>(record.num_bezier_curve_anchors, 15);
    for (unsigned i = 0; i < count; ++i) curve.anchors.push_back(record.bezier_curve_anchors[i] / 1023.0);
    return curve;
}

double evaluate(const ToneCurve& curve, double x) {
    if (x <= 0.0) return 0.0;
    if (x < curve.kneeX) return curve.kneeY / curve.kneeX * x;
    if (curve.kneeX >= 1.0) return curve.kneeY;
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
        binomial = binomial * (order - k + 1) / k;
        sum += binomial * tPower[k] * uPower[order - k] * curve.anchors[k - 1];
    }
    return curve.kneeY + (1.0 - curve.kneeY) * sum;
}

std::vector<TablePoint> decodeToneTable(const uint32_t* tmX, const uint32_t* tmY, unsigned count) {
    std::vector<TablePoint> points;
    if (count < 2) return points;
    constexpr double kRange = 134217728.0;  // 2^27
    constexpr double kUnity = 1048575.0;
    for (unsigned i = 0; i + 1 < count; ++i)
        points.push_back({tmX[i] / kRange, static_cast<int32_t>(tmY[i]) / kUnity});
    const uint32_t lastX = tmX[count - 2] + tmX[count - 1];
    const int32_t lastY = static_cast<int32_t>(tmY[count - 2] + tmY[count - 1]);
    points.push_back({lastX / kRange, lastY / kUnity});
    return points;
}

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

Deviation tableDeviation(const ToneCurve& curve, const std::vector<TablePoint>& table) {
    Deviation worst;
    constexpr int kSamplesPerSegment = 32;
    for (size_t i = 1; i < table.size(); ++i) {
        const TablePoint& a = table[i - 1];
        const TablePoint& b = table[i];
        if (!(b.x > a.x)) continue;
        for (int s = 0; s <= kSamplesPerSegment; ++s) {
            const double f = double(s) / kSamplesPerSegment;
            const double x = a.x + (b.x - a.x) * f;
            const double gain = a.gain + (b.gain - a.gain) * f;
            const double d = std::fabs(x * gain - evaluate(curve, x));
            if (d > worst.largest) worst = {d, x};
        }
    }
    return worst;
}

}  // namespace tonemill::tool
