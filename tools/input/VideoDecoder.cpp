#include "tools/input/VideoDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <new>
#include <set>

#include "tools/input/FfmpegLog.h"
#include "tools/input/FfmpegSupport.h"
#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"

namespace tonemill::tool {

namespace {

// Copies one plane of `frame`, keeping its code values.
void copyPlane(const AVFrame* frame, int plane, int width, int height, int depth, PixelVector<uint16_t>& out) {
    out.resize(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = frame->data[plane] + ptrdiff_t(y) * frame->linesize[plane];
        uint16_t* dst = &out[size_t(y) * size_t(width)];
        if (depth <= 8) {
            for (int x = 0; x < width; ++x) dst[x] = row[x];
        } else {
            const uint16_t* words = reinterpret_cast<const uint16_t*>(row);
            std::copy(words, words + width, dst);
        }
    }
}

// The number a decoder stored in one of a frame's enum fields. The fields
// hold what the stream coded (an AV1 sequence header's 8-bit matrix code
// goes in unchecked), and loading an enum object whose value is none of the
// enum's is undefined: the bytes are read as the int they are.
template <class Enum>
int codeOf(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's enums are stored as int");
    int code;
    std::memcpy(&code, &field, sizeof code);
    return code;
}

// FFmpeg's name for an enum code below `count`, or "code N" for one the
// enum does not have (which is never converted to the enum).
template <class Enum>
std::string nameOf(int code, int count, const char* (*name)(Enum)) {
    const char* known = code >= 0 && code < count ? name(Enum(code)) : nullptr;
    return known ? std::string(known) : "code " + std::to_string(code);
}

// The mastering display and content light levels FFmpeg gives as side data
// (of a frame or of a stream), in cd/m².
void addStaticMetadata(const AVMasteringDisplayMetadata* mastering, const AVContentLightMetadata* light,
                       StaticMetadata& out) {
    if (mastering != nullptr && mastering->has_luminance) {
        out.masteringPeak = av_q2d(mastering->max_luminance);
        out.masteringMin = av_q2d(mastering->min_luminance);
    }
    if (light != nullptr) {
        out.maxCll = light->MaxCLL;
        out.maxFall = light->MaxFALL;
    }
}

StaticMetadata staticMetadataOf(const AVFrame* f) {
    StaticMetadata m;
    const AVFrameSideData* mastering = av_frame_get_side_data(f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
    const AVFrameSideData* light = av_frame_get_side_data(f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
    addStaticMetadata(mastering ? reinterpret_cast<const AVMasteringDisplayMetadata*>(mastering->data) : nullptr,
                      light ? reinterpret_cast<const AVContentLightMetadata*>(light->data) : nullptr, m);
    return m;
}

ColourTags tagsOf(const AVFrame* f) {
    ColourTags t;
    t.primaries = codeOf(f->color_primaries);
    t.transfer = codeOf(f->color_trc);
    t.matrix = codeOf(f->colorspace);
    t.primariesName = nameOf(t.primaries, AVCOL_PRI_NB, av_color_primaries_name);
    t.transferName = nameOf(t.transfer, AVCOL_TRC_NB, av_color_transfer_name);
    t.matrixName = nameOf(t.matrix, AVCOL_SPC_NB, av_color_space_name);
    return t;
}

// A decoded frame's format into `picture` (every field but the samples; the
// tags as the decoder read them for the frame's DecodedFrameInfo); returns
// the samples' bit depth. Throws InputError for a pixel format that is not
// planar Y'CbCr of 8 to 16 bits.
int describeFrame(const AVFrame* f, const DecodedFrameInfo& info, const std::string& path, YcbcrPicture& picture) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const bool planarYcbcr = d != nullptr && d->nb_components == 3 && (d->flags & AV_PIX_FMT_FLAG_PLANAR) &&
                             !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_PAL |
                                           AV_PIX_FMT_FLAG_FLOAT)) &&
                             d->comp[0].plane == 0 && d->comp[1].plane == 1 && d->comp[2].plane == 2 &&
                             d->comp[0].depth >= 8 && d->comp[0].depth <= 16 && d->comp[0].shift == 0;
    if (!planarYcbcr)
        throw InputError(describeInputProblem(
            path, info.index, "", std::string("pixel format ") + (d ? d->name : "unknown") + " is not planar Y'CbCr of 8 to 16 bits"));
    picture.width = f->width;
    picture.height = f->height;
    picture.chromaShiftX = d->log2_chroma_w;
    picture.chromaShiftY = d->log2_chroma_h;
    picture.fullRange = codeOf(f->color_range) == AVCOL_RANGE_JPEG;
    const int location = codeOf(f->chroma_location);
    picture.chromaLocation = location >= 0 && location <= int(ChromaLocation::Bottom) ? ChromaLocation(location)
                                                                                       : ChromaLocation::Unspecified;
    picture.tags = info.tags;
    picture.bitDepth = d->comp[0].depth;
    return d->comp[0].depth;
}

// A decoded frame's samples into `picture`, keeping their code values.
void copyFrame(const AVFrame* f, const DecodedFrameInfo& info, const std::string& path, YcbcrPicture& picture) {
    const int depth = describeFrame(f, info, path, picture);
    copyPlane(f, 0, f->width, f->height, depth, picture.y);
    copyPlane(f, 1, picture.chromaWidth(), picture.chromaHeight(), depth, picture.cb);
    copyPlane(f, 2, picture.chromaWidth(), picture.chromaHeight(), depth, picture.cr);
}

}  // namespace

