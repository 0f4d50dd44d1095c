// HDR10+ metadata from video files FFmpeg demuxes: Matroska/WebM, MP4/MOV,
// MPEG-TS/M2TS and IVF holding HEVC or AV1. Packets are only demuxed, never
// decoded: HEVC packets are split into NAL units (length-prefixed as the
// hvcC record says, or Annex-B as in transport streams) and AV1 packets into
// OBUs, and the stream readers take it from there. Frames are put in
// presentation order by packet pts (AV1 shows its frames in stream order).

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "tools/input/Av1Reader.h"
#include "tools/input/FfmpegLog.h"
#include "tools/input/FfmpegSupport.h"
#include "tools/input/HevcReader.h"
#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

// The demuxer of an open file, and the video stream whose metadata is read.
struct VideoTrack {
    FormatContextOwner format;
    AVStream* stream = nullptr;
};

// Opens `input.path` and finds its video stream, noting the container, the
// codec and the time base in `input`; InputError when the file holds no
// HEVC or AV1 video that can be read.
VideoTrack openVideoTrack(MetadataInput& input, const FfmpegErrorCapture& log) {
    const std::string& path = input.path;
    AVFormatContext* opened = nullptr;
    if (const int rc = avformat_open_input(&opened, readablePath(path).c_str(), nullptr, nullptr); rc < 0)
        throw InputError(path + ": cannot open as a video file: " + ffmpegError(rc) +
                         (log.error().empty() ? "" : " (" + log.error() + ")"));
    VideoTrack track{FormatContextOwner(opened)};
    AVFormatContext* const format = track.format.get();
    input.container = format->iformat->name;

    const int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0) throw InputError(path + ": no video stream (" + input.container + ")");
    track.stream = format->streams[streamIndex];
    const AVCodecID codec = track.stream->codecpar->codec_id;
    input.codec = avcodec_get_name(codec);
    if (codec != AV_CODEC_ID_HEVC && codec != AV_CODEC_ID_AV1)
        throw InputError(path + ": the video stream is " + input.codec + "; HDR10+ is read from HEVC or AV1");
    if (av_stream_get_side_data(track.stream, AV_PKT_DATA_ENCRYPTION_INIT_INFO, nullptr) != nullptr ||
        av_dict_get(track.stream->metadata, "enc_key_id", nullptr, 0) != nullptr)
        throw InputError(path + ": the video track is encrypted; its metadata cannot be read");
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    input.timeBaseNum = track.stream->time_base.num;
    input.timeBaseDen = track.stream->time_base.den;
    return track;
}

// The codec part for the track's codec, with its configuration record read.
std::unique_ptr<StreamCodec> openCodec(const VideoTrack& track, MetadataInput& input) {
    std::unique_ptr<StreamCodec> codec;
    if (track.stream->codecpar->codec_id == AV_CODEC_ID_HEVC)
        codec = std::make_unique<HevcMetadataParser>(input);
    else
        codec = std::make_unique<Av1MetadataParser>(input);
    const AVCodecParameters& parameters = *track.stream->codecpar;
    codec->addConfiguration(parameters.extradata, static_cast<size_t>(std::max(parameters.extradata_size, 0)));
    return codec;
}

// The timestamps of the frames in decoding order: each takes its packet's
// pts (or dts); a packet normally holds one frame, further ones share it.
struct DecodingTimestamps {
    std::vector<int64_t> pts;  // per frame
    // Per frame: its packet lies outside the film the container's edit list
    // makes (an MP4 trimmed at its start keeps the frames before the cut
    // that the others need to decode, each packet marked to be discarded).
    // No player shows these frames, and FFmpeg's decoders drop them.
    std::vector<bool> discarded;
    bool allKnown = true;
    size_t framesBeforeLastPacket = 0;  // the frames of every video packet but the last
    int64_t lastPacketEnd = -1;         // the last video packet's position plus its size
    // Where the file was last read cleanly when FFmpeg first logged an error:
    // the end of the last packet (of any stream) read before it; the cut or
    // the damage lies after it. -1 when nothing was logged while reading.
    int64_t cleanUntil = -1;
};

