#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/Picture.h"
#include "tools/common/StaticMetadata.h"

namespace tonemill::tool {

// What the decoder says about a decoded picture besides its samples.
struct DecodedFrameInfo {
    int64_t index = -1;             // in presentation order, from 0
    bool hdr10PlusSideData = false;  // the decoder attached an HDR10+ record to it
    bool bt2020Pq = true;            // tagged BT.2020 non-constant luminance with the PQ transfer, or untagged
    ColourTags tags;                 // the frame's colour tags
    int bitDepth = 0;                // of its samples
    StaticMetadata staticMetadata;   // the HDR10 static metadata the decoder attached to it
    int64_t pts = INT64_MIN;         // presentation time in the stream's time base; INT64_MIN when unknown
};

// transferTaken over a stream's decoded frames, for a command that shows
// or measures them.
class TransferRule {
public:
    TransferRule(std::string path, bool assumePq) : mPath(std::move(path)), mAssumePq(assumePq) {}
    // Throws InputError naming the frame when the stream is refused.
    void check(const DecodedFrameInfo& info);
    // What was assumed for some frame checked, or empty.
    const std::string& note() const { return mNote; }

private:
    std::string mPath;
    bool mAssumePq;
    std::string mNote;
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

struct VideoDecoderState;  // FFmpeg's contexts, in the source file

// A decoded picture still in the decoder's buffers, held by reference (no
// copy), so that its samples can be copied out on another thread while the
// decoder goes on with the next frame.
class DecodedFrame {
public:
    DecodedFrame();
    ~DecodedFrame();
    DecodedFrame(const DecodedFrame&) = delete;
    DecodedFrame& operator=(const DecodedFrame&) = delete;

    // Copies the samples into `picture`, keeping their code values. Throws
    // InputError when the pixel format is not planar Y'CbCr of 8 to 16 bits.
    void copyTo(YcbcrPicture& picture) const;
    // The picture's format in `format` (every field but the samples) and,
    // when its samples are 16-bit words (more than 8 bits), where its planes
    // lie in the decoder's buffers, valid while this frame holds them: true.
    // False for 8-bit samples, which copyTo widens. Throws as copyTo.
    bool planes(YcbcrPicture& format, YcbcrPlanes& planes) const;

private:
    friend class VideoDecoder;
    struct Held;
    std::unique_ptr<Held> mHeld;
};

// Video frames in presentation order, decoded with FFmpeg's libraries from
// any container libavformat reads (HEVC with libavcodec's decoder, AV1 with
// libdav1d). Planar Y'CbCr of 8 to 16 bits keeps its code values, with its
// bit depth, range, chroma location and colour tags.
//
// Frames are numbered in presentation order from 0: a frame's number is its
// rank among the film's frames by time stamp, as the metadata readers number
// them, whatever the frame rate (a variable one too). Decoded from the start,
// the rank is counted; after seekToFrame it is looked up among the frames'
// time stamps (setFramePts). Frames whose packets an MP4 edit list discards
// are not the film's, as for the readers: libdav1d returns them, the
// decoder leaves them out.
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
    // The same, the picture handed over by reference in `frame` (replacing
    // what it held), to be copied out by DecodedFrame::copyTo.
    bool next(DecodedFrame& frame, DecodedFrameInfo& info);

    // The time stamps of the film's frames in presentation order, as the
    // metadata readers list them (MetadataInput::framePts), for seekToFrame.
    // Not set, or with two frames at one time stamp, frames are reached by
    // decoding from the start.
    void setFramePts(std::vector<int64_t> pts);

    // Makes the next call to next() return frame `index` (or false when the
    // video has no such frame). In Matroska and MP4, with the frames' time
    // stamps set, the file is sought to the key frame at or before frame
    // `index`'s time stamp and decoded from there, discarding the frames
    // before it (a frame whose time stamp is not among them, or a seek past
    // the frame, starts again from the start); otherwise (raw HEVC, AV1 OBUs,
    // MPEG-TS, IVF) the video is decoded from the start, discarding. Throws
    // InputError as next() does.
    void seekToFrame(int64_t index);

    // Frame 0's time stamp (the stream's time base), once a frame has been
    // decoded or sought to; INT64_MIN when it is not known.
    int64_t firstPts() const;

    // The presentation index the next call to next() decodes.
    int64_t nextIndex() const { return std::max(mDecoded, mSkipUntil); }
    // "hevc 3840x2160 yuv420p10le" for the page.
    const std::string& description() const { return mDescription; }
    // The number of frames the container announces, or 0 when it does not.
    int64_t announcedFrames() const { return mAnnouncedFrames; }
    // The video stream's time base (of DecodedFrameInfo::pts), and its
    // average frame rate ({0, 1} when the container does not tell).
    Rational timeBase() const { return mTimeBase; }
    Rational frameRate() const { return mFrameRate; }
    // The HDR10 static metadata of the container's track (its coded side
    // data), if any.
    const StaticMetadata& streamStaticMetadata() const { return mStreamStatic; }

private:
    // Opens the file and its decoder into a new state.
    std::unique_ptr<VideoDecoderState> open();
    // Throws PictureSizeError when a `width` x `height` picture is over the limit.
    void checkPictureSize(int64_t width, int64_t height) const;

    // Decodes the next picture into the state's frame (or hands over the one
    // held back by seekToFrame); false at the end.
    bool decodeNext();
    // Decodes up to the next frame to return (past the ones seekToFrame
    // skips) and fills `info`; false at the end.
    bool advance(DecodedFrameInfo& info);
    // Back to the start: the file opened anew, frames counted from 0.
    void rewind();
    // The decoded frame's number, its pts's rank in mFramePts, or -1 when
    // its pts is not there.
    int64_t frameNumberFromPts() const;

    std::unique_ptr<VideoDecoderState> mState;
    std::string mPath;
    unsigned mThreads;
    Threading mThreading;
    int64_t mMaxPixels;
    std::string mDescription;
    int64_t mAnnouncedFrames = 0;
    Rational mTimeBase, mFrameRate;
    StaticMetadata mStreamStatic;
    std::vector<int64_t> mFramePts;  // of every frame, rising; empty when not known
    int64_t mDecoded = 0;     // the number of the next frame next() returns
    int64_t mSkipUntil = 0;   // frames numbered below it are decoded and discarded
    bool mAnyDecoded = false;  // a picture came out of the decoder (for the "nothing decodable" error)
};

// A film's HDR10 static metadata as a display gets it: what the decoder
// attaches to its first picture (the HEVC SEIs, AV1's metadata OBUs), else
// the container's track. Decodes that picture; throws as VideoDecoder does.
StaticMetadata readFilmStaticMetadata(const std::string& path, int64_t maxPixels = VideoDecoder::kDefaultMaxPixels);

}  // namespace tonemill::tool
