// `compare`'s work on two 100,000-frame inputs once they are read: the
// records numbered (a key per distinct payload), the 49 shifts of the
// default --max-offset tried, and the fields of every listed frame named.
//
// A is JSON-like (one payload per frame, the JSON layout's fields), B a
// film's (the full syntax) carrying the same records three frames late, 100
// of them edited; in the worst case every record of B differs from A's.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "tools/analysis/RecordAlignment.h"
#include "tools/input/MetadataComparison.h"
#include "tools/input/MetadataInput.h"

using namespace tonemill::tool;

namespace {

constexpr size_t kFrames = 100000;
constexpr int kMaxOffset = 24;

Hdr10PlusMetadata record(uint32_t n, bool fullSyntax) {
    Hdr10PlusMetadata m;
    m.fullSyntax = fullSyntax;
    m.targeted_system_display_maximum_luminance = 400 + n % 7 * 100;
    WindowMetadata& w = m.windows[0];
    for (int c = 0; c < 3; ++c) w.maxscl[c] = 1000 + (n * 7 + uint32_t(c) * 13) % 90000;
    w.average_maxrgb = 100 + n % 5000;
    w.num_distribution_maxrgb_percentiles = 9;
    const uint8_t percentages[9] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    for (int i = 0; i < 9; ++i) {
        w.distribution_maxrgb_percentages[i] = percentages[i];
        w.distribution_maxrgb_percentiles[i] = n % 1000 + uint32_t(i) * 100;
    }
    w.tone_mapping_flag = n % 2;
    if (w.tone_mapping_flag) {
        w.knee_point_x = uint16_t(n % 4096);
        w.knee_point_y = uint16_t((n / 3) % 4096);
        w.num_bezier_curve_anchors = 9;
        for (int i = 0; i < 9; ++i) w.bezier_curve_anchors[i] = uint16_t(100 * (i + 1));
    }
    return m;
}

// A: record n in frame n. B: two records of its own, then A's records three
// frames late, every 1000th edited; or, `allDiffer`, records A never has.
MetadataInput makeInput(bool isB, bool allDiffer) {
    MetadataInput input;
    input.format = isB ? InputFormat::Hevc : InputFormat::Json;
    input.path = isB ? "b.hevc" : "a.json";
    for (size_t f = 0; f < kFrames; ++f) {
        uint32_t n = uint32_t(f);
        if (isB) n = allDiffer ? uint32_t(f) + 10 * kFrames : f < 3 ? uint32_t(5 * kFrames + f) : uint32_t(f - 3);
        Hdr10PlusMetadata m = record(n, isB);
        if (isB && !allDiffer && f % 1000 == 999) m.windows[0].average_maxrgb += 1;
        input.payloads.push_back(std::move(m), "frame " + std::to_string(f));
        input.frames.push_back(int32_t(f));
    }
    return input;
}

const MetadataInput& inputA() {
    static const MetadataInput a = makeInput(false, false);
    return a;
}
const MetadataInput& inputB(bool allDiffer) {
    static const MetadataInput late = makeInput(true, false);
    static const MetadataInput other = makeInput(true, true);
    return allDiffer ? other : late;
}

void BM_Compare_NumberRecords(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(numberRecords(inputA(), inputB(false)));
}
BENCHMARK(BM_Compare_NumberRecords)->Unit(benchmark::kMillisecond);

void BM_Compare_Align49Offsets(benchmark::State& state) {
    const NumberedRecords numbered = numberRecords(inputA(), inputB(false));
    for (auto _ : state) benchmark::DoNotOptimize(alignRecords(numbered.a, numbered.b, kMaxOffset));
}
BENCHMARK(BM_Compare_Align49Offsets)->Unit(benchmark::kMillisecond);

// Everything `compare` does between reading and printing; state.range(0) 1:
// every frame of B differs, so every frame's fields are named.
void BM_Compare_Whole(benchmark::State& state) {
    size_t listed = 0;
    for (auto _ : state) {
        const NumberedRecords numbered = numberRecords(inputA(), inputB(state.range(0) == 1));
        const RecordAlignment alignment = alignRecords(numbered.a, numbered.b, kMaxOffset);
        RecordDifferences fields(numbered);
        size_t named = 0;
        for (const FrameDifference& d : alignment.differences)
            named += fields.of(numbered.a.records[d.a], numbered.b.records[d.b]).size();
        benchmark::DoNotOptimize(named);
        listed = alignment.differences.size();
    }
    state.counters["listed_frames"] = double(listed);
}
BENCHMARK(BM_Compare_Whole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
