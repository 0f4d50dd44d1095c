#include "tools/output/VideoWriter.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace tonemill::tool {

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The muxer's output goes to the FILE through these: buffered by stdio, and
// seekable, as both muxers want for their headers and indexes.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToFile(void* opaque, const uint8_t* bytes, int size) {
#else
int writeToFile(void* opaque, uint8_t* bytes, int size) {
#endif
    FILE* file = static_cast<FILE*>(opaque);
    if (fwrite(bytes, 1, size_t(size), file) != size_t(size)) return AVERROR(errno != 0 ? errno : EIO);
    return size;
}

int64_t seekInFile(void* opaque, int64_t offset, int whence) {
    FILE* file = static_cast<FILE*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat status {};
        if (fflush(file) != 0 || fstat(fileno(file), &status) != 0) return AVERROR(errno);
        return status.st_size;
    }
    if (fseeko(file, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(file);
}

// Chromaticities in the units of the x265 parameters (0.00002).
std::string chromaticity(double x, double y) {
    return "(" + std::to_string(std::lround(x * 50000.0)) + "," + std::to_string(std::lround(y * 50000.0)) + ")";
}

AVRational q(double value, int den) { return av_make_q(int(std::lround(value * den)), den); }

// The panel as mastering display, and its light level, as stream side data
// for the muxers (Matroska's colour metadata, MP4's mdcv and clli boxes).
void addPanelSideData(AVStream* stream, const VideoFormat& format) {
    const Primaries& p = format.panelPrimaries;
    AVMasteringDisplayMetadata display{};
    display.display_primaries[0][0] = q(p.redX, 50000);
    display.display_primaries[0][1] = q(p.redY, 50000);
    display.display_primaries[1][0] = q(p.greenX, 50000);
    display.display_primaries[1][1] = q(p.greenY, 50000);
    display.display_primaries[2][0] = q(p.blueX, 50000);
    display.display_primaries[2][1] = q(p.blueY, 50000);
    display.white_point[0] = q(p.whiteX, 50000);
    display.white_point[1] = q(p.whiteY, 50000);
    display.max_luminance = q(format.panelPeak, 10000);
    display.min_luminance = av_make_q(0, 10000);
    display.has_primaries = display.has_luminance = 1;
    AVContentLightMetadata light{};
    light.MaxCLL = unsigned(std::lround(format.panelPeak));
    // The panel's peak bounds both; the film's own are known only at its end.
    // (Matroska readers drop a MaxCLL without a MaxFALL.)
    light.MaxFALL = unsigned(std::lround(format.panelPeak));
    const std::pair<AVPacketSideDataType, std::pair<const void*, size_t>> entries[] = {
        {AV_PKT_DATA_MASTERING_DISPLAY_METADATA, {&display, sizeof display}},
        {AV_PKT_DATA_CONTENT_LIGHT_LEVEL, {&light, sizeof light}}};
    for (const auto& [type, data] : entries) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
        AVPacketSideData* entry = av_packet_side_data_new(&stream->codecpar->coded_side_data,
                                                          &stream->codecpar->nb_coded_side_data, type, data.second, 0);
        uint8_t* bytes = entry ? entry->data : nullptr;
#else
        uint8_t* bytes = av_stream_new_side_data(stream, type, data.second);
#endif
        if (bytes == nullptr) throw std::bad_alloc();
        memcpy(bytes, data.first, data.second);
    }
}

// x265 (3.5, and later ones) gives the frames within its B-frame delay (2
// frames with the B-pyramid of every preset) their dts only once the frame
// after that delay has come in: until then the delay's length is a member it
// never initialised. A video of no more frames than the delay got its pts
// minus whatever x265's memory held, and the muxer refused the packets (pts <
// dts: "Invalid argument") or took them, as that memory happened to be. Such
// a video is written without B-frames, each frame's dts its pts.
constexpr int64_t kX265BframeDelay = 2;

// The x265 parameters of a PQ stream: HDR10 SEIs with the panel as mastering
// display (luminance in 0.0001 cd/m2) and its peak as the content's light level.
std::string x265Parameters(const VideoFormat& format) {
    const Primaries& p = format.panelPrimaries;
    const bool withinDelay = format.frameCount > 0 && format.frameCount <= kX265BframeDelay;
    return std::string(withinDelay ? "bframes=0:" : "") + "log-level=error:hdr10=1:master-display=G" +
           chromaticity(p.greenX, p.greenY) + "B" + chromaticity(p.blueX, p.blueY) + "R" +
           chromaticity(p.redX, p.redY) + "WP" + chromaticity(p.whiteX, p.whiteY) + "L(" +
           std::to_string(std::llround(format.panelPeak * 10000.0)) + ",0):max-cll=" +
           std::to_string(std::lround(format.panelPeak)) + "," + std::to_string(std::lround(format.panelPeak));
}

