// What the library costs a display stack per frame, and its parts.
//
//   tonemill_bench [--traces=null|pipe] [Google Benchmark flags]
//   tonemill_bench --ratios[=ROUNDS]
//
// The library's trace lines go to /dev/null (default) or into a pipe that
// another process (cat) reads; the benchmark's own report goes to the
// original standard output. --ratios measures the frame against the bare
// curve kernel instead, side by side in rounds (default 5), and prints the
// ratios. See bench/README.md for the figures.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/curve_kernel.h"
#include "curve/BezierToneCurve.h"
#include "curve/DynamicToneTable.h"
#include "curve/curveData.h"
#include "hdr10plus/RecordAdaptation.h"
#include "tests/support/sample_frames.h"
#include "tests/support/synthetic_preset.h"
#include "tonemill/Hdr10Lut.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/meta2lut.h"
#include "tonemill/meta2meta.h"

namespace {

constexpr unsigned kPanelPeak = 500;  // nits
constexpr int kTarget = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                        HAL_DATASPACE_RANGE_FULL;
constexpr int32_t kToneCurveRange = 134217728;
constexpr unsigned kTonePoints = 33;

// Where the library's trace lines go: file descriptor 1 is pointed at one of
// these (the benchmark's own report keeps a copy of the original).
enum class Sink { Null, Pipe };
int gSinkFd[2] = {-1, -1};
Sink gDefaultSink = Sink::Null;

void useSink(Sink sink) {
    fflush(stdout);
    dup2(gSinkFd[static_cast<int>(sink)], 1);
}

// Points stdout at a sink for the life of one benchmark, then back at the default.
struct SinkScope {
    explicit SinkScope(Sink sink) { useSink(sink); }
    ~SinkScope() { useSink(gDefaultSink); }
};

// Four frames' worth of HDR10+ records: two with statistics only (the basis
// curve is computed) and two graded for a 1000-nit display (re-targeted).
std::vector<_OrvaneHdrDynamicInfo> gRecords = tonemill::test::sampleRecords(4);

using tonemill::test::LayerKind;
constexpr LayerKind kHdr10Plus = LayerKind::Hdr10Plus;
constexpr LayerKind kPreset = LayerKind::Preset;
constexpr LayerKind kBypass = LayerKind::Bypass;

void declare(IDPUHdr10CommandWriter& writer, const std::vector<LayerKind>& layers) {
    tonemill::test::declareLayers(writer, layers, gRecords);
}

std::unique_ptr<IDPUHdr10CommandWriter> makeWriter() {
    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    writer->setTargetInfo(kTarget, nullptr);
    writer->setTargetDisplayLuminance(0, kPanelPeak);
    return writer;
}

// getParams() alone: the layers are declared before the clock starts.
void getParamsOnly(benchmark::State& state, const std::vector<LayerKind>& layers) {
    auto writer = makeWriter();
    for (auto _ : state) {
        declare(*writer, layers);
        const auto start = std::chrono::steady_clock::now();
        hdrCoef* block = writer->getParams();
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(block);
        if (block == nullptr) state.SkipWithError("getParams() failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}

// A whole frame as the host makes it: the setters, then getParams().
void wholeFrame(benchmark::State& state, const std::vector<LayerKind>& layers) {
    auto writer = makeWriter();
    for (auto _ : state) {
        declare(*writer, layers);
        hdrCoef* block = writer->getParams();
        benchmark::DoNotOptimize(block);
        if (block == nullptr) state.SkipWithError("getParams() failed");
    }
}

const std::vector<LayerKind> kOneHdr10Plus = {kHdr10Plus};
const std::vector<LayerKind> kFourHdr10Plus = {kHdr10Plus, kHdr10Plus, kHdr10Plus, kHdr10Plus};
const std::vector<LayerKind> kFourPreset = {kPreset, kPreset, kPreset, kPreset};
const std::vector<LayerKind> kMixed = {kHdr10Plus, kPreset, kBypass, kHdr10Plus};

void BM_GetParams_1xHdr10Plus(benchmark::State& s) { getParamsOnly(s, kOneHdr10Plus); }
void BM_GetParams_4xHdr10Plus(benchmark::State& s) { getParamsOnly(s, kFourHdr10Plus); }
void BM_GetParams_4xPreset(benchmark::State& s) { getParamsOnly(s, kFourPreset); }
void BM_GetParams_Mixed(benchmark::State& s) { getParamsOnly(s, kMixed); }
void BM_Frame_4xHdr10Plus(benchmark::State& s) { wholeFrame(s, kFourHdr10Plus); }
// The goal's figures: the 4-layer frame with its traces to /dev/null and to
// a pipe, whatever --traces says.
void BM_GetParams_4xHdr10Plus_ToNull(benchmark::State& s) {
    SinkScope scope(Sink::Null);
    getParamsOnly(s, kFourHdr10Plus);
}
void BM_GetParams_4xHdr10Plus_ToPipe(benchmark::State& s) {
    SinkScope scope(Sink::Pipe);
    getParamsOnly(s, kFourHdr10Plus);
}
BENCHMARK(BM_GetParams_4xHdr10Plus_ToNull)->UseManualTime();
BENCHMARK(BM_GetParams_4xHdr10Plus_ToPipe)->UseManualTime();
BENCHMARK(BM_GetParams_1xHdr10Plus)->UseManualTime();
BENCHMARK(BM_GetParams_4xHdr10Plus)->UseManualTime();
BENCHMARK(BM_GetParams_4xPreset)->UseManualTime();
BENCHMARK(BM_GetParams_Mixed)->UseManualTime();
BENCHMARK(BM_Frame_4xHdr10Plus);

// The numeric work of one HDR10+ layer without any trace line: the record's
// statistics, the basis or guided curve for the panel, its write-back into the
// record's scales, and the 33-point reduction of the adapted curve. The same
// steps as meta2lut_dtm; main() checks that the tables agree.
void computeLayer(const _OrvaneHdrDynamicInfo& source, unsigned panelPeak, unsigned* x, unsigned* y) {
    _OrvaneHdrDynamicInfo meta = source;
    tonemill::adaptToneCurve(panelPeak, meta);
    tonemill::adaptedToneTable(meta, x, y, kTonePoints);
}

void BM_Compute_4xHdr10Plus(benchmark::State& state) {
    unsigned x[kTonePoints], y[kTonePoints];
    for (auto _ : state) {
        for (int layer = 0; layer < 4; ++layer) {
            computeLayer(gRecords[layer], kPanelPeak, x, y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    }
}
BENCHMARK(BM_Compute_4xHdr10Plus);

// The parts of one meta2lut_dtm call, one layer at a time: the adaptation
// alone, the adaptation with its trace lines, and the reduction of an adapted
// curve (65 evaluations and the extractor).
void BM_Part_Adaptation(benchmark::State& state) {
    int layer = 0;
    for (auto _ : state) {
        _OrvaneHdrDynamicInfo meta = gRecords[layer];
        tonemill::adaptToneCurve(kPanelPeak, meta);
        benchmark::DoNotOptimize(meta);
        layer = (layer + 1) % 4;
    }
}
BENCHMARK(BM_Part_Adaptation);

void BM_Part_AdaptationTraced(benchmark::State& state) {
    int layer = 0;
    tonemill::TraceBuffer trace;
    for (auto _ : state) {
        _OrvaneHdrDynamicInfo meta = gRecords[layer];
        tonemill::adaptRecord(kPanelPeak, meta, trace);
        benchmark::DoNotOptimize(meta);
        layer = (layer + 1) % 4;
    }
}
BENCHMARK(BM_Part_AdaptationTraced);

void BM_Part_Reduction(benchmark::State& state) {
    _OrvaneHdrDynamicInfo adapted[4];
    for (int layer = 0; layer < 4; ++layer) {
        adapted[layer] = gRecords[layer];
        tonemill::adaptToneCurve(kPanelPeak, adapted[layer]);
    }
    unsigned x[kTonePoints], y[kTonePoints];
    int layer = 0;
    for (auto _ : state) {
        tonemill::adaptedToneTable(adapted[layer], x, y, kTonePoints);
        benchmark::DoNotOptimize(x);
        layer = (layer + 1) % 4;
    }
}
BENCHMARK(BM_Part_Reduction);

void BM_Meta2LutDtm(benchmark::State& state) {
    unsigned x[kTonePoints], y[kTonePoints];
    int layer = 0;
    for (auto _ : state) {
        meta2lut_dtm(kPanelPeak, 4000, &gRecords[layer], x, y, kTonePoints);
        benchmark::DoNotOptimize(x);
        layer = (layer + 1) % 4;
    }
}
BENCHMARK(BM_Meta2LutDtm);

// The reference: the arithmetic a 4-layer frame cannot do without. The four
// curves of the frame, adapted to the panel, each evaluated at 65 inputs
// spread over the range (a reduction to 33 points evaluates 65), with the
// plain kernel of tests/support/curve_kernel.h.
constexpr int kEvaluationsPerCurve = 65;

struct KernelWork {
    tonemill::test::KernelCurve curves[4];
    int32_t inputs[kEvaluationsPerCurve];
};

KernelWork makeKernelWork() {
    KernelWork work{};
    for (int layer = 0; layer < 4; ++layer) {
        _OrvaneHdrDynamicInfo record = gRecords[layer];
        tonemill::adaptToneCurve(kPanelPeak, record);
        work.curves[layer] = tonemill::test::kernelCurve(record);
    }
    for (int i = 0; i < kEvaluationsPerCurve; ++i)
        work.inputs[i] = static_cast<int32_t>(int64_t{kToneCurveRange} * i / (kEvaluationsPerCurve - 1));
    return work;
}

void BM_Kernel_4Curves(benchmark::State& state) {
    const KernelWork work = makeKernelWork();
    for (auto _ : state) {
        for (const auto& curve : work.curves) {
            for (int32_t x : work.inputs)
                benchmark::DoNotOptimize(tonemill::test::kernelRatio(curve, x, kToneCurveRange));
        }
    }
}
BENCHMARK(BM_Kernel_4Curves);

void BM_Meta2LutDtm_ToNull(benchmark::State& s) {
    SinkScope scope(Sink::Null);
    BM_Meta2LutDtm(s);
}
BENCHMARK(BM_Meta2LutDtm_ToNull);

// The kernel computes what the library computes: the same value at every
// input of the frame's curves, and of curves of every order 1 to 15.
bool kernelMatchesTheLibrary() {
    const KernelWork work = makeKernelWork();
    for (int layer = 0; layer < 4; ++layer) {
        _OrvaneHdrDynamicInfo record = gRecords[layer];
        tonemill::adaptToneCurve(kPanelPeak, record);
        tonemill::PreparedOETFCurveData curve(record, kToneCurveRange);
        if (work.curves[layer].order != 10) return false;  // the reference is order 10
        for (int32_t x : work.inputs)
            if (tonemill::test::kernelRatio(work.curves[layer], x, kToneCurveRange) != curve.getY(x))
                return false;
    }
    for (const tonemill::test::KernelCheck& check : tonemill::test::kernelChecks(kToneCurveRange)) {
        const tonemill::test::KernelCurve kernel = tonemill::test::kernelCurve(check.record);
        tonemill::PreparedOETFCurveData curve(check.record, kToneCurveRange);
        for (int32_t x : check.inputs)
            if (tonemill::test::kernelRatio(kernel, x, kToneCurveRange) != curve.getY(x)) return false;
    }
    return true;
}

// Collects each benchmark's real time per iteration, in nanoseconds.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            times[run.benchmark_name()] = run.GetAdjustedRealTime() * scale(run.time_unit);
        }
    }
    std::map<std::string, double> times;

private:
    static double scale(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kMillisecond: return 1e6;
            default: return 1e9;
        }
    }
};

std::string showRange(std::vector<double> values, int digits, const char* unit) {
    std::sort(values.begin(), values.end());
    char text[96];
    snprintf(text, sizeof text, "%.*f%s (%.*f to %.*f)", digits, values[values.size() / 2], unit,
             digits, values.front(), digits, values.back());
    return text;
}

// Rounds of the kernel, the frame to /dev/null, the frame to a pipe and
// meta2lut_dtm, one after the other, so that all four see the machine in
// the same state; each ratio is taken within its round.
int runRatios(int rounds, std::ostream& report) {
    const char* names[] = {"BM_Kernel_4Curves", "BM_GetParams_4xHdr10Plus_ToNull/manual_time",
                           "BM_GetParams_4xHdr10Plus_ToPipe/manual_time", "BM_Meta2LutDtm_ToNull"};
    std::vector<double> times[4], nullRatio, pipeRatio, dtmRatio;
    for (int round = 0; round < rounds; ++round) {
        CollectingReporter collected;
        benchmark::RunSpecifiedBenchmarks(
            &collected, "^BM_(Kernel_4Curves|GetParams_4xHdr10Plus_To(Null|Pipe)|Meta2LutDtm_ToNull)(/|$)");
        for (int i = 0; i < 4; ++i) {
            if (collected.times.count(names[i]) == 0) {
                std::cerr << names[i] << " did not run\n";
                return 1;
            }
            times[i].push_back(collected.times[names[i]]);
        }
        const double kernel = times[0].back();
        nullRatio.push_back(times[1].back() / kernel);
        pipeRatio.push_back(times[2].back() / kernel);
        // One layer's share of the kernel: one curve, 65 evaluations.
        dtmRatio.push_back(times[3].back() / (kernel / 4));
        std::cerr << "round " << round + 1 << " of " << rounds << " done\n";
    }
    auto microseconds = [](std::vector<double> ns) {
        for (double& v : ns) v /= 1e3;
        return ns;
    };
    report << "Median of " << rounds << " rounds (fastest to slowest round), measured side by side\n\n"
           << "| figure | time per call | ratio | goal |\n|---|---|---|---|\n"
           << "| kernel: 4 curves x 65 evaluations | " << showRange(microseconds(times[0]), 2, " us")
           << " | 1 | |\n"
           << "| getParams(), 4 HDR10+ layers, traces to /dev/null | "
           << showRange(microseconds(times[1]), 2, " us") << " | " << showRange(nullRatio, 2, "x")
           << " of the kernel | <= 3x |\n"
           << "| the same, traces to a pipe | " << showRange(microseconds(times[2]), 2, " us") << " | "
           << showRange(pipeRatio, 2, "x") << " of the kernel | <= 4x |\n"
           << "| meta2lut_dtm, one layer, traces to /dev/null | "
           << showRange(microseconds(times[3]), 2, " us") << " | " << showRange(dtmRatio, 2, "x")
           << " of a quarter kernel | <= 2x |\n";
    return 0;
}

// One evaluation of the adapted order-10 curve at inputs spread over the range.
void BM_OetfGetY(benchmark::State& state) {
    OETFCurveData curve{};
    curve.mMeta = gRecords[1];
    meta2meta(kPanelPeak, 4000, curve.mMeta);  // its one trace goes to the sink
    curve.mRange = kToneCurveRange;
    curve.mLuminance = 0;
    int32_t inputs[64];
    for (int i = 0; i < 64; ++i) inputs[i] = static_cast<int32_t>((int64_t{i} * 2097152 + 12345) % kToneCurveRange);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.getY(inputs[i++ & 63]));
    }
}
BENCHMARK(BM_OetfGetY);

