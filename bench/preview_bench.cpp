// The preview's cost for one 3840x2160 frame, from the compressed frame to
// the five PNG files, and its parts: decode, Y'CbCr to PQ R'G'B', the four
// renderings with the ΔE ITP map and statistics, and the PNG files. Then
// what `tonemill render` does to each 1920x1080 frame on one worker thread:
// one rendering (or a split) of every pixel into 8-bit sRGB or 16-bit PQ.
//
// The frame is synthetic and encoded once at start by libavcodec's libx265
// encoder (10-bit 4:2:0, limited range): a PQ ramp across, colour bars and
// a fine texture down, so that neither the decoder nor deflate has it easy.
// It is kept in a temporary file for the run only.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "tools/input/PictureConversion.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/ColourConversion.h"
#include "tools/common/ParallelFor.h"
#include "tools/output/PngWriter.h"
#include "tools/output/ToneRendering.h"
#include "tests/support/noisy_picture.h"

namespace fs = std::filesystem;
using namespace tonemill::tool;

namespace {

constexpr int kWidth = 3840, kHeight = 2160;
constexpr unsigned kFiles = 5;  // ideal, table, BT.2390, clip and the ΔE ITP map

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// One encoded frame in an Annex-B file.
class SyntheticFrame {
public:
    SyntheticFrame() {
        char folder[] = "/tmp/tonemill-preview-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) throw std::runtime_error("cannot make a temporary folder");
        mFolder = folder;
        mPath = (mFolder / "frame.hevc").string();
        encode();
    }
    ~SyntheticFrame() {
        std::error_code ec;
        fs::remove_all(mFolder, ec);
    }
    const std::string& path() const { return mPath; }
    const fs::path& folder() const { return mFolder; }

private:
    void encode() {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
        if (codec == nullptr) throw std::runtime_error("libavcodec has no libx265 encoder");
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = kWidth;
        c->height = kHeight;
        c->pix_fmt = AV_PIX_FMT_YUV420P10LE;
        c->time_base = {1, 24};
        c->color_range = AVCOL_RANGE_MPEG;
        c->colorspace = AVCOL_SPC_BT2020_NCL;
        c->color_primaries = AVCOL_PRI_BT2020;
        c->color_trc = AVCOL_TRC_SMPTE2084;
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "x265-params", "log-level=error:crf=18", 0);
        if (avcodec_open2(c, codec, nullptr) < 0) throw std::runtime_error("cannot open libx265");
        AVFrame* f = av_frame_alloc();
        f->width = kWidth;
        f->height = kHeight;
        f->format = c->pix_fmt;
        av_frame_get_buffer(f, 0);
        for (int y = 0; y < kHeight; ++y) {
            auto* luma = reinterpret_cast<uint16_t*>(f->data[0] + ptrdiff_t(y) * f->linesize[0]);
            for (int x = 0; x < kWidth; ++x) {
                const double ramp = double(x) / (kWidth - 1);
                const double texture = 0.03 * std::sin(x * 0.21) * std::sin(y * 0.17);
                luma[x] = uint16_t(64 + std::lround(876 * std::clamp(ramp * 0.9 + texture + 0.05, 0.0, 1.0)));
            }
        }
        for (int y = 0; y < kHeight / 2; ++y) {
            auto* cb = reinterpret_cast<uint16_t*>(f->data[1] + ptrdiff_t(y) * f->linesize[1]);
            auto* cr = reinterpret_cast<uint16_t*>(f->data[2] + ptrdiff_t(y) * f->linesize[2]);
            const int bar = y * 8 / (kHeight / 2);
            for (int x = 0; x < kWidth / 2; ++x) {
                cb[x] = uint16_t(512 + std::lround(300 * std::sin(bar * 0.8 + x * 0.001)));
                cr[x] = uint16_t(512 + std::lround(300 * std::cos(bar * 1.3 + x * 0.0007)));
            }
        }
        FILE* out = fopen(mPath.c_str(), "wb");
        AVPacket* packet = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(c, packet) == 0) {
                fwrite(packet->data, 1, size_t(packet->size), out);
                av_packet_unref(packet);
            }
        };
        avcodec_send_frame(c, f);
        drain();
        avcodec_send_frame(c, nullptr);
        drain();
        fclose(out);
        av_packet_free(&packet);
        av_frame_free(&f);
        avcodec_free_context(&c);
    }

    fs::path mFolder;
    std::string mPath;
};

const SyntheticFrame& frame() {
    static const SyntheticFrame f;
    return f;
}

// A grading curve for a 4000-nit source on a 600-nit panel, and a table of
// 33 points sampled from it as the stage spaces them; the work per pixel
// does not depend on the values.
ToneSetup setup() {
    ToneSetup s;
    s.curve = {0.1, 0.3, {0.5, 0.7, 0.8, 0.85, 0.9, 0.93, 0.96, 0.98, 0.99}};
    s.table.push_back({0.0, s.curve.kneeY / s.curve.kneeX});
    for (int i = 1; i < 33; ++i) {
        const double x = i < 13 ? std::exp2(i - 17) : 1.0 / 16 + (15.0 / 16) * (i - 13) / 19.0;
        s.table.push_back({x, evaluate(s.curve, x) / x});
    }
    s.sourcePeak = 4000.0;
    s.panelPeak = 600.0;
    s.eetf = makeBt2390Eetf({1000.0, 0.0, 600.0, 0.05});
    return s;
}

