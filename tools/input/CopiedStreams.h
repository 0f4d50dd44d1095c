#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tools/input/FfmpegSupport.h"

namespace tonemill::tool {

// The audio and subtitle streams of a file, read as packets to be copied
// unchanged into another file beside a video made anew. The file is opened
// on its own (the video decoder reads it too), and its video is skipped.
class CopiedStreams {
public:
    // One stream to copy: its parameters and time base as the file has them.
    struct Stream {
        const AVStream* source;
        int index;  // in `streams()`
    };

    // Throws InputError naming the file when libavformat cannot open it.
    explicit CopiedStreams(const std::string& path);

    const std::vector<Stream>& streams() const { return mStreams; }

    // The next packet of a copied stream, in file order, with its
    // stream_index set to the stream's place in `streams()`; false at the
    // end. A read error past the start is the end of the copied streams too:
    // the video decoder, which reads the same bytes, reports the damage.
    bool next(AVPacket* packet);

private:
    FormatContextOwner mFormat;
    std::vector<int> mCopiedIndexOf;  // per stream of the file: its place in mStreams, or -1
    std::vector<Stream> mStreams;
};

}  // namespace tonemill::tool