void tagColours(const VideoFormat& format, AVColorPrimaries& primaries, AVColorTransferCharacteristic& transfer,
                AVColorSpace& matrix) {
    const bool pq = format.kind == VideoKind::Pq;
    primaries = pq ? AVCOL_PRI_BT2020 : AVCOL_PRI_BT709;
    transfer = pq ? AVCOL_TRC_SMPTE2084 : AVCOL_TRC_IEC61966_2_1;
    matrix = pq ? AVCOL_SPC_BT2020_NCL : AVCOL_SPC_BT709;
}

// Chroma sited as MPEG-2 and H.264 assume by default; 4:4:4 has no siting.
AVChromaLocation chromaLocationOf(const VideoFormat& format) {
    return fullChroma(format) ? AVCHROMA_LOC_UNSPECIFIED : AVCHROMA_LOC_LEFT;
}

}  // namespace

bool fullChroma(const VideoFormat& format) { return ((format.width | format.height) & 1) != 0; }

AVPixelFormat pixelFormatOf(const VideoFormat& format) {
    if (format.kind == VideoKind::Pq) return fullChroma(format) ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV420P10LE;
    return fullChroma(format) ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
}

FrameOwner allocateFrame(const VideoFormat& format) {
    FrameOwner frame(av_frame_alloc());
    if (!frame) return frame;
    frame->width = format.width;
    frame->height = format.height;
    frame->format = pixelFormatOf(format);
    tagColours(format, frame->color_primaries, frame->color_trc, frame->colorspace);
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->chroma_location = chromaLocationOf(format);
    if (av_frame_get_buffer(frame.get(), 0) < 0) frame.reset();
    return frame;
}

struct VideoWriter::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    uint8_t* ioBuffer = nullptr;
    AVStream* video = nullptr;
    std::vector<int> outputOf;  // per copied stream: its output stream, or -1
    std::vector<AVRational> copiedTimeBase;
    // The duration of each frame with the encoder, by its pts (the codec's
    // time base): libx264 and libx265 give their packets none.
    std::map<int64_t, int64_t> durationAt;
    bool headerWritten = false;
    ~State() {
        if (format != nullptr && format->pb != nullptr) {
            av_freep(&format->pb->buffer);
            avio_context_free(&format->pb);
        } else {
            av_freep(&ioBuffer);
        }
        avformat_free_context(format);
        avcodec_free_context(&codec);
        av_packet_free(&packet);
    }
};

void VideoWriter::check(int rc, const char* what) const {
    if (rc < 0) throw std::runtime_error(std::string(what) + ": " + avError(rc));
}