struct VideoDecoderState {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    bool draining = false;
    bool finished = false;
    bool numberByPts = false;   // after a seek: frames numbered by their pts's rank until the target
    int64_t firstPts = AV_NOPTS_VALUE;  // frame 0's
    bool seekable = false;      // the container has time stamps to seek by
    // The time stamps of the packets the container's edit list discards (an
    // MP4 trimmed at its start keeps the frames before the cut that the
    // others need to decode). FFmpeg's own decoders drop their frames;
    // libdav1d returns them, with the packet's time stamp.
    std::set<int64_t> discardedPts;
    ~VideoDecoderState() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

VideoDecoder::VideoDecoder(const std::string& path, unsigned threads, Threading threading, int64_t maxPixels)
    : mPath(path), mThreads(threads), mThreading(threading), mMaxPixels(maxPixels) {
    mState = open();
}

std::unique_ptr<VideoDecoderState> VideoDecoder::open() {
    const std::string& path = mPath;
    auto state = std::make_unique<VideoDecoderState>();
    // The libraries' own messages would interleave with ours; their errors
    // come back as return codes, which we report.
    silenceFfmpegLog();
    VideoDecoderState& s = *state;
    int rc = avformat_open_input(&s.format, readablePath(path).c_str(), nullptr, nullptr);
    if (rc < 0) throw InputError(path + ": not a video file FFmpeg can read (" + ffmpegError(rc) + ")");
    // The stream information is probed only when the container does not name
    // the video's codec: for an elementary stream, probing decodes the first
    // frame once more (a fifth of a second for a 4K frame).
    bool codecKnown = false;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const AVCodecParameters* p = s.format->streams[i]->codecpar;
        codecKnown = codecKnown || (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id != AV_CODEC_ID_NONE);
    }
    if (!codecKnown) {
        rc = avformat_find_stream_info(s.format, nullptr);
        if (rc < 0) throw InputError(path + ": cannot read the stream information (" + ffmpegError(rc) + ")");
    }
    rc = av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (rc < 0) throw InputError(path + ": no video stream");
    s.stream = rc;
    const AVStream* stream = s.format->streams[s.stream];
    const AVCodecID id = stream->codecpar->codec_id;
    // AV1 through libdav1d; everything else through libavcodec's own decoder.
    const AVCodec* decoder = id == AV_CODEC_ID_AV1 ? avcodec_find_decoder_by_name("libdav1d") : nullptr;
    if (decoder == nullptr) decoder = avcodec_find_decoder(id);
    if (decoder == nullptr)
        throw InputError(path + ": no decoder for its video (" + avcodec_get_name(id) + ")");
    s.codec = avcodec_alloc_context3(decoder);
    s.packet = av_packet_alloc();
    s.frame = av_frame_alloc();
    if (!s.codec || !s.packet || !s.frame) throw std::bad_alloc();
    rc = avcodec_parameters_to_context(s.codec, stream->codecpar);
    if (rc < 0) throw InputError(path + ": cannot set up the decoder (" + ffmpegError(rc) + ")");
    // The picture size comes from the stream's own headers: a container's
    // track header may claim another (65535x65535 for a 320x180 stream), and
    // the decoder would refuse to open with it.
    s.codec->width = s.codec->height = 0;
    s.codec->coded_width = s.codec->coded_height = 0;
    s.codec->max_pixels = mMaxPixels;
    s.codec->thread_count = int(mThreads);
    s.codec->thread_type = mThreading == Threading::Frames ? FF_THREAD_FRAME : FF_THREAD_SLICE;
    rc = avcodec_open2(s.codec, decoder, nullptr);
    // EAGAIN: its threads could not be started (no memory for their stacks).
    if (rc == AVERROR(ENOMEM) || rc == AVERROR(EAGAIN)) throw std::bad_alloc();
    if (rc < 0) throw InputError(path + ": cannot open the " + decoder->name + " decoder (" + ffmpegError(rc) + ")");
    checkPictureSize(s.codec->width, s.codec->height);  // from a configuration record read at opening
    mAnnouncedFrames = stream->nb_frames;
    mStreamStatic = {};
    addStaticMetadata(reinterpret_cast<const AVMasteringDisplayMetadata*>(
                          av_stream_get_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, nullptr)),
                      reinterpret_cast<const AVContentLightMetadata*>(
                          av_stream_get_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, nullptr)),
                      mStreamStatic);
    mTimeBase = {stream->time_base.num, stream->time_base.den};
    const char* pixelFormat = av_get_pix_fmt_name(s.codec->pix_fmt);
    mDescription = std::string(avcodec_get_name(id)) + " (" + decoder->name + ") in " + s.format->iformat->name;
    // Decoders that read no header at opening leave the size to the first
    // picture; the description then takes the container's.
    const int width = s.codec->width > 0 ? s.codec->width : stream->codecpar->width;
    const int height = s.codec->width > 0 ? s.codec->height : stream->codecpar->height;
    if (width > 0)
        mDescription += ", " + std::to_string(width) + "x" + std::to_string(height) +
                        (pixelFormat ? std::string(" ") + pixelFormat : std::string());
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) mFrameRate = {rate.num, rate.den};
    // MPEG-TS and IVF, opened without probing, give no rate: the seek is
    // left to the containers with an index (Matroska, MP4), where FFmpeg
    // lands on the key frame before a time stamp.
    s.seekable = !(s.format->iformat->flags & AVFMT_NOTIMESTAMPS) && rate.num > 0 && rate.den > 0 &&
                 stream->time_base.num > 0 && stream->time_base.den > 0;
    return state;
}