// Tells `progress` how far the demuxer has read, each time another MiB is done.
class DemuxProgress {
public:
    DemuxProgress(ReadProgress* progress, AVIOContext* io)
        : mProgress(io ? progress : nullptr), mIo(io), mTotal(io ? avio_size(io) : 0) {}
    void update() {
        if (!mProgress) return;
        const int64_t at = avio_tell(mIo);
        if (at - mLastReport < (1 << 20)) return;
        mProgress->bytesRead(static_cast<uint64_t>(at), static_cast<uint64_t>(std::max<int64_t>(mTotal, at)));
        mLastReport = at;
    }
    void finish() {
        if (mProgress && mTotal > 0) mProgress->bytesRead(static_cast<uint64_t>(mTotal), static_cast<uint64_t>(mTotal));
    }

private:
    ReadProgress* mProgress;
    AVIOContext* mIo;
    int64_t mTotal;
    int64_t mLastReport = 0;
};

// Hands every packet of the track to `codec` until the file ends or is cut
// (recorded in `input`); returns the frames' timestamps.
DecodingTimestamps readPackets(const VideoTrack& track, StreamCodec& codec, MetadataInput& input,
                               const FfmpegErrorCapture& log, ReadProgress* progress) {
    AVFormatContext* const format = track.format.get();
    const std::string& path = input.path;
    DemuxProgress demuxProgress(progress, format->pb);
    const PacketOwner packet(av_packet_alloc());
    DecodingTimestamps timestamps;
    size_t packetIndex = 0;
    int64_t readCleanlyUntil = 0;
    for (;;) {
        const bool cleanSoFar = log.error().empty();
        const int rc = av_read_frame(format, packet.get());
        if (cleanSoFar && !log.error().empty()) timestamps.cleanUntil = readCleanlyUntil;
        if (rc == AVERROR_EOF) break;
        if (rc < 0) {
            const int64_t at = format->pb ? avio_tell(format->pb) : -1;
            input.cutReason =
                path + ": cut at byte " + std::to_string(at) + ": the demuxer stopped: " + ffmpegError(rc);
            break;
        }
        struct Unref {
            AVPacket* p;
            ~Unref() { av_packet_unref(p); }
        } unref{packet.get()};
        if (log.error().empty() && packet->pos >= 0)
            readCleanlyUntil = std::max(readCleanlyUntil, packet->pos + int64_t(packet->size));
        if (packet->stream_index != track.stream->index) continue;
        const uint64_t packetOffset = packet->pos >= 0 ? static_cast<uint64_t>(packet->pos) : 0;
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            input.cutReason = path + ": cut at byte " + std::to_string(packetOffset) + ": video packet " +
                              std::to_string(packetIndex) + " is incomplete or damaged";
            break;
        }
        if (av_packet_get_side_data(packet.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr)
            throw InputError(path + ": the video track is encrypted; its metadata cannot be read");
        const size_t framesBefore = input.frames.size();
        timestamps.framesBeforeLastPacket = framesBefore;
        if (packet->pos >= 0) timestamps.lastPacketEnd = packet->pos + packet->size;
        codec.addPacket(packet->data, static_cast<size_t>(packet->size), packetOffset, packetIndex);
        const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (pts == AV_NOPTS_VALUE && input.frames.size() > framesBefore) timestamps.allKnown = false;
        timestamps.pts.resize(input.frames.size(), pts);
        const bool discard = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
        timestamps.discarded.resize(input.frames.size(), discard);
        ++packetIndex;
        demuxProgress.update();
    }
    demuxProgress.finish();
    return timestamps;
}

// Demuxers that end a cut file as if it were whole: a transport stream's
// final PES packet is handed out however short (its header rarely gives a
// length for video), and an IVF file cut inside a frame header ends like one
// that ends there. Records the cut in `input` and drops the frames of the
// last packet when it is incomplete.
void findSilentCut(const VideoTrack& track, MetadataInput& input, DecodingTimestamps& timestamps) {
    AVIOContext* const io = track.format->pb;
    if (input.wasCut() || io == nullptr) return;
    const int64_t size = avio_size(io);
    if (size <= 0) return;
    if (input.container == "mpegts") {
        // 188-byte packets, 192 in M2TS (a 4-byte time code first), 204 with Reed-Solomon bytes.
        if (size % 188 == 0 || size % 192 == 0 || size % 204 == 0) return;
        input.cutReason = input.path + ": cut at byte " + std::to_string(size) +
                          ": the file ends inside a transport packet, so its last video packet is incomplete";
        input.frames.resize(timestamps.framesBeforeLastPacket);
        input.ownPayload.resize(timestamps.framesBeforeLastPacket);
        timestamps.pts.resize(timestamps.framesBeforeLastPacket);
        timestamps.discarded.resize(timestamps.framesBeforeLastPacket);
    } else if (input.container == "ivf" && timestamps.lastPacketEnd >= 0) {
        // A packet's position is that of its frame header.
        constexpr int64_t kFrameHeaderBytes = 12;  // 4 bytes of frame size, 8 of pts
        const int64_t lastFrameEnd = timestamps.lastPacketEnd + kFrameHeaderBytes;
        if (lastFrameEnd >= size) return;
        const int64_t left = size - lastFrameEnd;
        input.cutReason = input.path + ": cut at byte " + std::to_string(lastFrameEnd) + ": " +
                          (left < kFrameHeaderBytes ? "the file ends inside an IVF frame header (" +
                                                          std::to_string(left) + " of its 12 bytes)"
                                                    : std::to_string(left) + " bytes after the last frame are not a whole IVF frame");
    }
}

