#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// What the decoder says about a decoded picture besides its samples.
struct DecodedFrameInfo {
    int64_t index = -1;             // in presentation order, from 0
    bool hdr10PlusSideData = false;  // the decoder attached an HDR10+ record to it
    bool bt2020Pq = true;            // tagged BT.2020 non-constant luminance with the PQ transfer, or untagged
    int64_t pts = INT64_MIN;         // presentation time in the stream's time base; INT64_MIN when unknown
};

// A rational number, as FFmpeg keeps time bases and rates.
struct Rational {
    int num = 0;
    int den = 1;
};

// A picture larger than the decoder's limit (VideoDecoder's maxPixels): the
// message names its size. Not the input's fault as such, so told apart from
// InputError: the limit can be raised.
class PictureSizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Video frames in presentation order, decoded with FFmpeg's libraries from
// any container libavformat reads (HEVC with libavcodec's decoder, AV1 with
// libdav1d). Planar Y'CbCr of 8 to 16 bits is scaled to 10-bit codes.
class VideoDecoder {
public:
    // How the decoder spreads its work over threads: whole frames in flight at
    // once (throughput over a run of frames), or rows of one frame (wavefront
    // or slices, where the stream allows it; the first frame sooner).
    enum class Threading { Frames, Rows };

    // The default limit on a decoded picture, in pixels: 8K (8192x4320) and a
    // little more, so that a header claiming a huge picture cannot take the
    // machine's memory.
    static constexpr int64_t kDefaultMaxPixels = 8192 * 4608;

    // Opens the file and its best video stream. Throws InputError with one line
    // naming the file when it is not a video FFmpeg can decode, and
    // PictureSizeError when its pictures have more than `maxPixels` pixels
    // (then or when one is decoded).
    VideoDecoder(const std::string& path, unsigned threads, Threading threading = Threading::Frames,
                 int64_t maxPixels = kDefaultMaxPixels);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Decodes the next picture; its samples go to `picture` unless it is null
    // (a frame only skipped). False at the end of the stream. Throws
    // InputError when the stream cannot be decoded.
    bool next(YcbcrPicture* picture, DecodedFrameInfo& info);

    // The presentation index the next call to next() decodes.
    int64_t nextIndex() const { return mDecoded; }
    // "hevc 3840x2160 yuv420p10le" for the page.
    const std::string& description() const { return mDescription; }
    // The number of frames the container announces, or 0 when it does not.
    int64_t announcedFrames() const { return mAnnouncedFrames; }
    // The video stream's time base (of DecodedFrameInfo::pts), and its
    // average frame rate ({0, 1} when the container does not tell).
    Rational timeBase() const { return mTimeBase; }
    Rational frameRate() const { return mFrameRate; }

private:
    // Throws PictureSizeError when a `width` x `height` picture is over the limit.
    void checkPictureSize(int64_t width, int64_t height) const;

    struct State;
    std::unique_ptr<State> mState;
    std::string mPath;
    int64_t mMaxPixels;
    std::string mDescription;
    int64_t mAnnouncedFrames = 0;
    Rational mTimeBase, mFrameRate;
    int64_t mDecoded = 0;
};

}  // namespace tonemill::tool
