// HDR10+ metadata from video files FFmpeg demuxes: Matroska/WebM, MP4/MOV,
// MPEG-TS/M2TS and IVF holding HEVC or AV1. Packets are only demuxed, never
// decoded: HEVC packets are split into NAL units (length-prefixed as the
// hvcC record says, or Annex-B as in transport streams) and AV1 packets into
// OBUs, and the stream readers take it from there. Frames are put in
// presentation order by packet pts (AV1 shows its frames in stream order).

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include "tools/input/Av1Reader.h"
#include "tools/input/FfmpegSupport.h"
#include "tools/input/HevcReader.h"
#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

// Parameter sets (and any other NAL units) of an hvcC record's arrays.
// Returns the NAL length size its packets use.
unsigned readHvcC(const std::string& path, const uint8_t* data, size_t size, HevcMetadataParser& parser,
                  MetadataInput& input) {
    if (size < 23) throw InputError(path + ": hvcC record: " + std::to_string(size) + " bytes, at least 23 expected");
    const unsigned lengthSize = (data[21] & 3u) + 1;
    if (lengthSize == 3) throw InputError(path + ": hvcC record: lengthSizeMinusOne is 2 (3-byte NAL lengths are not allowed)");
    size_t pos = 23;
    const unsigned arrays = data[22];
    size_t seiInRecord = 0;
    for (unsigned a = 0; a < arrays; ++a) {
        if (size - pos < 3) throw InputError(path + ": hvcC record: ends inside array " + std::to_string(a));
        const unsigned type = data[pos] & 0x3f;
        const unsigned count = (unsigned(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        for (unsigned n = 0; n < count; ++n) {
            if (size - pos < 2) throw InputError(path + ": hvcC record: ends inside a NAL length");
            const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            if (length > size - pos) throw InputError(path + ": hvcC record: a NAL unit runs past its end");
            if (type == 33 || type == 34) parser.addNalUnit(data + pos, length, 0);
            else if (type == 39) ++seiInRecord;
            pos += length;
        }
    }
    if (seiInRecord)
        input.notes.push_back(std::to_string(seiInRecord) +
                              " SEI NAL units in the hvcC record were ignored: metadata belongs to the pictures");
    return lengthSize;
}

// FFmpeg's demuxers tell of a damaged or cut file only in their log (a
// truncated Matroska cluster ends as a normal end of file). While a file is
// read, the first error logged is kept, to be reported as the damage (and
// the demuxer's own lines are not printed); other threads and other times log
// as usual.
thread_local std::string* tLoggedError = nullptr;

void keepFirstError(void* context, int level, const char* format, va_list args) {
    if (tLoggedError == nullptr) {  // not reading here: FFmpeg's own logging
        av_log_default_callback(context, level, format, args);
        return;
    }
    if (level > AV_LOG_ERROR || !tLoggedError->empty()) return;
    char line[512];
    int printPrefix = 0;
    av_log_format_line(context, level, format, args, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    *tLoggedError = text.empty() ? "damaged data" : text;
}

class ErrorLogCapture {
public:
    ErrorLogCapture() {
        static const bool installed = [] {
            av_log_set_callback(keepFirstError);
            return true;
        }();
        (void)installed;
        tLoggedError = &mError;
    }
    ~ErrorLogCapture() { tLoggedError = nullptr; }
    const std::string& error() const { return mError; }

private:
    std::string mError;
};

}  // namespace

MetadataInput readContainerFile(const std::string& path, ReadProgress* progress) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Container;
    const ErrorLogCapture log;

    AVFormatContext* opened = nullptr;
    if (const int rc = avformat_open_input(&opened, path.c_str(), nullptr, nullptr); rc < 0)
        throw InputError(path + ": cannot open as a video file: " + ffmpegError(rc) +
                         (log.error().empty() ? "" : " (" + log.error() + ")"));
    const FormatContextOwner format(opened);
    input.container = format->iformat->name;

    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) throw InputError(path + ": no video stream (" + input.container + ")");
    AVStream* stream = format->streams[streamIndex];
    const AVCodecID codec = stream->codecpar->codec_id;
    input.codec = avcodec_get_name(codec);
    if (codec != AV_CODEC_ID_HEVC && codec != AV_CODEC_ID_AV1)
        throw InputError(path + ": the video stream is " + input.codec + "; HDR10+ is read from HEVC or AV1");
    if (av_stream_get_side_data(stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr ||
        av_dict_get(stream->metadata, "enc_key_id", nullptr, 0) != nullptr)
        throw InputError(path + ": the video track is encrypted; its metadata cannot be read");
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    input.timeBaseNum = stream->time_base.num;
    input.timeBaseDen = stream->time_base.den;

    const bool isHevc = codec == AV_CODEC_ID_HEVC;
    HevcMetadataParser hevc(input);
    Av1MetadataParser av1(input);
    const uint8_t* extradata = stream->codecpar->extradata;
    const size_t extradataSize = static_cast<size_t>(std::max(stream->codecpar->extradata_size, 0));
    unsigned lengthSize = 0;  // 0: Annex-B packets
    if (isHevc && extradataSize >= 3 && extradata[0] == 1) {
        lengthSize = readHvcC(path, extradata, extradataSize, hevc, input);
    } else if (isHevc && extradataSize > 0) {
        AnnexBSplitter splitter;
        splitter.feed(extradata, extradataSize, true,
                      [&](const uint8_t* data, size_t size, uint64_t) { hevc.addNalUnit(data, size, 0); });
    } else if (!isHevc && extradataSize >= 4 && (extradata[0] & 0x80)) {
        av1.addConfigObus(extradata + 4, extradataSize - 4);  // av1C: 4 bytes, then configOBUs
    } else if (!isHevc && extradataSize > 0) {
        av1.addConfigObus(extradata, extradataSize);
    }

    const int64_t total = format->pb ? avio_size(format->pb) : 0;
    const PacketOwner packet(av_packet_alloc());
    std::vector<int64_t> decodingPts;  // per frame, in decoding order
    bool allPtsKnown = true;
    int64_t lastReport = 0;
    size_t packetIndex = 0;
    for (;;) {
        const int rc = av_read_frame(format.get(), packet.get());
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            const int64_t at = format->pb ? avio_tell(format->pb) : -1;
            input.cutReason = path + ": cut at byte " + std::to_string(at) + ": the demuxer stopped: " + ffmpegError(rc);
            break;
        }
        struct Unref {
            AVPacket* p;
            ~Unref() { av_packet_unref(p); }
        } unref{packet.get()};
        if (packet->stream_index != streamIndex) continue;
        const uint64_t packetOffset = packet->pos >= 0 ? static_cast<uint64_t>(packet->pos) : 0;
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            input.cutReason = path + ": cut at byte " + std::to_string(packetOffset) + ": video packet " +
                              std::to_string(packetIndex) + " is incomplete or damaged";
            break;
        }
        if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr)
            throw InputError(path + ": the video track is encrypted; its metadata cannot be read");
        const size_t framesBefore = input.frames.size();
        if (isHevc) {
            auto onNal = [&](const uint8_t* data, size_t size, uint64_t offset) {
                hevc.addNalUnit(data, size, packetOffset + offset);
            };
            if (lengthSize) {
                try {
                    forEachLengthPrefixedNal(packet->data, static_cast<size_t>(packet->size), lengthSize, onNal);
                } catch (const FieldError& e) {
                    throw InputError(describeInputProblem(path, static_cast<int64_t>(input.frames.size()), e.field(),
                                                          std::string(e.what()) + " (packet " +
                                                              std::to_string(packetIndex) + " at byte " +
                                                              std::to_string(packetOffset) + ")"));
                }
            } else {
                AnnexBSplitter splitter;
                splitter.feed(packet->data, static_cast<size_t>(packet->size), true, onNal);
            }
        } else {
            av1.addObus(packet->data, static_cast<size_t>(packet->size), packetOffset);
        }
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE && input.frames.size() > framesBefore) allPtsKnown = false;
        // A packet normally holds one picture; further ones share its pts.
        for (size_t f = framesBefore; f < input.frames.size(); ++f) decodingPts.push_back(pts);
        ++packetIndex;
        if (progress && format->pb) {
            const int64_t at = avio_tell(format->pb);
            if (at - lastReport >= (1 << 20)) {
                progress->bytesRead(static_cast<uint64_t>(at), static_cast<uint64_t>(std::max<int64_t>(total, at)));
                lastReport = at;
            }
        }
    }
    if (progress && total > 0) progress->bytesRead(static_cast<uint64_t>(total), static_cast<uint64_t>(total));
    if (!input.wasCut() && !log.error().empty()) {
        const int64_t at = format->pb ? avio_tell(format->pb) : -1;
        input.cutReason = path + ": cut or damaged at byte " + std::to_string(at) + ": " + log.error();
    }

    if (input.frames.empty() && input.wasCut()) throw InputError(input.cutReason + "; no frame could be read before");
    if (isHevc) {
        // Presentation order by pts; the picture order count when pts are missing.
        hevc.finish(!allPtsKnown);
        if (allPtsKnown) {
            std::vector<size_t> order(input.frames.size());
            std::iota(order.begin(), order.end(), size_t(0));
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return decodingPts[a] < decodingPts[b]; });
            std::vector<int32_t> frames(order.size());
            std::vector<int64_t> pts(order.size());
            for (size_t i = 0; i < order.size(); ++i) {
                frames[i] = input.frames[order[i]];
                pts[i] = decodingPts[order[i]];
            }
            input.frames = std::move(frames);
            input.framePts = std::move(pts);
        }
    } else {
        av1.finish();
        if (allPtsKnown) input.framePts = std::move(decodingPts);
    }
    return input;
}

}  // namespace tonemill::tool
