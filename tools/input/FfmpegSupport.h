#pragma once

// What the readers and the decoder share of FFmpeg: its error text and owners
// for the contexts it allocates.

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace tonemill::tool {

// FFmpeg's text for an AVERROR code.
inline std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using FormatContextOwner = std::unique_ptr<AVFormatContext, FormatCloser>;
using PacketOwner = std::unique_ptr<AVPacket, PacketFreer>;

}  // namespace tonemill::tool