void VideoDecoder::checkPictureSize(int64_t width, int64_t height) const {
    if (width * height <= mMaxPixels) return;
    throw PictureSizeError(mPath + ": the pictures are " + std::to_string(width) + "x" + std::to_string(height) +
                           " (" + std::to_string(width * height) + " pixels), more than the limit of " +
                           std::to_string(mMaxPixels) + " pixels (raise it with --max-pixels)");
}

VideoDecoder::~VideoDecoder() = default;

void VideoDecoder::rewind() {
    mState.reset();  // the old contexts go before the new ones are made
    mState = open();
    mDecoded = 0;
}

void VideoDecoder::setFramePts(std::vector<int64_t> pts) {
    // A rank is a frame's number only where no two frames share a time stamp.
    for (size_t i = 1; i < pts.size(); ++i)
        if (pts[i] <= pts[i - 1]) pts.clear();
    mFramePts = std::move(pts);
}

int64_t VideoDecoder::frameNumberFromPts() const {
    const int64_t pts = mState->frame->best_effort_timestamp;
    const auto at = std::lower_bound(mFramePts.begin(), mFramePts.end(), pts);
    if (pts == AV_NOPTS_VALUE || at == mFramePts.end() || *at != pts) return -1;
    return at - mFramePts.begin();
}

