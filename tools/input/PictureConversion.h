#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// A picture the conversion cannot take (a format zimg refuses): the message
// says why.
class PictureConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Decoded Y'CbCr to the PqPicture every role reads (16-bit PQ R'G'B',
// BT.2020, full range), with zimg:
// - the BT.2020 non-constant-luminance matrix, at the picture's bit depth and
//   range; the transfer is not touched (PQ in, PQ out);
// - subsampled chroma brought to full size by zimg's bilinear filter at the
//   positions the picture's chroma location gives (unspecified counts as
//   left, as in HEVC). Bilinear is what FFmpeg's zscale does by default and
//   does not ring: a sharp colour edge gets no over- or undershoot, which a
//   measurement of the brightest pixels would otherwise count;
// - no dithering: the result is a function of the picture alone.
// The rows are converted in bands of a fixed height (each band read with a
// margin of rows around it, so the filter sees what it would on the whole
// picture), on up to `jobs` threads; the result does not depend on `jobs`.
// zimg picks its code for the processor it runs on: two processors may
// differ by a step of the 16-bit output where the float arithmetic rounds.
class PictureConverter {
public:
    explicit PictureConverter(unsigned jobs = 1);
    ~PictureConverter();
    PictureConverter(const PictureConverter&) = delete;
    PictureConverter& operator=(const PictureConverter&) = delete;

    // Converts `in` into `out` (resized to match). The graphs zimg builds for
    // a picture format are kept for the next picture of the same format.
    // Throws PictureConversionError when zimg refuses the picture.
    void convert(const YcbcrPicture& in, PqPicture& out);
    // The same for samples that lie elsewhere: `format` gives every field
    // but the samples, `planes` where they are.
    void convert(const YcbcrPicture& format, const YcbcrPlanes& planes, PqPicture& out);

    // Told of each row of the output as soon as it is converted (where zimg
    // writes a band's rows piece by piece, as on very wide pictures, once
    // the band is done), each row once: its R', G' and B' codes, `width`
    // each in a plane of its own, readable during the call only. On the
    // converting threads (with jobs > 1, at once for different rows).
    using RowOut = std::function<void(int row, const uint16_t* r, const uint16_t* g, const uint16_t* b)>;
    // Converts rows without keeping them: for a reader that wants each row
    // once, while it is still in the processor's caches.
    void convertRows(const YcbcrPicture& format, const YcbcrPlanes& planes, const RowOut& rowOut);

private:
    // Into `out` when it is not null, else row by row to `rowOut`.
    void convertBands(const YcbcrPicture& in, const YcbcrPlanes& planes, PqPicture* out, const RowOut* rowOut);

    struct Graphs;
    std::unique_ptr<Graphs> mGraphs;
    unsigned mJobs;
};

// One picture on `jobs` threads.
PqPicture ycbcrToPq(const YcbcrPicture& in, unsigned jobs);

}  // namespace tonemill::tool
