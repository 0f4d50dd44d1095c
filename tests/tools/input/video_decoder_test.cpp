// Decoding: what the decoder keeps of the stream (code values, bit depth,
// chroma location, colour tags), and seeking to a frame.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/common/InputError.h"
#include "tools/input/FfmpegLog.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/VideoDecoder.h"

namespace tonemill::tool {
namespace {

const std::string kData = std::string(TONEMILL_TEST_DATA_DIR) + "/";

std::vector<YcbcrPicture> decodeAll(const std::string& path) {
    VideoDecoder decoder(path, 2);
    std::vector<YcbcrPicture> frames;
    YcbcrPicture picture;
    DecodedFrameInfo info;
    while (decoder.next(&picture, info)) {
        EXPECT_EQ(info.index, int64_t(frames.size())) << path;
        frames.push_back(picture);
    }
    return frames;
}

bool samePicture(const YcbcrPicture& a, const YcbcrPicture& b) {
    return a.width == b.width && a.height == b.height && a.bitDepth == b.bitDepth && a.y == b.y && a.cb == b.cb &&
           a.cr == b.cr;
}

// Frame A after a seek is frame A decoded from the start, sample for sample,
// and so are the frames after it; in containers with several key frames (the
// seek lands on one), at a variable frame rate (frames numbered by rank, as
// the readers number them), and in streams without time stamps (decoded from
// the start). Seeking backwards, and twice, works too.
TEST(VideoDecoder, SeekGivesTheFramesDecodedFromTheStart) {
    for (const char* name : {"analyze/grey-bands-hevc.mkv", "analyze/grey-bands-hevc.mp4", "analyze/grey-bands-hevc.ts",
                             "analyze/grey-bands.hevc", "analyze/colour-bands-av1.mkv", "analyze/colour-bands-av1.mp4",
                             "analyze/colour-bands-av1.ivf", "analyze/colour-bands.obu", "containers/hevc-vfr.mkv"}) {
        const std::string path = kData + name;
        const std::vector<YcbcrPicture> all = decodeAll(path);
        ASSERT_GE(all.size(), 8u) << name;
        const std::vector<int64_t> pts = readMetadata(path, InputFormat::Auto, nullptr, PayloadNeed::NoneAccepted).framePts;
        VideoDecoder decoder(path, 2);
        decoder.setFramePts(pts);
        YcbcrPicture picture;
        DecodedFrameInfo info;
        const int64_t last = int64_t(all.size()) - 1;
        for (int64_t target : {int64_t(5), int64_t(2), last, int64_t(0), int64_t(6), int64_t(13), int64_t(7)}) {
            if (target > last) continue;
            decoder.seekToFrame(target);
            EXPECT_EQ(decoder.nextIndex(), target) << name;
            for (int64_t f = target; f <= std::min(target + 1, last); ++f) {
                ASSERT_TRUE(decoder.next(&picture, info)) << name << " frame " << f;
                EXPECT_EQ(info.index, f) << name;
                if (!pts.empty()) EXPECT_EQ(info.pts, pts[size_t(f)]) << name << " frame " << f;
                EXPECT_TRUE(samePicture(picture, all[size_t(f)])) << name << " frame " << f << " after a seek to " << target;
            }
        }
        decoder.seekToFrame(last + 1);
        EXPECT_FALSE(decoder.next(&picture, info)) << name << ": a seek past the end";
    }
}

// A film trimmed by its MP4 edit list decodes to the pictures a player shows
// (the whole film's frames 3 to 11), numbered from 0, from the start and
// after a seek: by decoding from the start, and sought by the readers' time
// stamps (to frames past a key frame, on one, and to frame 0, whose key frame
// is a discarded one). FFmpeg's HEVC decoder drops the discarded frames
// itself; libdav1d returns them.
TEST(VideoDecoder, AnEditListTrimmedFilmGivesTheFramesItShows) {
    const struct {
        const char* whole;
        const char* trimmed;
    } cases[] = {{"containers/hevc-synthetic.mp4", "containers/hevc-trimmed.mp4"},
                 {"containers/av1-untrimmed.mp4", "containers/av1-trimmed.mp4"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trimmed);
        const std::vector<YcbcrPicture> whole = decodeAll(kData + c.whole);
        const std::vector<YcbcrPicture> trimmed = decodeAll(kData + c.trimmed);
        ASSERT_EQ(whole.size(), 12u);
        ASSERT_EQ(trimmed.size(), 9u);
        for (size_t f = 0; f < trimmed.size(); ++f) EXPECT_TRUE(samePicture(trimmed[f], whole[f + 3])) << f;
        const std::vector<int64_t> pts =
            readMetadata(kData + c.trimmed, InputFormat::Auto, nullptr, PayloadNeed::NoneAccepted).framePts;
        ASSERT_EQ(pts.size(), 9u);
        for (const bool sought : {false, true}) {
            SCOPED_TRACE(sought ? "sought by time stamp" : "decoded from the start");
            VideoDecoder decoder(kData + c.trimmed, 2);
            if (sought) decoder.setFramePts(pts);
            YcbcrPicture picture;
            DecodedFrameInfo info;
            for (const int64_t target : {int64_t(4), int64_t(0), int64_t(8), int64_t(5), int64_t(2)}) {
                decoder.seekToFrame(target);
                ASSERT_TRUE(decoder.next(&picture, info)) << target;
                EXPECT_EQ(info.index, target);
                EXPECT_EQ(info.pts, pts[size_t(target)]) << target;
                EXPECT_TRUE(samePicture(picture, whole[size_t(target) + 3])) << target;
            }
            decoder.seekToFrame(8);
            ASSERT_TRUE(decoder.next(&picture, info));
            EXPECT_FALSE(decoder.next(&picture, info));
        }
    }
}

TEST(VideoDecoder, KeepsCodeValuesDepthAndTags) {
    struct Case {
        const char* name;
        int bitDepth, chromaShiftY;
        ChromaLocation location;
        int transfer;
    };
    const Case cases[] = {
        {"analyze/grey-bands-hevc.mkv", 10, 1, ChromaLocation::Left, ColourTags::kTransferPq},
        {"analyze/colour-bands-av1.ivf", 10, 0, ChromaLocation::Unspecified, ColourTags::kTransferPq},
        {"analyze/hlg-tagged.mkv", 10, 1, ChromaLocation::Left, ColourTags::kTransferHlg},
        {"containers/hevc-synthetic.mkv", 10, 1, ChromaLocation::Left, ColourTags::kTransferPq},
    };
    for (const Case& c : cases) {
        VideoDecoder decoder(kData + c.name, 1);
        YcbcrPicture picture;
        DecodedFrameInfo info;
        ASSERT_TRUE(decoder.next(&picture, info)) << c.name;
        EXPECT_EQ(picture.bitDepth, c.bitDepth) << c.name;
        EXPECT_EQ(picture.chromaShiftY, c.chromaShiftY) << c.name;
        EXPECT_EQ(picture.chromaLocation, c.location) << c.name;
        EXPECT_EQ(picture.tags.transfer, c.transfer) << c.name;
        const bool pq = c.transfer == ColourTags::kTransferPq;
        EXPECT_EQ(picture.tags.notBt2020PqReason().empty(), pq) << c.name << ": " << picture.tags.notBt2020PqReason();
        if (!pq) EXPECT_NE(picture.tags.notBt2020PqReason().find("arib-std-b67 (HLG)"), std::string::npos);
        // 10-bit codes as coded: limited range stays within 64..940 for luma.
        for (uint16_t v : picture.y) ASSERT_LT(v, 1024) << c.name;
    }
}

TEST(VideoDecoder, ColourTagsNameWhatIsNotBt2020Pq) {
    struct Case {
        int primaries, transfer, matrix;
        const char* expected;  // in the reason, or empty for none
    };
    const Case cases[] = {
        {2, 2, 2, ""},                      // untagged: taken as BT.2020 PQ
        {9, 16, 9, ""},
        {9, 18, 9, "(HLG)"},
        {1, 1, 1, "(SDR)"},
        {9, 16, 1, "bt709 matrix"},
        {1, 16, 9, "bt709 primaries"},
    };
    for (const Case& c : cases) {
        ColourTags tags;
        tags.primaries = c.primaries;
        tags.transfer = c.transfer;
        tags.matrix = c.matrix;
        tags.transferName = c.transfer == 18 ? "arib-std-b67" : c.transfer == 1 ? "bt709" : "smpte2084";
        tags.matrixName = c.matrix == 1 ? "bt709" : "bt2020nc";
        tags.primariesName = c.primaries == 1 ? "bt709" : "bt2020";
        const std::string reason = tags.notBt2020PqReason();
        if (*c.expected == 0)
            EXPECT_TRUE(reason.empty()) << reason;
        else
            EXPECT_NE(reason.find(c.expected), std::string::npos) << reason;
    }
}

// Tags outside FFmpeg's enums (an AV1 sequence header codes each in 8 bits,
// and libdav1d passes them on; here primaries 150, transfer 99, matrix 200)
// are kept as codes and named by number, never loaded as an enum value
// (UBSan checks it in the sanitizer build), and the picture is not PQ.
TEST(VideoDecoder, ColourCodesOutsideFfmpegsEnumsAreKeptAsCodes) {
    VideoDecoder decoder(kData + "containers/colour-codes-unknown.ivf", 1);
    YcbcrPicture picture;
    DecodedFrameInfo info;
    ASSERT_TRUE(decoder.next(&picture, info));
    EXPECT_EQ(info.tags.primaries, 150);
    EXPECT_EQ(info.tags.transfer, 99);
    EXPECT_EQ(info.tags.matrix, 200);
    EXPECT_EQ(info.tags.matrixName, "code 200");
    EXPECT_FALSE(info.bt2020Pq);
    EXPECT_EQ(picture.tags.notBt2020PqReason(), "it is tagged with the code 99 transfer, not PQ (smpte2084)");
}

// Standard error (descriptor 2) into a file while it lives.
class StandardErrorCapture {
public:
    StandardErrorCapture() : mPath(testing::TempDir() + "/stderr-capture.txt") {
        std::fflush(stderr);
        mSaved = dup(2);
        FILE* file = std::fopen(mPath.c_str(), "w");
        dup2(fileno(file), 2);
        std::fclose(file);
    }
    std::string release() {
        std::fflush(stderr);
        dup2(mSaved, 2);
        close(mSaved);
        std::ifstream in(mPath);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(mPath.c_str());
        return text;
    }

private:
    std::string mPath;
    int mSaved = -1;
};

// FFmpeg prints nothing once a decoder has opened: not while a second
// decoder decodes after the first has gone (each used to restore the level it
// found, which let the second's lines through), not from a damaged stream's
// decoding threads, not after every decoder has gone. A capture keeps the
// first error logged on its thread, and an inner one leaves the outer's.
TEST(VideoDecoder, FfmpegPrintsNothingWhateverTheDecodersLifetimes) {
    const std::string damagedPath = testing::TempDir() + "/damaged-grey-bands.hevc";
    {
        std::ifstream in(kData + "analyze/grey-bands.hevc", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t i = bytes.size() / 3; i < bytes.size(); i += 97) bytes[i] = char(bytes[i] ^ 0x5a);
        std::ofstream(damagedPath, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    StandardErrorCapture standardError;
    {
        auto first = std::make_unique<VideoDecoder>(kData + "analyze/grey-bands-hevc.mkv", 4);
        VideoDecoder damaged(damagedPath, 4);
        first.reset();
        av_log(nullptr, AV_LOG_ERROR, "a line FFmpeg logs while a decoder decodes\n");
        DecodedFrameInfo info;
        try {
            while (damaged.next(static_cast<YcbcrPicture*>(nullptr), info)) {
            }
        } catch (const InputError&) {
        }
    }
    av_log(nullptr, AV_LOG_ERROR, "a line FFmpeg logs after every decoder has gone\n");
    {
        FfmpegErrorCapture outer;
        av_log(nullptr, AV_LOG_WARNING, "a warning, not kept\n");
        av_log(nullptr, AV_LOG_ERROR, "the first error\n");
        {
            FfmpegErrorCapture inner;
            av_log(nullptr, AV_LOG_ERROR, "the inner error\n");
            EXPECT_EQ(inner.error(), "the inner error");
        }
        av_log(nullptr, AV_LOG_ERROR, "a second error\n");
        EXPECT_EQ(outer.error(), "the first error");
    }
    EXPECT_EQ(standardError.release(), "");
    std::remove(damagedPath.c_str());
}

}  // namespace
}  // namespace tonemill::tool