VideoWriter::VideoWriter(FILE* file, const std::string& container, const VideoFormat& format,
                         const std::vector<const AVStream*>& copied)
    : mState(new State) {
    State& s = *mState;
    check(avformat_alloc_output_context2(&s.format, nullptr, container.c_str(), nullptr), "the muxer");
    constexpr int kIoBufferSize = 1 << 16;
    s.ioBuffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    s.packet = av_packet_alloc();
    if (s.ioBuffer == nullptr || s.packet == nullptr) throw std::bad_alloc();
    s.format->pb = avio_alloc_context(s.ioBuffer, kIoBufferSize, 1, file, nullptr, writeToFile, seekInFile);
    if (s.format->pb == nullptr) throw std::bad_alloc();
    s.ioBuffer = nullptr;  // the context's now

    const bool pq = format.kind == VideoKind::Pq;
    const char* encoderName = pq ? "libx265" : "libx264";
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    if (encoder == nullptr) throw std::runtime_error(std::string("this FFmpeg has no ") + encoderName + " encoder");
    s.codec = avcodec_alloc_context3(encoder);
    if (s.codec == nullptr) throw std::bad_alloc();
    AVCodecContext& c = *s.codec;
    c.width = format.width;
    c.height = format.height;
    c.pix_fmt = pixelFormatOf(format);
    c.time_base = format.timeBase;
    c.framerate = format.frameRate;
    c.sample_aspect_ratio = av_make_q(1, 1);
    tagColours(format, c.color_primaries, c.color_trc, c.colorspace);
    c.color_range = AVCOL_RANGE_MPEG;
    c.chroma_sample_location = chromaLocationOf(format);
    c.thread_count = int(format.threads);
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", format.preset.c_str(), 0);
    av_dict_set(&options, "crf", std::to_string(format.crf).c_str(), 0);
    if (pq) av_dict_set(&options, "x265-params", x265Parameters(format).c_str(), 0);
    const int rc = avcodec_open2(s.codec, encoder, &options);
    av_dict_free(&options);
    check(rc, (std::string("cannot open the ") + encoderName + " encoder").c_str());

    s.video = avformat_new_stream(s.format, nullptr);
    if (s.video == nullptr) throw std::bad_alloc();
    check(avcodec_parameters_from_context(s.video->codecpar, s.codec), "the video stream");
    s.video->time_base = format.timeBase;
    s.video->avg_frame_rate = format.frameRate;
    // Players that know HEVC in MP4 by the hvc1 sample entry only.
    if (pq && container == "mp4") s.video->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    if (pq) addPanelSideData(s.video, format);

    for (const AVStream* source : copied) {
        s.copiedTimeBase.push_back(source->time_base);
        const AVCodecID id = source->codecpar->codec_id;
        if (avformat_query_codec(s.format->oformat, id, FF_COMPLIANCE_NORMAL) != 1) {
            mSkipped.push_back(std::string(av_get_media_type_string(source->codecpar->codec_type)) + " stream " +
                               std::to_string(source->index) + " (" + avcodec_get_name(id) + ")");
            s.outputOf.push_back(-1);
            continue;
        }
        AVStream* stream = avformat_new_stream(s.format, nullptr);
        if (stream == nullptr) throw std::bad_alloc();
        check(avcodec_parameters_copy(stream->codecpar, source->codecpar), "a copied stream");
        stream->codecpar->codec_tag = 0;  // the container's own
        stream->time_base = source->time_base;
        stream->disposition = source->disposition;
        av_dict_copy(&stream->metadata, source->metadata, 0);
        s.outputOf.push_back(stream->index);
    }
    check(avformat_write_header(s.format, nullptr), "cannot write the file's header");
    s.headerWritten = true;
    mDescription = std::string(encoderName) + " " + format.preset + " CRF " + std::to_string(format.crf) + ", " +
                   av_get_pix_fmt_name(c.pix_fmt) + (pq ? ", BT.2020 PQ" : ", BT.709 primaries, sRGB transfer");
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::drainEncoder() {
    State& s = *mState;
    for (;;) {
        const int rc = avcodec_receive_packet(s.codec, s.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        check(rc, "the video encoder");
        // The MP4 muxer ends the track (its edit list) at the last packet's
        // end: without a duration the last frame would not be shown.
        const auto duration = s.durationAt.find(s.packet->pts);
        if (duration != s.durationAt.end()) {
            if (s.packet->duration <= 0) s.packet->duration = duration->second;
            s.durationAt.erase(duration);
        }
        av_packet_rescale_ts(s.packet, s.codec->time_base, s.video->time_base);
        s.packet->stream_index = s.video->index;
        check(av_interleaved_write_frame(s.format, s.packet), "cannot write the video");
    }
}

void VideoWriter::writeFrame(AVFrame* frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    const int64_t duration = frame->duration;
#else
    const int64_t duration = frame->pkt_duration;
#endif
    if (duration > 0) mState->durationAt[frame->pts] = duration;
    check(avcodec_send_frame(mState->codec, frame), "the video encoder");
    drainEncoder();
}

void VideoWriter::writeCopied(AVPacket* packet) {
    State& s = *mState;
    const int output = s.outputOf[size_t(packet->stream_index)];
    if (output < 0) {
        av_packet_unref(packet);
        return;
    }
    av_packet_rescale_ts(packet, s.copiedTimeBase[size_t(packet->stream_index)], s.format->streams[output]->time_base);
    packet->stream_index = output;
    packet->pos = -1;
    check(av_interleaved_write_frame(s.format, packet), "cannot write a copied stream");
}

void VideoWriter::finish() {
    State& s = *mState;
    check(avcodec_send_frame(s.codec, nullptr), "the video encoder");
    drainEncoder();
    check(av_write_trailer(s.format), "cannot write the file's end");
    avio_flush(s.format->pb);
    check(s.format->pb->error, "cannot write the file");
}

}  // namespace tonemill::tool
