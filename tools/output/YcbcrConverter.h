#pragma once

#include "tools/common/Picture.h"
#include "tools/output/VideoWriter.h"

struct SwsContext;

namespace tonemill::tool {

// R'G'B' pictures to the Y'CbCr frames a VideoWriter encodes, by libswscale:
// limited range, the BT.709 matrix for SDR (from 8-bit R'G'B') and the
// BT.2020 non-constant-luminance matrix for PQ (from 16-bit PQ R'G'B'),
// chroma filtered (bilinear) to 4:2:0 sited left, as the frames are tagged,
// or kept at full size for a picture of odd size (4:4:4). One per thread.
class YcbcrConverter {
public:
    explicit YcbcrConverter(const VideoFormat& format);
    ~YcbcrConverter();
    YcbcrConverter(const YcbcrConverter&) = delete;
    YcbcrConverter& operator=(const YcbcrConverter&) = delete;

    // Rows [firstRow, endRow) of `in` (the format's size) into `out`, from
    // allocateFrame(format). A frame's rows are given in order, top to bottom,
    // in bands of an even number of rows (the last may be odd).
    void convertRows(const Rgb8Picture& in, int firstRow, int endRow, AVFrame* out);
    void convertRows(const PqPicture& in, int firstRow, int endRow, AVFrame* out);

    // The same from rows of the source format (8-bit R'G'B' for SDR, 16-bit
    // for PQ at swscale's scale) `stride` bytes apart, the picture's first
    // row at `rgb`. swscale reads past a row's last pixel: after the last
    // row, kPicturePaddingBytes must be readable (a PixelVector has them).
    void scale(const uint8_t* rgb, int stride, int firstRow, int endRow, AVFrame* out);

private:
    SwsContext* mContext = nullptr;
    PixelVector<uint16_t> mScaled;  // PQ codes at swscale's scale
    int mHeight = 0;
};

}  // namespace tonemill::tool
