// What the library costs a display stack per frame, and its parts.
//
//   tonemill_bench [--traces=null|pipe] [Google Benchmark flags]
//
// The library's trace lines go to /dev/null (default) or into a pipe that
// another process (cat) reads; the benchmark's own report goes to the
// original standard output. See bench/README.md for the figures.
#include <android/log.h>
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <system/graphics.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "curve/BezierToneCurve.h"
#include "curve/DynamicToneTable.h"
#include "curve/curveData.h"
#include "curve/meta2lut.h"
#include "fuzz/synthetic_preset.h"
#include "hdr10plus/RecordAdaptation.h"
#include "hdr10plus/meta2meta.h"
#include "preset/Hdr10Lut.h"
#include "tests/support/sample_frames.h"
#include "writer/IDPUHdr10CommandWriter.h"

namespace {

constexpr unsigned kPanelPeak = 500;  // nits
constexpr int kTarget = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                        HAL_DATASPACE_RANGE_FULL;
constexpr int32_t kToneCurveRange = 134217728;
constexpr unsigned kTonePoints = 33;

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
tonemill::synthetic::PresetShape thousandEntryShape() {
    tonemill::synthetic::PresetShape shape;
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
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "--traces=", 9) == 0)
            traces = argv[i] + 9;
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
    FILE* reader = nullptr;
    if (traces == "pipe") {
        reader = popen("exec cat >/dev/null", "w");
        if (reader == nullptr) return 1;
        dup2(fileno(reader), 1);
    } else {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    __android_log_set_logger(discardLog);

    char path[] = "/tmp/tonemill-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    gPreset1000 = path;
    const auto shape = thousandEntryShape();
    if (tonemill::synthetic::entryCount(shape) != 1000 || !tonemill::synthetic::writePresetFile(path, shape))
        return 1;
    // The store the preset layers read: the global one, loaded before any frame.
    char presetPath[] = "/tmp/tonemill-bench-preset-XXXXXX";
    const int presetFd = mkstemp(presetPath);
    if (presetFd < 0) return 1;
    close(presetFd);
    const bool loaded = tonemill::synthetic::writePresetFile(presetPath, tonemill::synthetic::typicalShape()) &&
                        gHdr10Lut.load(presetPath);
    unlink(presetPath);
    if (!loaded || !computeMatchesTheLibrary()) {
        unlink(path);
        std::cerr << "setup failed: preset not loaded, or the compute benchmark's tables differ\n";
        return 1;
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
    if (reader != nullptr) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);  // the reader sees the end of its input
        close(null);
        pclose(reader);
    }
    benchmark::Shutdown();
    return 0;
}
