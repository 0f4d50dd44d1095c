#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace tonemill::tool {

// Bytes every picture buffer has readable (and zero) after its end. FFmpeg's
// converters load whole vector words and read past a row's last pixel (up to
// 25 bytes for 8-bit R'G'B' in libswscale 6); on the last row that is past the
// buffer, which faults where the buffer ends at a page boundary (1280x720x3
// bytes fill 675 pages exactly). FFmpeg's own padding for what its code
// reads, AV_INPUT_BUFFER_PADDING_SIZE, is the same 64.
constexpr size_t kPicturePaddingBytes = 64;

// Raw storage for PictureAllocator: `bytes` bytes aligned to 64 bytes, then
// kPicturePaddingBytes of zeros.
void* allocatePictureBytes(size_t bytes);
void freePictureBytes(void* p, size_t bytes);

// Storage for pictures of many megabytes: large blocks are mapped with
// transparent huge pages (a 4K picture would otherwise cost tens of
// thousands of page faults), and elements are left uninitialised on resize
// (every pixel is written before it is read).
template <class T>
struct PictureAllocator {
    using value_type = T;
    PictureAllocator() = default;
    template <class U>
    PictureAllocator(const PictureAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocatePictureBytes(n * sizeof(T))); }
    void deallocate(T* p, size_t n) { freePictureBytes(p, n * sizeof(T)); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    bool operator==(const PictureAllocator&) const { return true; }

};
template <class T>
using PixelVector = std::vector<T, PictureAllocator<T>>;

// Where a subsampled picture's chroma samples sit against its luma samples,
// numbered as ITU-T H.273's chroma_sample_loc_type plus one (FFmpeg's
// AVCHROMA_LOC_*). Unspecified is read as Left, the default of HEVC and of
// MPEG-2 style 4:2:0.
enum class ChromaLocation : uint8_t { Unspecified = 0, Left, Center, TopLeft, Top, BottomLeft, Bottom };

// The colour tags a stream carries, as ITU-T H.273 code points (the numbers of
// FFmpeg's AVCOL_PRI_*, AVCOL_TRC_*, AVCOL_SPC_*; 2 is unspecified), with the
// transfer's and matrix's names for messages ("smpte2084", "arib-std-b67").
struct ColourTags {
    static constexpr int kUnspecified = 2;
    static constexpr int kPrimariesBt2020 = 9;
    static constexpr int kTransferPq = 16;
    static constexpr int kTransferHlg = 18;
    static constexpr int kMatrixBt2020Ncl = 9;
    int primaries = kUnspecified;
    int transfer = kUnspecified;
    int matrix = kUnspecified;
    std::string transferName = "unspecified";
    std::string matrixName = "unspecified";
    std::string primariesName = "unspecified";

    // The BT.2020 non-constant-luminance matrix with the PQ transfer, either
    // tag possibly missing (an untagged stream is taken to be BT.2020 PQ).
    bool pqMatrixAndTransfer() const;
    // Why the picture cannot be measured as BT.2020 PQ ("it is tagged
    // arib-std-b67 (HLG), not PQ"), or empty when it can: the transfer, the
    // matrix and the primaries must each be BT.2020 PQ's or missing.
    std::string notBt2020PqReason() const;
    // The same for the transfer alone, and for the matrix and primaries alone.
    std::string transferNotPqReason() const;
    std::string coloursNotBt2020Reason() const;
    // No transfer tag (unspecified or reserved): nothing says what the
    // signal is.
    bool transferUntagged() const;
};

// How a stream's transfer is taken, the one rule of every command that shows
// or measures pictures as PQ. A stream tagged PQ gets neither field. One
// tagged with another transfer (SDR BT.709, sRGB, gamma; HLG) is refused:
// its code values read as PQ make a plainly wrong picture; the user who knows
// the tag is wrong says so (`assumePq`, the commands' --assume-pq), and it is
// taken as PQ with a note. An untagged stream of 10 bits or more is taken as
// PQ with a note (HDR10 is coded so, and encoders often leave the tag out);
// untagged 8-bit samples are how SDR video is coded, so such a stream is
// refused unless the user says it is PQ.
struct TransferTaken {
    std::string refusal;  // why the stream is refused, or empty
    std::string note;     // what was assumed, or empty
};
TransferTaken transferTaken(const ColourTags& tags, int bitDepth, bool assumePq);

// A decoded picture as Y'CbCr code values of `bitDepth` bits (8 to 16, as
// the stream codes them), one plane each; the chroma planes are subsampled
// by 2^chromaShiftX across and 2^chromaShiftY down (4:2:0 has both at 1).
struct YcbcrPicture {
    int width = 0;
    int height = 0;
    int chromaShiftX = 0;
    int chromaShiftY = 0;
    int bitDepth = 10;
    // false: limited ("TV") range, at 10 bits Y' 64..940, Cb and Cr 64..960
    // (scaled by 2^(bitDepth - 10) at other depths).
    bool fullRange = false;
    ChromaLocation chromaLocation = ChromaLocation::Unspecified;
    ColourTags tags;
    PixelVector<uint16_t> y, cb, cr;
    int chromaWidth() const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
    int chromaHeight() const { return (height + (1 << chromaShiftY) - 1) >> chromaShiftY; }
};

// Where the Y', Cb and Cr planes of a picture lie: a YcbcrPicture's own
// vectors, or a decoder's buffers read in place. 16-bit samples; rows
// `stride` bytes apart.
struct YcbcrPlanes {
    const uint16_t* data[3] = {};
    ptrdiff_t stride[3] = {};
};

inline YcbcrPlanes planesOf(const YcbcrPicture& picture) {
    YcbcrPlanes planes;
    const PixelVector<uint16_t>* vectors[3] = {&picture.y, &picture.cb, &picture.cr};
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = vectors[p]->data();
        planes.stride[p] = ptrdiff_t(p == 0 ? picture.width : picture.chromaWidth()) * 2;
    }
    return planes;
}

// R'G'B' with BT.2020 primaries and the PQ transfer, each channel quantised to
// 16 bits (65535 = 10,000 nits), three words (R, G, B) per pixel, rows top to
// bottom. Sixteen bits keep the decoded 10-bit signal with room to spare, and
// let every per-pixel function of the signal be a table of 65536 entries.
struct PqPicture {
    int width = 0;
    int height = 0;
    PixelVector<uint16_t> rgb;
    const uint16_t* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

// An 8-bit R'G'B' picture ready for a PNG file, three bytes per pixel.
struct Rgb8Picture {
    int width = 0;
    int height = 0;
    PixelVector<uint8_t> rgb;
    const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3]; }
};

}  // namespace tonemill::tool
