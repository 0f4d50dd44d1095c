// `tonemill render` run as a user runs it on tests/data/render/render-clip.mkv
// (12 frames, the first two without HDR10+, flat grey patches of 100 and 1000
// cd/m2, AAC and SubRip streams, starting at 0.5 s): what it keeps of the
// film, what its frames show, read back through FFmpeg's libraries, and the
// inputs and outputs it must refuse.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "tests/tools/tool_fixture.h"
#include "tools/common/ColourScience.h"
#include "tools/input/VideoDecoder.h"

namespace tonemill::tool {
namespace {

namespace fs = std::filesystem;
using test::runTool;
using test::TempFolder;
using test::ToolRun;

const std::string kRender = std::string(TONEMILL_TEST_DATA_DIR) + "/render/";
const std::string kClip = kRender + "render-clip.mkv";

// What a file holds, as libavformat reads it.
struct FileFacts {
    std::vector<std::string> codecs;  // per stream
    std::vector<double> videoPts;     // seconds, presentation order
    AVRational videoRate{0, 1};
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace matrix = AVCOL_SPC_UNSPECIFIED;
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    std::string pixelFormat;
    int width = 0, height = 0, profile = 0;
    double masteringPeak = 0.0;  // cd/m2, from the stream's side data
    unsigned maxCll = 0;
    // Per stream other than the video: each packet's time (seconds) and bytes.
    std::map<int, std::vector<std::pair<double, std::string>>> copied;
};

FileFacts readFacts(const std::string& path) {
    FileFacts facts;
    AVFormatContext* format = nullptr;
    EXPECT_EQ(avformat_open_input(&format, path.c_str(), nullptr, nullptr), 0) << path;
    if (format == nullptr) return facts;
    EXPECT_GE(avformat_find_stream_info(format, nullptr), 0);
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < format->nb_streams; ++i) facts.codecs.push_back(avcodec_get_name(format->streams[i]->codecpar->codec_id));
    const AVStream* v = format->streams[video];
    facts.videoRate = v->avg_frame_rate;
    facts.primaries = v->codecpar->color_primaries;
    facts.transfer = v->codecpar->color_trc;
    facts.matrix = v->codecpar->color_space;
    facts.range = v->codecpar->color_range;
    facts.pixelFormat = av_get_pix_fmt_name(AVPixelFormat(v->codecpar->format));
    facts.width = v->codecpar->width;
    facts.height = v->codecpar->height;
    facts.profile = v->codecpar->profile;
    if (const uint8_t* d = av_stream_get_side_data(v, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr))
        facts.masteringPeak = av_q2d(reinterpret_cast<const AVMasteringDisplayMetadata*>(d)->max_luminance);
    if (const uint8_t* d = av_stream_get_side_data(v, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr))
        facts.maxCll = reinterpret_cast<const AVContentLightMetadata*>(d)->MaxCLL;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVStream* s = format->streams[packet->stream_index];
        const double at = av_q2d(s->time_base) * double(packet->pts);
        if (packet->stream_index == video)
            facts.videoPts.push_back(at);
        else
            facts.copied[packet->stream_index].emplace_back(
                at, std::string(reinterpret_cast<const char*>(packet->data), size_t(packet->size)));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    std::sort(facts.videoPts.begin(), facts.videoPts.end());
    return facts;
}

// An 8-bit R'G'B' picture: a video frame through swscale with the matrix
// and range it is tagged with, or a PNG file.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> bytes;
    const uint8_t* at(int x, int y) const { return &bytes[size_t(y * width + x) * 3]; }
};