// The same evaluations as the reduction makes them: on a curve whose knee
// point and anchors were derived once.
void BM_PreparedOetfGetY(benchmark::State& state) {
    _OrvaneHdrDynamicInfo record = gRecords[1];
    meta2meta(kPanelPeak, 4000, record);
    tonemill::PreparedOETFCurveData curve(record, kToneCurveRange);
    int32_t inputs[64];
    for (int i = 0; i < 64; ++i) inputs[i] = static_cast<int32_t>((int64_t{i} * 2097152 + 12345) % kToneCurveRange);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(curve.getY(inputs[i++ & 63]));
    }
}
BENCHMARK(BM_PreparedOetfGetY);

std::string gPreset1000;

// A fresh store, one load of a 1,000-entry preset file, and its release.
void BM_LoadPreset1000Entries(benchmark::State& state) {
    for (auto _ : state) {
        Hdr10Lut store;
        if (!store.load(gPreset1000.c_str())) state.SkipWithError("load failed");
    }
    state.counters["entries"] = 1000;
}
BENCHMARK(BM_LoadPreset1000Entries)->Unit(benchmark::kMicrosecond);

void discardLog(const struct __android_logger_data*, const char*) {}

// 500 EOTF, 496 OETF and 4 gamut-mapping entries.
tonemill::test::PresetShape thousandEntryShape() {
    tonemill::test::PresetShape shape;
    shape.eotfTransfers = {"st2084-pq", "hlg", "linear", "gamma2.6"};
    for (uint32_t i = 0; i < 125; ++i) shape.eotfLuminances.push_back(100 + 40 * i);
    shape.oetfTransfers = {"gamma2.2", "srgb"};
    for (uint32_t i = 0; i < 8; ++i) shape.productPeaks.push_back(300 + 100 * i);
    for (uint32_t i = 0; i < 31; ++i) shape.oetfLuminances.push_back(100 + 130 * i);
    shape.gamutMappings = {{"bt2020", "bt709"}, {"dci-p3", "bt709"}, {"bt2020", "dci-p3"}, {"bt709", "bt2020"}};
    return shape;
}

