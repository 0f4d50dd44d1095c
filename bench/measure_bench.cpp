// The per-frame work `analyze` adds to decoding, on one thread: a decoded
// 10-bit 4:2:0 picture to 16-bit PQ R'G'B' (zimg, chroma interpolated) and
// the exact measurement of every pixel, for a 1920x1080 and a 3840x2160
// frame. The picture is synthetic (a PQ ramp with a fine texture, colour
// bars in the chroma), made in memory before the clock starts.

#include <benchmark/benchmark.h>

#include <cmath>

#include "tools/analysis/FrameMeasurement.h"
#include "tools/input/PictureConversion.h"

using namespace tonemill::tool;

namespace {

YcbcrPicture syntheticPicture(int width, int height) {
    YcbcrPicture p;
    p.width = width;
    p.height = height;
    p.chromaShiftX = p.chromaShiftY = 1;
    p.bitDepth = 10;
    p.chromaLocation = ChromaLocation::TopLeft;
    p.y.resize(size_t(width) * size_t(height));
    p.cb.resize(size_t(p.chromaWidth()) * size_t(p.chromaHeight()));
    p.cr.resize(p.cb.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double ramp = double(x) / (width - 1);
            const double texture = 0.03 * std::sin(x * 0.21) * std::sin(y * 0.17);
            p.y[size_t(y) * size_t(width) + size_t(x)] =
                uint16_t(64 + std::lround(876 * std::clamp(ramp * 0.9 + texture + 0.05, 0.0, 1.0)));
        }
    for (int y = 0; y < p.chromaHeight(); ++y) {
        const int bar = y * 8 / p.chromaHeight();
        for (int x = 0; x < p.chromaWidth(); ++x) {
            const size_t i = size_t(y) * size_t(p.chromaWidth()) + size_t(x);
            p.cb[i] = uint16_t(512 + std::lround(300 * std::sin(bar * 0.8 + x * 0.001)));
            p.cr[i] = uint16_t(512 + std::lround(300 * std::cos(bar * 1.3 + x * 0.0007)));
        }
    }
    return p;
}

const YcbcrPicture& picture(int height) {
    static const YcbcrPicture hd = syntheticPicture(1920, 1080), uhd = syntheticPicture(3840, 2160);
    return height == 1080 ? hd : uhd;
}

void BM_Convert(benchmark::State& state) {
    const YcbcrPicture& in = picture(int(state.range(0)));
    PictureConverter converter(1);
    PqPicture out;
    for (auto _ : state) converter.convert(in, out);
}

void BM_Measure(benchmark::State& state) {
    const PqPicture pq = ycbcrToPq(picture(int(state.range(0))), 1);
    FrameMeasurer measurer;
    for (auto _ : state) benchmark::DoNotOptimize(measurer.measure(pq, 1));
}

// What analyze does per frame after decoding.
void BM_ConvertAndMeasure(benchmark::State& state) {
    const YcbcrPicture& in = picture(int(state.range(0)));
    PictureConverter converter(1);
    FrameMeasurer measurer;
    for (auto _ : state) {
        // As analyze does: each row counted as soon as it is converted.
        measurer.start(in.width, in.height);
        converter.convertRows(in, planesOf(in), [&](int, const uint16_t* r, const uint16_t* g, const uint16_t* b) {
            measurer.addRow(r, g, b);
        });
        benchmark::DoNotOptimize(measurer.finish());
    }
}

}  // namespace

BENCHMARK(BM_Convert)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Measure)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertAndMeasure)->Arg(1080)->Arg(2160)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    picture(1080);  // made before any clock starts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
