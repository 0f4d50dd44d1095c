#include "tools/output/YcbcrConverter.h"

#include <stdexcept>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tonemill::tool {

YcbcrConverter::YcbcrConverter(const VideoFormat& format) : mHeight(format.height) {
    const bool pq = format.kind == VideoKind::Pq;
    mContext = sws_alloc_context();
    if (mContext == nullptr) throw std::bad_alloc();
    // 16-bit R'G'B' in the machine's byte order, as a PqPicture holds it.
    const AVPixelFormat source = pq ? AV_PIX_FMT_RGB48 : AV_PIX_FMT_RGB24;
    const struct {
        const char* name;
        int64_t value;
    } options[] = {{"srcw", format.width},
                   {"srch", format.height},
                   {"src_format", source},
                   {"dstw", format.width},
                   {"dsth", format.height},
                   {"dst_format", pixelFormatOf(format)},
                   {"sws_flags", SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP},
                   // 4:2:0 chroma sited as MPEG-2 and H.264 assume by default: co-sited
                   // with the left luma sample, between two rows (in 1/256 of a sample).
                   {"dst_h_chr_pos", 0},
                   {"dst_v_chr_pos", 128}};
    for (const auto& o : options)
        if (av_opt_set_int(mContext, o.name, o.value, 0) < 0)
            throw std::runtime_error(std::string("swscale has no option ") + o.name);
    if (sws_init_context(mContext, nullptr, nullptr) < 0) throw std::runtime_error("swscale cannot convert to the video's format");
    const int* matrix = sws_getCoefficients(pq ? SWS_CS_BT2020 : SWS_CS_ITU709);
    // Full-range R'G'B' in, limited-range Y'CbCr out; brightness, contrast and saturation unchanged.
    if (sws_setColorspaceDetails(mContext, matrix, 1, matrix, 0, 0, 1 << 16, 1 << 16) < 0)
        throw std::runtime_error("swscale cannot take the video's matrix");
}

YcbcrConverter::~YcbcrConverter() { sws_freeContext(mContext); }

void YcbcrConverter::scale(const uint8_t* rgb, int stride, int firstRow, int endRow, AVFrame* out) {
    const uint8_t* const source[4] = {rgb + ptrdiff_t(firstRow) * stride, nullptr, nullptr, nullptr};
    const int strides[4] = {stride, 0, 0, 0};
    // swscale gives the rows it could finish: all of them at the last band.
    const int done = sws_scale(mContext, source, strides, firstRow, endRow - firstRow, out->data, out->linesize);
    if (done < 0 || (endRow == mHeight && done == 0 && mHeight > 0))
        throw std::runtime_error("swscale did not convert the picture");
}

void YcbcrConverter::convertRows(const Rgb8Picture& in, int firstRow, int endRow, AVFrame* out) {
    scale(in.rgb.data(), in.width * 3, firstRow, endRow, out);
}

void YcbcrConverter::convertRows(const PqPicture& in, int firstRow, int endRow, AVFrame* out) {
    // swscale reads 16-bit R'G'B' with white at 65280 (255 x 256), not at
    // 65535: read as they are, the codes would come out 0.4 % too bright
    // (Y' 511 for 509).
    mScaled.resize(in.rgb.size());
    const size_t first = size_t(firstRow) * size_t(in.width) * 3, end = size_t(endRow) * size_t(in.width) * 3;
    for (size_t i = first; i < end; ++i) mScaled[i] = uint16_t((uint32_t(in.rgb[i]) * 65280u + 32767u) / 65535u);
    scale(reinterpret_cast<const uint8_t*>(mScaled.data()), in.width * 6, firstRow, endRow, out);
}

}  // namespace tonemill::tool