bool computeMatchesTheLibrary() {
    for (const _OrvaneHdrDynamicInfo& record : gRecords) {
        unsigned x[kTonePoints], y[kTonePoints], expectedX[kTonePoints], expectedY[kTonePoints];
        computeLayer(record, kPanelPeak, x, y);
        meta2lut_dtm(kPanelPeak, 4000, const_cast<_OrvaneHdrDynamicInfo*>(&record), expectedX, expectedY,
                     kTonePoints);
        if (memcmp(x, expectedX, sizeof x) != 0 || memcmp(y, expectedY, sizeof y) != 0) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string traces = "null";
    int ratioRounds = 0;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--traces=", 9) == 0)
            traces = argv[i] + 9;
        else if (strcmp(argv[i], "--ratios") == 0)
            ratioRounds = 5;
        else if (strncmp(argv[i], "--ratios=", 9) == 0)
            ratioRounds = std::max(1, atoi(argv[i] + 9));
        else
            arguments.push_back(argv[i]);
    }
    if (traces != "null" && traces != "pipe") {
        fprintf(stderr, "--traces=null or --traces=pipe\n");
        return 2;
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());

    // The report keeps the original standard output; fd 1 becomes the sink.
    fflush(stdout);
    const int reportFd = dup(1);
    __gnu_cxx::stdio_filebuf<char> reportBuffer(reportFd, std::ios::out);
    std::ostream report(&reportBuffer);
    FILE* reader = popen("exec cat >/dev/null", "w");
    if (reader == nullptr) return 1;
    gSinkFd[static_cast<int>(Sink::Pipe)] = fileno(reader);
    gSinkFd[static_cast<int>(Sink::Null)] = open("/dev/null", O_WRONLY);
    gDefaultSink = traces == "pipe" ? Sink::Pipe : Sink::Null;
    useSink(gDefaultSink);
    __android_log_set_logger(discardLog);

    char path[] = "/tmp/tonemill-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    gPreset1000 = path;
    const auto shape = thousandEntryShape();
    if (tonemill::test::entryCount(shape) != 1000 || !tonemill::test::writePresetFile(path, shape))
        return 1;
    // The store the preset layers read: the global one, loaded before any frame.
    char presetPath[] = "/tmp/tonemill-bench-preset-XXXXXX";
    const int presetFd = mkstemp(presetPath);
    if (presetFd < 0) return 1;
    close(presetFd);
    const bool loaded = tonemill::test::writePresetFile(presetPath, tonemill::test::typicalShape()) &&
                        gHdr10Lut.load(presetPath);
    unlink(presetPath);
    if (!loaded || !computeMatchesTheLibrary() || !kernelMatchesTheLibrary()) {
        unlink(path);
        std::cerr << "setup failed: preset not loaded, or the compute or kernel benchmark differs "
                     "from the library\n";
        return 1;
    }
    if (ratioRounds > 0) {
        const int status = runRatios(ratioRounds, report);
        report.flush();
        unlink(path);
        return status;
    }

    report << "library traces to: " << (traces == "pipe" ? "a pipe read by cat" : "/dev/null") << "\n";
    benchmark::ConsoleReporter console(isatty(reportFd) ? benchmark::ConsoleReporter::OO_Defaults
                                                        : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&report);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    report.flush();

    unlink(path);
    fflush(stdout);
    dup2(gSinkFd[static_cast<int>(Sink::Null)], 1);  // the reader sees the end of its input
    pclose(reader);
    benchmark::Shutdown();
    return 0;
}
