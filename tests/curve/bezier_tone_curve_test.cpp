#include "curve/BezierToneCurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/units.h"
#include "curve/curveData.h"
#include "tests/curve/records.h"
#include "tests/support/curve_kernel.h"

namespace tonemill::test {
namespace {

constexpr int32_t kHalf = kToneCurveRange / 2;

struct KernelCase {
    const char* what;
    uint16_t kneeX, kneeY;
    std::vector<uint16_t> anchors;
    int32_t x;
    int32_t ratio;  // 1/1048575
};

// Worked from the curve's definition: at t = 0.5 the order-2 curve is
// B = 2 (0.5)(0.5) a + 0.25 and the order-3 one B = 3 (0.25)(0.5) (a + b) +
// 0.125, with a = b = 512/1023; the ratio is B / 0.5.
const KernelCase kKernelCases[] = {
    {"order 1 is the line", 0, 0, {}, kHalf, 1048575},
    {"order 2, anchor 512", 0, 0, {512}, kHalf, 1049087},
    {"order 2, anchor 0", 0, 0, {0}, kHalf, 524287},
    {"order 3, anchors 512 512", 0, 0, {512, 512}, kHalf, 1049343},
    {"order 3, anchors 0 0", 0, 0, {0, 0}, kHalf, 262143},
    {"order 4, anchors 0 0 0", 0, 0, {0, 0, 0}, kHalf, 131071},
    {"knee at full scale, end point", 4095, 2000, {100, 200}, kToneCurveRange, 512124},
};

TEST(CurveKernel, WorkedValues) {
    for (const KernelCase& c : kKernelCases) {
        const KernelCurve curve = kernelCurve(toneCurveRecord(c.kneeX, c.kneeY, c.anchors));
        EXPECT_EQ(kernelRatio(curve, c.x, kToneCurveRange), c.ratio) << c.what;
    }
}

// The library's curve source gives the kernel's value for curves of every
// order, at every input checked.
TEST(CurveKernel, LibraryEvaluatesAsTheKernelAtEveryOrder) {
    for (const KernelCheck& check : kernelChecks(kToneCurveRange)) {
        const KernelCurve kernel = kernelCurve(check.record);
        OETFCurveData source = toneCurve(check.record);
        for (int32_t x : check.inputs) {
            ASSERT_EQ(source.getY(x), kernelRatio(kernel, x, kToneCurveRange))
                << "order " << kernel.order << ", knee (" << check.record.knee_point_x << ", "
                << check.record.knee_point_y << "), first anchor " << check.record.bezier_curve_anchors[0]
                << ", x = " << x;
        }
    }
}

// Batches at both widths the library is compiled for (one lane, and vector
// lanes: whichever the library's callers use, the other is reached only
// here) give the kernel's value for every input, whatever the batch size
// (full and partial chunks, lanes on both sides of the knee).
using BatchEvaluation = void (*)(const BezierToneCurve&, const int32_t*, int32_t, int32_t*, int);
struct Width {
    const char* name;
    BatchEvaluation evaluate;
};
const Width kWidths[] = {
    {"one lane", &toneCurveRatios<1>},
    {"vector lanes", &toneCurveRatios<kCurveVectorWidth>},
};

TEST(BezierToneCurve, BatchesOfEveryWidthEvaluateAsTheKernelAtEveryOrder) {
    for (const KernelCheck& check : kernelChecks(kToneCurveRange)) {
        const KernelCurve kernel = kernelCurve(check.record);
        const BezierToneCurve curve = BezierToneCurve::from(check.record);
        const std::vector<int32_t>& inputs = check.inputs;
        const int count = static_cast<int>(inputs.size());
        for (const Width& width : kWidths) {
            for (int batch : {1, 3, 16, 17, count}) {
                std::vector<int32_t> values(inputs.size(), -1);
                for (int start = 0; start < count; start += batch)
                    width.evaluate(curve, &inputs[start], kToneCurveRange, &values[start],
                                   std::min(batch, count - start));
                for (int i = 0; i < count; ++i) {
                    ASSERT_EQ(values[i], kernelRatio(kernel, inputs[i], kToneCurveRange))
                        << width.name << ", batches of " << batch << ", order " << kernel.order << ", knee ("
                        << check.record.knee_point_x << ", " << check.record.knee_point_y << "), first anchor "
                        << check.record.bezier_curve_anchors[0] << ", x = " << inputs[i];
                }
            }
        }
    }
}

}  // namespace
}  // namespace tonemill::test
