#include "tests/support/curve_kernel.h"

#include <cstring>

namespace tonemill::test {

namespace {

// Anchor sets of 14 (a curve of order N takes the first N - 1).
constexpr uint16_t kAnchorSets[][14] = {
    {512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512, 512},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023, 1023},
    {70, 140, 210, 280, 350, 420, 490, 560, 630, 700, 770, 840, 910, 980},
    {1023, 0, 1023, 0, 512, 700, 100, 50, 900, 1000, 20, 300, 600, 800},
};

// Knee points (x, y in 1/4095): at the origin, inside the range, at full
// scale, and past it (every input below the knee).
constexpr uint16_t kKnees[][2] = {{0, 0}, {400, 800}, {1000, 1500}, {0, 3000}, {4095, 2000}, {65535, 100}};

_OrvaneHdrDynamicInfo curveRecord(const uint16_t knee[2], const uint16_t anchors[14], uint16_t anchorCount) {
    _OrvaneHdrDynamicInfo record;
    std::memset(&record, 0, sizeof record);
    record.knee_point_x = knee[0];
    record.knee_point_y = knee[1];
    record.num_bezier_curve_anchors = anchorCount;
    for (int j = 0; j < 14; ++j) record.bezier_curve_anchors[j] = anchors[j];
    record.bezier_curve_anchors[14] = 1000;  // a fifteenth slot no curve reaches
    return record;
}

}  // namespace

std::vector<KernelCheck> kernelChecks(int32_t range) {
    // Anchor counts 0 to 14 are orders 1 to 15; 15 and 65535 are read as 14.
    std::vector<uint16_t> anchorCounts;
    for (uint16_t count = 0; count <= 15; ++count) anchorCounts.push_back(count);
    anchorCounts.push_back(65535);

    uint32_t state = 2718281;  // a fixed linear congruential sequence
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    std::vector<KernelCheck> checks;
    for (uint16_t count : anchorCounts) {
        for (const auto& anchors : kAnchorSets) {
            for (const auto& knee : kKnees) {
                KernelCheck check{curveRecord(knee, anchors, count), {}};
                const int64_t kneeInput = int64_t{range} * knee[0] / 4095;
                check.inputs = {0, 1, 2, 3, range / 4, range / 2, 3 * (range / 4), range - 1, range};
                for (int64_t near = kneeInput - 2; near <= kneeInput + 2; ++near)
                    if (near >= 0 && near <= range) check.inputs.push_back(static_cast<int32_t>(near));
                for (int i = 0; i < 24; ++i)
                    check.inputs.push_back(static_cast<int32_t>(next() % (static_cast<uint32_t>(range) + 1u)));
                checks.push_back(check);
            }
        }
    }
    return checks;
}

}  // namespace tonemill::test