YcbcrPicture decode(unsigned jobs, VideoDecoder::Threading threading = VideoDecoder::Threading::Rows) {
    VideoDecoder decoder(frame().path(), jobs, threading);
    YcbcrPicture picture;
    DecodedFrameInfo info;
    if (!decoder.next(&picture, info)) throw std::runtime_error("no frame");
    return picture;
}

void writeAll(const Renderings& r, unsigned jobs) {
    const Rgb8Picture* pictures[kFiles] = {&r.ideal, &r.table, &r.bt2390, &r.clip, &r.deltaEMap};
    parallelFor(kFiles, std::min(jobs, kFiles), [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i)
            writePng(frame().folder() / ("out" + std::to_string(i) + ".png"), *pictures[i],
                     i == kFiles - 1 ? PngColourTag::None : PngColourTag::Srgb);
    });
}

// Threads on the rows of the frame (argument 1) or on whole frames (0).
void BM_PreviewDecode(benchmark::State& state) {
    const auto threading = state.range(1) ? VideoDecoder::Threading::Rows : VideoDecoder::Threading::Frames;
    for (auto _ : state) benchmark::DoNotOptimize(decode(unsigned(state.range(0)), threading));
}

void BM_PreviewConvert(benchmark::State& state) {
    const YcbcrPicture picture = decode(cores());
    for (auto _ : state) benchmark::DoNotOptimize(ycbcrToPq(picture, cores()));
}

void BM_PreviewTone(benchmark::State& state) {
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    const PqPicture signal = ycbcrToPq(decode(cores()), cores());
    const ToneSetup s = setup();
    for (auto _ : state) benchmark::DoNotOptimize(renderPicture(signal, s, tables, ictcp, encoder, cores()));
}

void BM_PreviewPng(benchmark::State& state) {
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    const Renderings r = renderPicture(ycbcrToPq(decode(cores()), cores()), setup(), tables, ictcp, encoder, cores());
    for (auto _ : state) writeAll(r, cores());
    uintmax_t bytes = 0;
    for (unsigned i = 0; i < kFiles; ++i) bytes += fs::file_size(frame().folder() / ("out" + std::to_string(i) + ".png"));
    state.counters["png_MB"] = double(bytes) / 1e6;
}

// The whole way, as `tonemill preview` goes for one frame on one panel (the
// tables of the colour steps are made once per run there too).
void BM_PreviewFrameToPngs(benchmark::State& state) {
    const unsigned jobs = unsigned(state.range(0));
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(OutputGamut::Srgb, tables);
    const ToneSetup s = setup();
    for (auto _ : state) writeAll(renderPicture(ycbcrToPq(decode(jobs), jobs), s, tables, ictcp, encoder, jobs), jobs);
}

// One 1080p frame of grainy film through renderRows on one thread, as a
// render worker takes it: 0 table to sRGB (render's default), 1 table | ideal
// split, 2 BT.2390, 3 clip, 4 table to PQ.
void BM_RenderRows(benchmark::State& state) {
    const ColourTables tables;
    const ToneSetup s = setup();
    const ToneCodeValues values(&s, s.panelPeak, tables, cores());
    const PqPicture picture = tonemill::test::noisyPqPicture(1920, 1080);
    const RenderingChoice choices[] = {{Rendering::Table, std::nullopt},
                                       {Rendering::Table, Rendering::Ideal},
                                       {Rendering::Bt2390, std::nullopt},
                                       {Rendering::Clip, std::nullopt},
                                       {Rendering::Table, std::nullopt}};
    const RenderingChoice& choice = choices[state.range(0)];
    const OutputEncoder sdr(OutputGamut::Srgb, tables);
    const PqOutputEncoder pq(kBt709Primaries, s.panelPeak);
    Rgb8Picture sdrOut{picture.width, picture.height, PixelVector<uint8_t>(picture.rgb.size())};
    PqPicture pqOut{picture.width, picture.height, PixelVector<uint16_t>(picture.rgb.size())};
    for (auto _ : state) {
        if (state.range(0) == 4)
            renderRows(picture, values, choice, pq, pqOut, 0, picture.height);
        else
            renderRows(picture, values, choice, sdr, sdrOut, 0, picture.height);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_pixel"] = benchmark::Counter(
        double(picture.width) * picture.height, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_RenderRows)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewDecode)->Args({1, 1})->Args({cores(), 1})->Args({cores(), 0})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewConvert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewTone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreviewFrameToPngs)->Arg(1)->Arg(cores())->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    frame();  // encoded once, before any clock starts
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
