// Decoding video for the preview, and its Y'CbCr conversion checked against
// FFmpeg's swscale.

#include <gtest/gtest.h>

#include <png.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <cmath>

#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/ToneRendering.h"
#include "tests/tools/input/ycbcr_model.h"
#include "tools/input/PictureConversion.h"

namespace tonemill::tool {
namespace {

const std::string kContainers = std::string(TONEMILL_TEST_DATA_DIR) + "/containers/";

YcbcrPicture decodeFrame(const std::string& path, int64_t frame) {
    VideoDecoder decoder(path, 2);
    YcbcrPicture picture;
    DecodedFrameInfo info;
    while (decoder.nextIndex() < frame) EXPECT_TRUE(decoder.next(nullptr, info));
    EXPECT_TRUE(decoder.next(&picture, info));
    EXPECT_EQ(info.index, frame);
    return picture;
}

// R'G'B' of a 4:4:4 10-bit picture by swscale, BT.2020 coefficients, the
// picture's range in, full range out, 16 bits per channel.
std::vector<std::array<double, 3>> swscaleRgb(const YcbcrPicture& in) {
    SwsContext* sws = sws_getContext(in.width, in.height, AV_PIX_FMT_YUV444P10LE, in.width, in.height,
                                     AV_PIX_FMT_GBRP16LE, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                     nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_BT2020);
    EXPECT_GE(sws_setColorspaceDetails(sws, coefficients, in.fullRange ? 1 : 0, coefficients, 1, 0, 1 << 16,
                                       1 << 16),
              0);
    const uint8_t* src[3] = {reinterpret_cast<const uint8_t*>(in.y.data()),
                             reinterpret_cast<const uint8_t*>(in.cb.data()),
                             reinterpret_cast<const uint8_t*>(in.cr.data())};
    const int srcStride[3] = {in.width * 2, in.width * 2, in.width * 2};
    std::vector<uint16_t> g(size_t(in.width * in.height)), b(g.size()), r(g.size());
    uint8_t* dst[3] = {reinterpret_cast<uint8_t*>(g.data()), reinterpret_cast<uint8_t*>(b.data()),
                       reinterpret_cast<uint8_t*>(r.data())};
    const int dstStride[3] = {in.width * 2, in.width * 2, in.width * 2};
    EXPECT_EQ(sws_scale(sws, src, srcStride, 0, in.height, dst, dstStride), in.height);
    sws_freeContext(sws);
    std::vector<std::array<double, 3>> rgb(g.size());
    // swscale's 16-bit R'G'B' puts white at 65280 (255 x 256), not 65535.
    constexpr double kWhite = 65280.0;
    for (size_t i = 0; i < g.size(); ++i) rgb[i] = {r[i] / kWhite, g[i] / kWhite, b[i] / kWhite};
    return rgb;
}

// The chroma planes brought to full size by repeating each sample, as the
// conversion reads them.
YcbcrPicture to444(const YcbcrPicture& in) {
    YcbcrPicture out = in;
    out.chromaShiftX = out.chromaShiftY = 0;
    out.cb.assign(in.y.size(), 0);
    out.cr.assign(in.y.size(), 0);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            const size_t from = size_t((y >> in.chromaShiftY) * in.chromaWidth() + (x >> in.chromaShiftX));
            out.cb[size_t(y * in.width + x)] = in.cb[from];
            out.cr[size_t(y * in.width + x)] = in.cr[from];
        }
    return out;
}

// Tolerance: swscale works in fixed point (16-bit coefficients, 15-bit
// intermediates); its R'G'B' agrees with the exact matrix to within one step
// of 10 bits (0.1 % of full scale), on average to a tenth of that.
TEST(PreviewVideo, ConversionAgreesWithSwscale) {
    const YcbcrPicture frame = to444(decodeFrame(kContainers + "hevc-synthetic.mkv", 3));
    ASSERT_EQ(frame.width, 320);
    ASSERT_FALSE(frame.fullRange);
    const auto reference = swscaleRgb(frame);
    const PqPicture ours = ycbcrToPq(frame, 2);
    double worst = 0.0, total = 0.0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const size_t i = size_t(y * frame.width + x);
            const auto exact = model::bt2020RgbPrime(frame.y[i], frame.cb[i], frame.cr[i], 10, false);
            for (size_t c = 0; c < 3; ++c) {
                worst = std::max(worst, std::fabs(exact[c] - reference[i][c]));
                total += std::fabs(exact[c] - reference[i][c]);
                ASSERT_NEAR(ours.pixel(x, y)[c] / 65535.0, exact[c], 1.0 / 65535) << x << "," << y;
            }
        }
    EXPECT_LT(worst, 1.0 / 1023) << "largest difference to swscale";
    EXPECT_LT(total / (3.0 * frame.width * frame.height), 0.1 / 1023) << "mean difference to swscale";
}

