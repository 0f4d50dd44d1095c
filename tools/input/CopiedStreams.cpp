#include "tools/input/CopiedStreams.h"

#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/input/FfmpegLog.h"

namespace tonemill::tool {

CopiedStreams::CopiedStreams(const std::string& path) {
    silenceFfmpegLog();
    AVFormatContext* format = nullptr;
    int rc = avformat_open_input(&format, readablePath(path).c_str(), nullptr, nullptr);
    if (rc < 0) throw InputError(path + ": not a file FFmpeg can read (" + ffmpegError(rc) + ")");
    mFormat.reset(format);
    // A stream without codec parameters in its header (MPEG-TS) needs them probed.
    bool complete = true;
    for (unsigned i = 0; i < format->nb_streams; ++i)
        complete = complete && format->streams[i]->codecpar->codec_id != AV_CODEC_ID_NONE;
    if (!complete && (rc = avformat_find_stream_info(format, nullptr)) < 0)
        throw InputError(path + ": cannot read the stream information (" + ffmpegError(rc) + ")");
    mCopiedIndexOf.assign(format->nb_streams, -1);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
            format->streams[i]->discard = AVDISCARD_ALL;
            continue;
        }
        mCopiedIndexOf[i] = int(mStreams.size());
        mStreams.push_back({stream, int(mStreams.size())});
    }
}

bool CopiedStreams::next(AVPacket* packet) {
    if (mStreams.empty()) return false;
    for (;;) {
        if (av_read_frame(mFormat.get(), packet) < 0) return false;
        const int copied = mCopiedIndexOf[size_t(packet->stream_index)];
        if (copied >= 0) {
            packet->stream_index = copied;
            return true;
        }
        av_packet_unref(packet);
    }
}

}  // namespace tonemill::tool