// A cut file loses frames out of presentation order (B-frames come after the
// frames they refer to): frames are numbered by their pts from the first
// frame's, and only the unbroken run from frame 0 is kept, so that no frame
// takes another's number. Needs the frames in presentation order.
void keepUnbrokenRun(const VideoTrack& track, MetadataInput& input) {
    if (!input.wasCut() || input.framePts.empty()) return;
    AVRational rate = track.stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = track.stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0 || input.timeBaseNum <= 0 || input.timeBaseDen <= 0) return;
    // Frames per pts unit: a frame's number is its pts distance from frame 0 times this.
    const double framesPerTick = av_q2d(rate) * (double(input.timeBaseNum) / double(input.timeBaseDen));
    const int64_t first = input.framePts.front();
    size_t kept = 0;
    while (kept < input.framePts.size() &&
           std::llround(double(input.framePts[kept] - first) * framesPerTick) == int64_t(kept))
        ++kept;
    if (kept == input.frames.size()) return;
    const size_t left = input.frames.size() - kept;
    input.notes.push_back("frame " + std::to_string(kept) + " is missing; the " + std::to_string(left) +
                          (left == 1 ? " frame after it was" : " frames after it were") + " left out");
    input.frames.resize(kept);
    input.ownPayload.resize(kept);
    input.framePts.resize(kept);
}

// Puts the frames, in decoding order with `timestamps`, in presentation
// order, keeps the timestamps with them, and leaves out the frames the edit
// list discards (the rest keep the payloads in effect for them, as a player
// shows them).
void orderByTimestamps(MetadataInput& input, const DecodingTimestamps& timestamps) {
    const std::vector<int64_t>& decodingPts = timestamps.pts;
    std::vector<size_t> order(input.frames.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return decodingPts[a] < decodingPts[b]; });
    std::vector<int32_t> frames;
    std::vector<bool> own;
    std::vector<int64_t> pts;
    for (const size_t f : order) {
        if (timestamps.discarded[f]) continue;
        frames.push_back(input.frames[f]);
        own.push_back(input.ownPayload[f]);
        pts.push_back(decodingPts[f]);
    }
    const size_t left = order.size() - frames.size();
    if (left > 0)
        input.notes.push_back(std::to_string(left) + (left == 1 ? " frame" : " frames") +
                              " outside the edit list " + (left == 1 ? "is" : "are") +
                              " not counted (no player shows them)");
    input.frames = std::move(frames);
    input.ownPayload = std::move(own);
    input.framePts = std::move(pts);
}

}  // namespace

MetadataInput readContainerFile(const std::string& path, ReadProgress* progress) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Container;
    const FfmpegErrorCapture log;
    const VideoTrack track = openVideoTrack(input, log);
    const std::unique_ptr<StreamCodec> codec = openCodec(track, input);
    DecodingTimestamps timestamps = readPackets(track, *codec, input, log, progress);
    if (!input.wasCut() && !log.error().empty()) {
        // FFmpeg names no position of its own; what is known is how far the
        // file read cleanly (an error while opening: from the start).
        const int64_t after = std::max<int64_t>(timestamps.cleanUntil, 0);
        input.cutReason = path + ": cut or damaged after byte " + std::to_string(after) + ": " + log.error();
    }
    findSilentCut(track, input, timestamps);
    if (input.frames.empty() && input.wasCut()) throw InputError(input.cutReason + "; no frame could be read before");
    // Presentation order by pts; the codec's own order when pts are missing.
    codec->finish(timestamps.allKnown);
    if (!timestamps.allKnown) return input;
    if (codec->showsFramesInStreamOrder() &&
        std::find(timestamps.discarded.begin(), timestamps.discarded.end(), true) == timestamps.discarded.end())
        input.framePts = std::move(timestamps.pts);
    else
        orderByTimestamps(input, timestamps);
    keepUnbrokenRun(track, input);
    return input;
}

}  // namespace tonemill::tool
