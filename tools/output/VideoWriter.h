#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

// The two kinds of video `render` writes: SDR (8-bit H.264 by libx264,
// BT.709 primaries and matrix, the sRGB transfer, limited range) and PQ
// (10-bit HEVC by libx265, BT.2020 primaries and matrix, the PQ transfer,
// limited range, with the panel as mastering display). Both 4:2:0, or 4:4:4
// for a picture of odd width or height, which 4:2:0 cannot code at its size.
enum class VideoKind { Sdr, Pq };

struct VideoFormat {
    VideoKind kind = VideoKind::Sdr;
    int width = 0;
    int height = 0;
    AVRational timeBase{1, 1000};  // of the frames' pts
    AVRational frameRate{0, 1};    // average; {0, 1} when unknown
    std::string preset = "medium";
    int crf = 18;
    unsigned threads = 0;          // the encoder's; 0: its own choice
    int64_t frameCount = 0;        // the frames to be written; 0: not known
    // PQ: the mastering display (the panel): its primaries and peak.
    Primaries panelPrimaries = kBt709Primaries;
    double panelPeak = 1000.0;     // nits
};

// Whether the frames are 4:4:4: a picture of odd width or height.
bool fullChroma(const VideoFormat& format);
// The pixel format of the frames: yuv420p or yuv420p10le, yuv444p or
// yuv444p10le for a picture of odd size.
AVPixelFormat pixelFormatOf(const VideoFormat& format);

// A frame of `format`'s size and pixel format, tagged with its colours, its
// planes allocated; null when memory runs out.
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using FrameOwner = std::unique_ptr<AVFrame, FrameFreer>;
FrameOwner allocateFrame(const VideoFormat& format);

// Encodes frames with libavcodec and muxes them with libavformat into a
// Matroska or MP4 file, written as a stream to an open FILE (which may seek),
// with other streams copied as packets. Throws std::runtime_error with FFmpeg's
// reason when an encoder or the muxer fails; a write error shows on the FILE.
class VideoWriter {
public:
    // `container`: "matroska" or "mp4". `copied`: streams of the input to
    // copy; those the container cannot hold are left out (see skipped()).
    VideoWriter(FILE* file, const std::string& container, const VideoFormat& format,
                const std::vector<const AVStream*>& copied);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Encodes one frame; its pts in the format's time base, ascending, and
    // its duration (the packet's; 0: none).
    void writeFrame(AVFrame* frame);
    // Writes a packet of copied stream `packet->stream_index` (its place in
    // `copied`), its times in that stream's time base; a packet of a stream
    // left out is dropped. The muxer interleaves it with the video.
    void writeCopied(AVPacket* packet);
    // Drains the encoder and writes the file's end.
    void finish();

    // "libx264 medium CRF 18, yuv420p"; the copied streams left out, named.
    const std::string& description() const { return mDescription; }
    const std::vector<std::string>& skipped() const { return mSkipped; }

private:
    void drainEncoder();
    void check(int rc, const char* what) const;

    struct State;
    std::unique_ptr<State> mState;
    std::string mDescription;
    std::vector<std::string> mSkipped;
};

}  // namespace tonemill::tool