Rgb decodeRgb(const std::string& path, int frameNumber) {
    Rgb rgb;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << path;
        return rgb;
    }
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* decoder = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec, format->streams[stream]->codecpar);
    avcodec_open2(codec, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int decoded = 0;
    bool found = false, draining = false;
    while (!found) {
        const int rc = avcodec_receive_frame(codec, frame);
        if (rc == 0) {
            if (decoded++ == frameNumber) found = true;
            else av_frame_unref(frame);
            continue;
        }
        if (rc != AVERROR(EAGAIN) || draining) break;
        if (av_read_frame(format, packet) < 0) {
            avcodec_send_packet(codec, nullptr);
            draining = true;
        } else {
            if (packet->stream_index == stream) avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
        }
    }
    EXPECT_TRUE(found) << path << " frame " << frameNumber;
    if (found) {
        rgb.width = frame->width;
        rgb.height = frame->height;
        rgb.bytes.resize(size_t(rgb.width * rgb.height * 3));
        SwsContext* sws = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                         frame->height, AV_PIX_FMT_RGB24,
                                         SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
        const int* matrix = sws_getCoefficients(frame->colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_DEFAULT);
        sws_setColorspaceDetails(sws, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0, 1 << 16, 1 << 16);
        uint8_t* dst[4] = {rgb.bytes.data(), nullptr, nullptr, nullptr};
        const int dstStride[4] = {rgb.width * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
        sws_freeContext(sws);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    return rgb;
}

double luma(const uint8_t* rgb) { return 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2]; }

// PSNR in dB of the BT.709 luma (Y' from R'G'B', 0-255) of columns
// [first, end) of two pictures of one size. Luma, because 4:2:0 alone costs
// a test pattern's saturated edges most of their R'G'B' PSNR (28 dB for
// render-clip's frame 2 even at CRF 0, against 48 dB of luma).
double lumaPsnr(const Rgb& a, const Rgb& b, int first = 0, int end = -1) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (end < 0) end = a.width;
    double squares = 0.0;
    size_t count = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = first; x < end; ++x)
            {
                const double d = luma(a.at(x, y)) - luma(b.at(x, y));
                squares += d * d;
                ++count;
            }
    return squares == 0.0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(count) / squares);
}

ToolRun render(const fs::path& out, std::vector<std::string> options) {
    std::vector<std::string> arguments = {"render", kClip, "-o", out.string(), "--no-progress", "--jobs", "2"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return runTool(arguments);
}

// The folder holds `names` and nothing else (no hidden file left behind).
void expectOnly(const fs::path& folder, std::set<std::string> names) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) found.insert(entry.path().filename().string());
    EXPECT_EQ(found, names);
}