int64_t VideoDecoder::firstPts() const {
    return mState->firstPts != AV_NOPTS_VALUE ? mState->firstPts : INT64_MIN;
}

void VideoDecoder::seekToFrame(int64_t index) {
    if (index < 0) throw std::invalid_argument("seekToFrame: a negative frame number");
    mSkipUntil = index;
    if (index < mDecoded || mState->numberByPts) rewind();
    VideoDecoderState& s = *mState;
    // Without the frames' time stamps, or to a frame the film does not
    // have: decoded and discarded from here.
    if (!s.seekable || index == mDecoded || size_t(index) >= mFramePts.size()) return;
    if (av_seek_frame(s.format, s.stream, mFramePts[size_t(index)], AVSEEK_FLAG_BACKWARD) < 0) {
        if (mDecoded != 0) rewind();  // counted from frame 0
        return;
    }
    avcodec_flush_buffers(s.codec);
    s.draining = s.finished = false;
    s.numberByPts = true;
    s.firstPts = mFramePts.front();
    mDecoded = index;
}

bool VideoDecoder::decodeNext() {
    VideoDecoderState& s = *mState;
    auto failure = [&](const std::string& what, int rc) {
        // Memory running out is the machine's limit, not damage in the film.
        if (rc == AVERROR(ENOMEM)) throw std::bad_alloc();
        // A decoder refuses a picture over max_pixels as invalid data: say why.
        checkPictureSize(s.codec->width, s.codec->height);
        // libdav1d refuses it as out of range, before it gives the size.
        const AVCodecParameters* container = s.format->streams[s.stream]->codecpar;
        if (rc == AVERROR(ERANGE) && s.codec->width == 0)
            throw PictureSizeError(mPath + ": a picture is larger than the limit of " + std::to_string(mMaxPixels) +
                                   " pixels (the container says " + std::to_string(container->width) + "x" +
                                   std::to_string(container->height) + "; raise the limit with --max-pixels)");
        return InputError(describeInputProblem(mPath, mDecoded, "", what + " (" + ffmpegError(rc) + ")"));
    };
    while (!s.finished) {
        int rc = avcodec_receive_frame(s.codec, s.frame);
        if (rc == 0 && s.frame->pts != AV_NOPTS_VALUE && s.discardedPts.count(s.frame->pts) != 0) {
            av_frame_unref(s.frame);  // no player shows it, and the readers do not count it
            continue;
        }
        if (rc == 0) break;
        if (rc == AVERROR_EOF) {
            s.finished = true;
            break;
        }
        if (rc != AVERROR(EAGAIN)) throw failure("the video cannot be decoded", rc);
        if (s.draining) {
            s.finished = true;
            break;
        }
        // The decoder wants more: the next packet of our stream, or the end.
        for (;;) {
            rc = av_read_frame(s.format, s.packet);
            if (rc == AVERROR_EOF) {
                avcodec_send_packet(s.codec, nullptr);
                s.draining = true;
                break;
            }
            if (rc < 0) throw failure("the file cannot be read", rc);
            if (s.packet->stream_index != s.stream) {
                av_packet_unref(s.packet);
                continue;
            }
            if ((s.packet->flags & AV_PKT_FLAG_DISCARD) && s.packet->pts != AV_NOPTS_VALUE)
                s.discardedPts.insert(s.packet->pts);
            rc = avcodec_send_packet(s.codec, s.packet);
            av_packet_unref(s.packet);
            if (rc < 0 && rc != AVERROR(EAGAIN)) throw failure("the video cannot be decoded", rc);
            break;
        }
    }
    if (s.finished) return false;
    mAnyDecoded = true;
    return true;
}

struct DecodedFrame::Held {
    AVFrame* frame = av_frame_alloc();
    std::string path;
    DecodedFrameInfo info;
    ~Held() { av_frame_free(&frame); }
};

