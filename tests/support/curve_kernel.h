#pragma once

// The bare arithmetic of a tone table: a knee-point-and-Bezier curve evaluated
// as an output/input ratio, written straight from the curve's definition with
// nothing around it (no virtual call, no record, no reduction, no trace). The
// benchmarks measure the library against it, and the curve tests check the
// library's evaluations against it.

#include <cstdint>
#include <vector>

#include "base/numeric.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::test {

// A curve with its knee point (single) and anchors (double) derived once.
struct KernelCurve {
    float kx;
    float ky;
    int order;              // N = anchors + 1
    float weights[14];      // C(N, j + 1) weighting anchor j
    double anchors[14];
};

inline KernelCurve kernelCurve(const _OrvaneHdrDynamicInfo& record) {
    KernelCurve c{};
    c.kx = static_cast<float>(record.knee_point_x / 4095.0);
    c.ky = static_cast<float>(record.knee_point_y / 4095.0);
    const int anchors = record.num_bezier_curve_anchors > 14 ? 14 : record.num_bezier_curve_anchors;
    c.order = anchors + 1;
    for (int j = 0; j < anchors; ++j) {
        c.anchors[j] = record.bezier_curve_anchors[j] / 1023.0;
        double binomial = 1;  // C(N, j + 1)
        for (int k = 0; k <= j; ++k) binomial = binomial * (c.order - k) / (k + 1);
        c.weights[j] = static_cast<float>(binomial);
    }
    return c;
}

// The curve at x of 0..range, 1048575 standing for a ratio of 1.
inline int32_t kernelRatio(const KernelCurve& c, int32_t x, int32_t range) {
    const double xn = static_cast<double>(x) / range;
    float yn;
    if (xn < c.kx) {
        const float slope = c.kx > 0 ? c.ky / c.kx : 0.0f;
        double v = slope * static_cast<double>(x) / range;
        if (v > 1.0) v = 1.0;
        if (v < 0.0) v = 0.0;
        yn = static_cast<float>(v);
    } else {
        // With the knee at full scale the one input here is the range itself,
        // the knee point: t = 0 rather than 0 / 0.
        const float span = 1.0f - c.kx;
        const float t = span != 0.0f ? static_cast<float>((xn - c.kx) / static_cast<double>(span)) : 0.0f;
        const float u = 1.0f - t;
        const int inner = c.order - 1;
        float powX[14], powDX[14];
        float p = 1.0f, q = 1.0f;
        for (int k = 0; k < inner; ++k) {
            p = p * t;
            q = u * q;
            powX[k] = p;
            powDX[k] = q;
        }
        float sum = 0.0f;
        for (int j = 0; j < inner; ++j) {
            const float w = (c.weights[j] * powX[j]) * powDX[inner - 1 - j];
            sum = static_cast<float>(c.anchors[j] * w + sum);
        }
        const float bezier = sum + (inner > 0 ? powX[inner - 1] : 1.0f) * t;
        yn = (1.0f - c.ky) * bezier + c.ky;
    }
    const float ratio = ((yn * static_cast<float>(range)) * 1048575.0f) /
                        static_cast<float>(x == 0 ? 1 : x);
    return toInt32(ratio);
}

// A curve and inputs to check an evaluation of it at.
struct KernelCheck {
    _OrvaneHdrDynamicInfo record;
    std::vector<int32_t> inputs;  // 0..range
};

// Curves of every order 1 to 15 (and records announcing 15 and 65535 anchors,
// read as 14), each with anchors all 512, all 0, all 1023, rising and
// scattered, and with knee points at the origin, inside the range, at full
// scale and past it; inputs at both ends, around the knee, and scattered. The
// same list on every platform.
std::vector<KernelCheck> kernelChecks(int32_t range);

}  // namespace tonemill::test