// Every frame of the film, with its time stamps (the start at 0.5 s kept)
// and rate; the audio and subtitle packets byte for byte. A range keeps its
// frames and the audio of its time, moved to the film's start.
TEST(RenderCommand, KeepsFramesTimesAndCopiedStreams) {
    TempFolder tmp;
    const FileFacts in = readFacts(kClip);
    ASSERT_EQ(in.videoPts.size(), 12u);
    ASSERT_EQ(in.codecs, (std::vector<std::string>{"hevc", "aac", "subrip"}));

    ToolRun run = render(tmp / "film.mkv", {"--panel", "400"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("12 frames, 3 distinct records"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 frames shown through the panel's static path"), std::string::npos) << run.out;
    const FileFacts out = readFacts((tmp / "film.mkv").string());
    EXPECT_EQ(out.codecs, (std::vector<std::string>{"h264", "aac", "subrip"}));
    EXPECT_EQ(out.videoPts, in.videoPts);
    EXPECT_EQ(av_cmp_q(out.videoRate, AVRational{24, 1}), 0);
    EXPECT_EQ(out.copied, in.copied);

    run = render(tmp / "range.mkv", {"--panel", "400", "--frames", "3-8"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const FileFacts range = readFacts((tmp / "range.mkv").string());
    ASSERT_EQ(range.videoPts.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(range.videoPts[i], in.videoPts[i], 1e-3) << i;
    // The audio of frames 3-8 (0.625 s to 0.875 s, AAC packets of 21.3 ms from
    // 0.479 s): 0.628 s to 0.863 s, moved by 0.125 s.
    const auto& audio = range.copied.at(1);
    ASSERT_EQ(audio.size(), 12u);
    EXPECT_NEAR(audio.front().first, 0.503, 1e-3);
    EXPECT_NEAR(audio.back().first, 0.738, 1e-3);
    // Copied, not encoded again: the range's first packet is one of the film's.
    const auto& sourceAudio = in.copied.at(1);
    EXPECT_NE(std::find_if(sourceAudio.begin(), sourceAudio.end(),
                           [&](const auto& p) { return p.second == audio.front().second; }),
              sourceAudio.end());

    // MP4 holds no SubRip: the stream is left out, with a note.
    run = render(tmp / "film.mp4", {"--panel", "400", "--frames", "0-1"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("subtitle stream 2 (subrip) left out"), std::string::npos) << run.out;
    EXPECT_EQ(readFacts((tmp / "film.mp4").string()).codecs, (std::vector<std::string>{"h264", "aac"}));
    expectOnly(tmp.path(), {"film.mkv", "range.mkv", "film.mp4"});
}

// A range starts at its own frame (the file sought to the key frame before
// it, the frames between decoded and left out): losslessly encoded, its first
// frame is the whole film's frame 5, not a neighbour.
// At a variable frame rate frames are numbered by rank, as the readers and
// preview number them (frames 14 and 20 lie past key frames 12 and 18, in the
// 60 and 12 fps runs; numbered by time x average rate, the seek would give
// frames 15 and 18). In an AV1 MP4 trimmed by its edit list frame 2 lies
// past key frame 1, and frames the edit list discards are not frames.
TEST(RenderCommand, ARangeStartsAtItsOwnFrame) {
    const std::string vfr = std::string(TONEMILL_TEST_DATA_DIR) + "/containers/hevc-vfr.mkv";
    const std::string trimmed = std::string(TONEMILL_TEST_DATA_DIR) + "/containers/av1-trimmed.mp4";
    const struct {
        std::string film;
        int first;
    } cases[] = {{kClip, 5}, {vfr, 14}, {vfr, 20}, {trimmed, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.film + " from frame " + std::to_string(c.first));
        TempFolder tmp;
        const std::vector<std::string> lossless = {"--panel", "400", "--crf", "0", "--no-progress", "--jobs", "2"};
        std::vector<std::string> whole = {"render", c.film, "-o", (tmp / "film.mkv").string()};
        whole.insert(whole.end(), lossless.begin(), lossless.end());
        ToolRun run = runTool(whole);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> range = {"render", c.film, "-o", (tmp / "range.mkv").string(), "--frames",
                                          std::to_string(c.first) + "-" + std::to_string(c.first + 1)};
        range.insert(range.end(), lossless.begin(), lossless.end());
        run = runTool(range);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Rgb first = decodeRgb((tmp / "range.mkv").string(), 0);
        EXPECT_EQ(first.bytes, decodeRgb((tmp / "film.mkv").string(), c.first).bytes);
        EXPECT_NE(first.bytes, decodeRgb((tmp / "film.mkv").string(), c.first - 1).bytes);
        // preview's picture of the frame is the same picture (through 4:2:0).
        const std::string frame = std::to_string(c.first);
        run = runTool({"preview", c.film, "--panel", "400", "--frames", frame, "-o", (tmp / "preview").string(),
                       "--no-progress"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const Rgb previewed = decodeRgb((tmp / "preview" / ("frame" + frame + "-p400-table.png")).string(), 0);
        EXPECT_GE(lumaPsnr(first, previewed), 40.0);
        EXPECT_LT(lumaPsnr(decodeRgb((tmp / "film.mkv").string(), c.first - 1), previewed), 40.0);
    }
}

// Frame 2 (the first with a record) as `preview` pictures it, through the
// video's 4:2:0 and CRF 18: table, clip and BT.2390 (with a panel minimum,
// which lifts its black), alone and split.
TEST(RenderCommand, FramesMatchPreviewPictures) {
    TempFolder tmp;
    ToolRun run = runTool({"preview", kClip, "--panel", "400", "--panel-min", "5", "--frames", "2", "-o",
                           (tmp / "preview").string(), "--no-progress"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rgb table = decodeRgb((tmp / "preview" / "frame2-p400-table.png").string(), 0);
    const Rgb clip = decodeRgb((tmp / "preview" / "frame2-p400-clip.png").string(), 0);
    const Rgb bt2390 = decodeRgb((tmp / "preview" / "frame2-p400-bt2390.png").string(), 0);
    ASSERT_EQ(table.width, 320);
    // The pictures differ enough for the halves to tell them apart.
    ASSERT_LT(lumaPsnr(table, clip), 30.0);
    ASSERT_LT(lumaPsnr(bt2390, table), 35.0);

    run = render(tmp / "table.mkv", {"--panel", "400", "--frames", "2-3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rgb rendered = decodeRgb((tmp / "table.mkv").string(), 0);
    EXPECT_GE(lumaPsnr(rendered, table), 40.0);
    EXPECT_LT(lumaPsnr(rendered, clip), 30.0);

    run = render(tmp / "split.mkv", {"--panel", "400", "--frames", "2", "--split", "clip"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rgb split = decodeRgb((tmp / "split.mkv").string(), 0);
    EXPECT_GE(lumaPsnr(split, table, 0, 156), 40.0);
    EXPECT_GE(lumaPsnr(split, clip, 164, 320), 40.0);
    // The divider, columns 158-161, at half the panel's light (sRGB 188).
    for (int y : {10, 90, 170}) EXPECT_NEAR(luma(split.at(159, y)), 188, 3) << y;

    run = render(tmp / "bt2390.mkv", {"--panel", "400", "--panel-min", "5", "--frames", "2", "--rendering", "bt2390",
                                      "--split", "table"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("bt2390 (left) | table (right)"), std::string::npos) << run.out;
    const Rgb bt2390Split = decodeRgb((tmp / "bt2390.mkv").string(), 0);
    EXPECT_GE(lumaPsnr(bt2390Split, bt2390, 0, 156), 40.0);
    EXPECT_GE(lumaPsnr(bt2390Split, table, 164, 320), 40.0);
}

// --rendering clip against FFmpeg's zscale and tonemap=clip (the committed
// reference, frame 2 on 400 cd/m2). They differ only where a pixel is
// brighter than the panel: tonemap scales all channels by maxRGB, the panel
// clips each channel.
TEST(RenderCommand, ClipMatchesFfmpegsClip) {
    TempFolder tmp;
    const ToolRun run = render(tmp / "clip.mkv", {"--panel", "400", "--rendering", "clip"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rgb reference = decodeRgb(kRender + "reference-clip-frame2-p400.png", 0);
    EXPECT_GE(lumaPsnr(decodeRgb((tmp / "clip.mkv").string(), 2), reference), 38.0);
}

// The Y' code at (x, y) of a film's first frame, as decoded (10 bits).
int lumaAt(const std::string& path, int x, int y, YcbcrPicture* picture = nullptr) {
    VideoDecoder decoder(path, 1);
    YcbcrPicture own;
    YcbcrPicture& p = picture ? *picture : own;
    DecodedFrameInfo info;
    EXPECT_TRUE(decoder.next(&p, info));
    return p.y[size_t(y * p.width + x)];
}

// PQ output: tags, the panel as mastering display, and the grey patches'
// light on the panel at its PQ code (10-bit limited range): 100 cd/m2 kept,
// 1000 cd/m2 kept on a 1000-nit panel and clipped at the peak of a 400-nit one.
TEST(RenderCommand, PqTagsAndLevels) {
    struct Patch {
        int x, y;
    };
    const Patch patches[] = {{40, 40}, {104, 40}};  // 100 and 1000 cd/m2
    for (unsigned panel : {1000u, 400u}) {
        TempFolder tmp;
        const std::string out = (tmp / "pq.mkv").string();
        const ToolRun run = render(tmp / "pq.mkv", {"--panel", std::to_string(panel), "--output", "pq",
                                                   "--rendering", "clip", "--frames", "0-1"});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const FileFacts facts = readFacts(out);
        EXPECT_EQ(facts.codecs.front(), "hevc");
        EXPECT_EQ(facts.pixelFormat, "yuv420p10le");
        EXPECT_EQ(facts.primaries, AVCOL_PRI_BT2020);
        EXPECT_EQ(facts.transfer, AVCOL_TRC_SMPTE2084);
        EXPECT_EQ(facts.matrix, AVCOL_SPC_BT2020_NCL);
        EXPECT_EQ(facts.range, AVCOL_RANGE_MPEG);
        EXPECT_DOUBLE_EQ(facts.masteringPeak, panel);
        EXPECT_EQ(facts.maxCll, panel);
        YcbcrPicture picture;
        lumaAt(out, 0, 0, &picture);
        for (const Patch& p : patches) {
            const double source = pqEotf((lumaAt(kClip, p.x, p.y) - 64) / 876.0);
            const double shown = std::min(source, double(panel));
            EXPECT_NEAR(picture.y[size_t(p.y * picture.width + p.x)], 64.0 + 876.0 * pqInverseEotf(shown), 1.0)
                << panel << " nits panel, patch of " << source << " cd/m2";
            const size_t chroma = size_t((p.y / 2) * picture.chromaWidth() + p.x / 2);
            EXPECT_NEAR(picture.cb[chroma], 512, 1);
            EXPECT_NEAR(picture.cr[chroma], 512, 1);
        }
    }
}

// A film of odd width and height (321x181, 4:4:4) is written at its size
// in 4:4:4, which 4:2:0 cannot code: H.264 High 4:4:4 Predictive for SDR,
// lossless at CRF 0 but for the R'G'B' to Y'CbCr rounding, each half of a
// split its own picture; HEVC Main 4:4:4 10 for PQ.
TEST(RenderCommand, OddSizesAreWrittenIn444) {
    const std::string odd = std::string(TONEMILL_TEST_DATA_DIR) + "/shapes/av1-444-321x181.ivf";
    TempFolder tmp;
    ToolRun run = runTool({"preview", odd, "--panel", "400", "--frames", "1", "-o", (tmp / "preview").string(),
                           "--no-progress"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Rgb table = decodeRgb((tmp / "preview" / "frame1-p400-table.png").string(), 0);
    const Rgb clip = decodeRgb((tmp / "preview" / "frame1-p400-clip.png").string(), 0);
    ASSERT_EQ(table.width, 321);
    ASSERT_LT(lumaPsnr(table, clip), 35.0);  // the halves tell them apart

    const struct {
        const char* output;
        std::vector<std::string> options;
        const char* codec;
        int profile;
        const char* pixelFormat;
    } cases[] = {
        {"sdr", {"--crf", "0"}, "h264", FF_PROFILE_H264_HIGH_444_PREDICTIVE, "yuv444p"},
        {"sdr", {"--crf", "0", "--split", "clip"}, "h264", FF_PROFILE_H264_HIGH_444_PREDICTIVE, "yuv444p"},
        {"pq", {}, "hevc", FF_PROFILE_HEVC_REXT, "yuv444p10le"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.output) + (c.options.size() > 2 ? " split" : ""));
        const fs::path out = tmp / "odd.mkv";
        std::vector<std::string> arguments = {"render", odd, "--panel", "400", "-o", out.string(), "--output",
                                              c.output, "--encoder-preset", "ultrafast", "--no-progress"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        run = runTool(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const FileFacts facts = readFacts(out.string());
        EXPECT_EQ(facts.codecs.front(), c.codec);
        EXPECT_EQ(facts.profile, c.profile);
        EXPECT_EQ(facts.pixelFormat, c.pixelFormat);
        EXPECT_EQ(facts.width, 321);
        EXPECT_EQ(facts.height, 181);
        EXPECT_EQ(facts.videoPts.size(), 2u);
        if (std::string(c.output) == "pq") continue;
        const Rgb frame = decodeRgb(out.string(), 1);
        if (c.options.size() > 2) {  // the divider: columns 158-161
            EXPECT_GE(lumaPsnr(frame, table, 0, 158), 45.0);
            EXPECT_GE(lumaPsnr(frame, clip, 162, 321), 45.0);
        } else {
            EXPECT_GE(lumaPsnr(frame, table), 45.0);
        }
    }
}

// The video packets of a file in decoding order: pts and dts, seconds; and
// where the video ends (its start and duration, as the container gives them).
struct VideoTimes {
    std::vector<std::pair<double, double>> packets;
    double end = 0.0;
};

VideoTimes videoTimes(const std::string& path) {
    VideoTimes times;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << path;
        return times;
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* stream = format->streams[video];
    times.end = av_q2d(stream->time_base) * double(stream->start_time + stream->duration);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const double base = av_q2d(format->streams[packet->stream_index]->time_base);
        if (packet->stream_index == video)
            times.packets.emplace_back(base * double(packet->pts), base * double(packet->dts));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return times;
}

// Videos of 1, 2 and 3 frames, SDR and PQ, of a 10-bit and an 8-bit film
// and one timed in whole frames, without a rate (IVF): each frame at its
// time, decoding times rising and none after its frame's, and the video as
// long as its frames (the MP4 muxer ends the track, its edit list, at the
// last packet's end: a last frame without a duration was not shown).
// libx265 leaves the dts of a video no longer than its B-frame delay (2
// frames) to memory it never initialised, which the muxer refused or took
// as it happened to be; glibc's MALLOC_PERTURB_ fills every block malloc
// gives with one byte (0xfe for 1), which makes such garbage the same in
// every run (in MP4, which keeps the dts).
TEST(RenderCommand, ShortVideosKeepTheirFramesAndTimes) {
    const std::string eightBit = std::string(TONEMILL_TEST_DATA_DIR) + "/hdr10/untagged-8bit.mkv";
    const std::string ivf = std::string(TONEMILL_TEST_DATA_DIR) + "/containers/av1-svt.ivf";  // times in frames
    const struct {
        std::string film;
        int first;
        std::vector<std::string> options;
    } films[] = {{kClip, 2, {}}, {eightBit, 0, {"--assume-pq"}}, {ivf, 4, {}}};
    for (const auto& f : films) {
        const std::vector<double> filmPts = readFacts(f.film).videoPts;
        ASSERT_GE(filmPts.size(), size_t(f.first + 3));
        for (int frames = 1; frames <= 3; ++frames) {
            for (const char* output : {"sdr", "pq"}) {
                SCOPED_TRACE(f.film + ": " + std::to_string(frames) + " frames, " + output);
                TempFolder tmp;
                const std::string out = (tmp / "short.mp4").string();
                std::vector<std::string> arguments = {
                    "render", f.film, "--panel", "400", "-o", out, "--output", output, "--frames",
                    std::to_string(f.first) + "-" + std::to_string(f.first + frames - 1), "--encoder-preset",
                    "ultrafast", "--no-progress", "--jobs", "2"};
                arguments.insert(arguments.end(), f.options.begin(), f.options.end());
                const ToolRun run = test::runToolUnder("export MALLOC_PERTURB_=1", arguments);
                ASSERT_EQ(run.exitCode, 0) << run.err;
                const VideoTimes times = videoTimes(out);
                const std::vector<std::pair<double, double>>& packets = times.packets;
                ASSERT_EQ(packets.size(), size_t(frames));
                std::vector<double> pts;
                for (size_t i = 0; i < packets.size(); ++i) {
                    EXPECT_LE(packets[i].second, packets[i].first + 1e-9) << "packet " << i;
                    if (i > 0) EXPECT_GT(packets[i].second, packets[i - 1].second) << "packet " << i;
                    pts.push_back(packets[i].first);
                }
                std::sort(pts.begin(), pts.end());
                // A range is moved to the film's start (MP4 times: 1/16000 s, against Matroska's ms).
                for (size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i], filmPts[i], 2e-3) << "frame " << i;
                EXPECT_NEAR(times.end, filmPts[0] + frames / 24.0, 2e-3);  // every film here is at 24 fps
            }
        }
    }
}

// Every refusal is one line with its exit status, and leaves no file
// (hidden or not) behind; a write that fails part-way removes what it wrote.
TEST(RenderCommand, RefusalsAndFailedWritesLeaveNoFile) {
    const std::string containers = std::string(TONEMILL_TEST_DATA_DIR) + "/containers/";
    struct Case {
        const char* what;
        std::vector<std::string> arguments;  // after "render"; OUT is the output's place
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"unknown rendering", {kClip, "-o", "OUT/a.mkv", "--rendering", "hable"}, 2,
         "--rendering: 'hable' is not a rendering (ideal, table, bt2390, clip)"},
        {"unknown split", {kClip, "-o", "OUT/a.mkv", "--split", "BT2390"}, 2, "--split: 'BT2390' is not a rendering"},
        {"not a video container", {kClip, "-o", "OUT/a.avi"}, 2, "is not a .mkv or .mp4 file name"},
        {"missing folder", {kClip, "-o", "OUT/missing/a.mkv"}, 2, "does not exist"},
        {"a file without pictures", {containers + "audio-only.mkv", "-o", "OUT/a.mkv"}, 1, "audio-only.mkv"},
        {"a cut film", {containers + "cut-hevc.mkv", "-o", "OUT/a.mkv"}, 1, "cut"},
        {"range past the end", {kClip, "-o", "OUT/a.mkv", "--frames", "10-12"}, 1, "frame 12 is past the end"},
    };
    for (const Case& c : cases) {
        TempFolder tmp;
        std::vector<std::string> arguments = {"render", "--panel", "400", "--no-progress"};
        for (std::string a : c.arguments) {
            if (a.rfind("OUT/", 0) == 0) a = (tmp.path() / a.substr(4)).string();
            arguments.push_back(a);
        }
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.exitCode, c.status) << c.what << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.what << ": " << run.err;
        expectOnly(tmp.path(), {});
    }

    // A full disk: a device that refuses every byte, and a file size limit
    // reached part-way (its signal ignored, so the write fails instead).
    TempFolder tmp;
    fs::create_symlink("/dev/full", tmp / "full.mkv");
    ToolRun run = render(tmp / "full.mkv", {"--panel", "400"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    run = test::runToolUnder("trap '' XFSZ && ulimit -f 24", {"render", kClip, "--panel", "400", "-o",
                                                              (tmp / "big.mkv").string(), "--no-progress"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
    expectOnly(tmp.path(), {"full.mkv"});
}

}  // namespace
}  // namespace tonemill::tool