bool VideoDecoder::advance(DecodedFrameInfo& info) {
    for (;;) {
        if (!decodeNext()) {
            if (!mAnyDecoded) throw InputError(mPath + ": no picture could be decoded from its video stream");
            return false;
        }
        VideoDecoderState& s = *mState;
        if (s.numberByPts) {
            const int64_t number = frameNumberFromPts();
            if (number < 0 || number > mSkipUntil) {
                // No time stamp, or the seek landed past the frame: from the start.
                const int64_t target = mSkipUntil;
                rewind();
                mSkipUntil = target;
                continue;
            }
            if (number < mSkipUntil) {
                av_frame_unref(s.frame);
                continue;
            }
            // The target: from here on frames are counted.
            s.numberByPts = false;
            mDecoded = number;
            break;
        }
        if (mDecoded == 0) s.firstPts = s.frame->best_effort_timestamp;
        if (mDecoded < mSkipUntil) {
            ++mDecoded;
            av_frame_unref(s.frame);
            continue;
        }
        break;
    }
    const AVFrame* f = mState->frame;
    checkPictureSize(f->width, f->height);  // for a decoder that does not look at max_pixels
    info.index = mDecoded++;
    info.pts = f->best_effort_timestamp != AV_NOPTS_VALUE ? f->best_effort_timestamp : INT64_MIN;
    info.hdr10PlusSideData = av_frame_get_side_data(f, AV_FRAME_DATA_DYNAMIC_HDR_PLUS) != nullptr;
    info.tags = tagsOf(f);
    info.bt2020Pq = info.tags.pqMatrixAndTransfer();
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    info.bitDepth = d != nullptr ? d->comp[0].depth : 0;
    info.staticMetadata = staticMetadataOf(f);
    return true;
}

StaticMetadata readFilmStaticMetadata(const std::string& path, int64_t maxPixels) {
    VideoDecoder decoder(path, 4, VideoDecoder::Threading::Rows, maxPixels);
    DecodedFrameInfo info;
    if (decoder.next(nullptr, info) && info.staticMetadata.any()) return info.staticMetadata;
    return decoder.streamStaticMetadata();
}

void TransferRule::check(const DecodedFrameInfo& info) {
    TransferTaken taken = transferTaken(info.tags, info.bitDepth, mAssumePq);
    if (!taken.refusal.empty()) throw InputError(describeInputProblem(mPath, info.index, "", taken.refusal));
    if (mNote.empty()) mNote = std::move(taken.note);
}

bool VideoDecoder::next(YcbcrPicture* picture, DecodedFrameInfo& info) {
    if (!advance(info)) return false;
    AVFrame* f = mState->frame;
    if (picture != nullptr) {
        try {
            copyFrame(f, info, mPath, *picture);
        } catch (...) {
            av_frame_unref(f);
            throw;
        }
    }
    av_frame_unref(f);
    return true;
}

bool VideoDecoder::next(DecodedFrame& frame, DecodedFrameInfo& info) {
    if (!advance(info)) return false;
    av_frame_unref(frame.mHeld->frame);
    av_frame_move_ref(frame.mHeld->frame, mState->frame);
    frame.mHeld->path = mPath;
    frame.mHeld->info = info;
    return true;
}

DecodedFrame::DecodedFrame() : mHeld(new Held) {
    if (mHeld->frame == nullptr) throw std::bad_alloc();
}

DecodedFrame::~DecodedFrame() = default;

void DecodedFrame::copyTo(YcbcrPicture& picture) const { copyFrame(mHeld->frame, mHeld->info, mHeld->path, picture); }

bool DecodedFrame::planes(YcbcrPicture& format, YcbcrPlanes& planes) const {
    const AVFrame* f = mHeld->frame;
    if (describeFrame(f, mHeld->info, mHeld->path, format) <= 8) return false;
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = reinterpret_cast<const uint16_t*>(f->data[p]);
        planes.stride[p] = f->linesize[p];
    }
    return true;
}

}  // namespace tonemill::tool
