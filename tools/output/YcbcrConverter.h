#pragma once

#include "tools/common/Picture.h"
#include "tools/output/VideoWriter.h"

struct SwsContext;

namespace tonemill::tool {

// R'G'B' pictures to the Y'CbCr frames a VideoWriter encodes, by libswscale:
// limited range, the BT.709 matrix for SDR (from 8-bit R'G'B') and the
// BT.2020 non-constant-luminance matrix for PQ (from 16-bit PQ R'G'B'),
// chroma filtered (bilinear) to 4:2:0 sited left, as the frames are tagged.
// One per thread.
class YcbcrConverter {
public:
    explicit YcbcrConverter(const VideoFormat& format);
    ~YcbcrConverter();
    YcbcrConverter(const YcbcrConverter&) = delete;
    YcbcrConverter& operator=(const YcbcrConverter&) = delete;

    // `out` from allocateFrame(format), the picture of the format's size.
    void convert(const Rgb8Picture& in, AVFrame* out);
    void convert(const PqPicture& in, AVFrame* out);

private:
    void scale(const uint8_t* rgb, int stride, AVFrame* out);
    SwsContext* mContext = nullptr;
    PixelVector<uint16_t> mScaled;  // PQ codes at swscale's scale
    int mHeight = 0;
};

}  // namespace tonemill::tool