// Pictures come out in presentation order, as many as the metadata reader
// counts frames (HEVC with B-frames in Matroska, AV1 through libdav1d).
TEST(PreviewVideo, DecodesEveryFrameOfHevcAndAv1) {
    for (const char* name : {"hevc-synthetic.mkv", "hevc-synthetic.mp4", "av1-aom.ivf", "av1-svt.mkv"}) {
        const std::string path = kContainers + name;
        const MetadataInput metadata = readMetadata(path);
        VideoDecoder decoder(path, 2);
        YcbcrPicture picture;
        DecodedFrameInfo info;
        int64_t count = 0;
        while (decoder.next(&picture, info)) {
            EXPECT_EQ(info.index, count) << name;
            EXPECT_EQ(picture.y.size(), size_t(picture.width * picture.height));
            ++count;
        }
        EXPECT_EQ(count, int64_t(metadata.frames.size())) << name;
        EXPECT_NE(decoder.description().find(std::string(name).find("av1") == 0 ? "libdav1d" : "hevc"),
                  std::string::npos)
            << decoder.description();
    }
}

// An 8-bit RGB PNG file.
Rgb8Picture readPng(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Rgb8Picture picture;
    EXPECT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
    image.format = PNG_FORMAT_RGB;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) << path;
    return picture;
}

double psnr(const Rgb8Picture& a, const Rgb8Picture& b) {
    double squares = 0.0;
    for (size_t i = 0; i < a.rgb.size(); ++i) squares += (double(a.rgb[i]) - b.rgb[i]) * (double(a.rgb[i]) - b.rgb[i]);
    const double mse = squares / double(a.rgb.size());
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : INFINITY;
}

// The clip picture of a 4:2:0 frame with sharp colour edges against FFmpeg's
// (zscale, which upsamples chroma as the stream's chroma location says, then
// tonemap=clip), with the chroma left (unspecified) and top-left: about
// 55 dB. Chroma from the nearest sample gives about 21 dB on this picture,
// and the other location's positions about 28 dB.
TEST(PreviewVideo, ClipPictureMatchesZscaleAtColourEdges) {
    for (const char* name : {"edges-420-left", "edges-420-topleft"}) {
        const std::string clips = std::string(TONEMILL_TEST_DATA_DIR) + "/analyze/";
        const YcbcrPicture frame = decodeFrame(clips + name + ".mkv", 0);
        ASSERT_EQ(frame.chromaShiftY, 1) << name;
        ToneSetup setup;
        setup.sourcePeak = setup.panelPeak = 1000.0;
        const ColourTables tables;
        const FastIctcp ictcp;
        const OutputEncoder encoder(OutputGamut::Srgb, tables);
        const Renderings r = renderPicture(ycbcrToPq(frame, 2), setup, tables, ictcp, encoder, 2);
        const Rgb8Picture reference = readPng(clips + name + "-clip1000.png");
        ASSERT_EQ(reference.width, r.clip.width);
        ASSERT_EQ(reference.height, r.clip.height);
        EXPECT_GE(psnr(r.clip, reference), 40.0) << name;
        RecordProperty(std::string(name) + "_psnr_db", std::to_string(psnr(r.clip, reference)));
    }
}

TEST(PreviewVideo, NonVideoFilesAreOneLineErrors) {
    const std::string notVideo = std::string(TONEMILL_TEST_DATA_DIR) + "/hdr10plus/single-frame-metadata.json";
    for (const std::string& path : {notVideo, kContainers + "audio-only.mkv"}) {
        try {
            VideoDecoder decoder(path, 1);
            YcbcrPicture picture;
            DecodedFrameInfo info;
            decoder.next(&picture, info);
            ADD_FAILURE() << path << " decoded";
        } catch (const InputError& e) {
            const std::string message = e.what();
            EXPECT_EQ(message.find('\n'), std::string::npos);
            EXPECT_EQ(message.rfind(path, 0), 0u) << message;
        }
    }
}

}  // namespace
}  // namespace tonemill::tool
