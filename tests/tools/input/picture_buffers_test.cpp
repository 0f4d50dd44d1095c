// Picture buffers handed to FFmpeg and zimg: their padding, and the
// converters reading nothing beyond it. Each picture lies against a page the
// process cannot read, so a read past what it may read faults at once
// (sizes whose buffers fill whole pages crashed render this way).

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/common/Picture.h"
#include "tools/input/PictureConversion.h"
#include "tools/output/YcbcrConverter.h"

namespace tonemill::tool {
namespace {

// `bytes` readable bytes whose end is followed by `tail` more and then by a
// page mapped without access. The start is 64-byte aligned when `bytes` and
// `tail` are multiples of 64.
class GuardedBuffer {
public:
    GuardedBuffer(size_t bytes, size_t tail) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        mReadable = (bytes + tail + page - 1) / page * page;
        mMapped = mReadable + page;
        void* m = mmap(nullptr, mMapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        mBase = static_cast<uint8_t*>(m);
        if (mprotect(mBase + mReadable, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        mData = mBase + mReadable - tail - bytes;
    }
    ~GuardedBuffer() { munmap(mBase, mMapped); }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;
    uint8_t* data() const { return mData; }

private:
    uint8_t* mBase = nullptr;
    uint8_t* mData = nullptr;
    size_t mReadable = 0, mMapped = 0;
};

// The sizes users have whose 8-bit R'G'B' pictures fill whole pages, and
// widths that leave a part of a vector word at a row's end.
const struct {
    int width, height;
} kSizes[] = {{1280, 720}, {1024, 576}, {1920, 800}, {3840, 1600}, {1024, 512}, {8192, 64},
              {3840, 2160}, {1282, 720}, {1, 2}, {31, 17}, {854, 480}};

TEST(PictureBuffers, EveryPictureBufferHasZeroedPadding) {
    // Below and above the size from which buffers get their own mapping, and
    // the exact page multiples where a mapping used to end with the picture.
    for (const size_t bytes : {size_t(1), size_t(100), size_t(4096), size_t(1) << 20, size_t(1280 * 720 * 3),
                               size_t(3840 * 2160 * 3), size_t(3840 * 2160 * 3 + 5)}) {
        SCOPED_TRACE(bytes);
        PixelVector<uint8_t> v(bytes);
        const uint8_t* end = v.data() + v.size();
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v.data()) % 64, 0u);
        for (size_t i = 0; i < kPicturePaddingBytes; ++i) ASSERT_EQ(end[i], 0) << i;  // readable, and zero
    }
}

TEST(PictureBuffers, SwscaleReadsNoFurtherThanThePadding) {
    for (const auto& size : kSizes)
        for (const VideoKind kind : {VideoKind::Sdr, VideoKind::Pq}) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (kind == VideoKind::Pq ? " PQ" : " SDR"));
            VideoFormat format;
            format.kind = kind;
            format.width = size.width;
            format.height = size.height;
            const int stride = size.width * (kind == VideoKind::Pq ? 6 : 3);
            const size_t bytes = size_t(stride) * size_t(size.height);
            GuardedBuffer rgb(bytes, kPicturePaddingBytes);
            for (size_t i = 0; i < bytes; ++i) rgb.data()[i] = uint8_t(i * 7);
            std::memset(rgb.data() + bytes, 0, kPicturePaddingBytes);
            YcbcrConverter converter(format);
            FrameOwner frame = allocateFrame(format);
            ASSERT_TRUE(frame);
            // Whole, then in bands of 64 rows as render gives them.
            converter.scale(rgb.data(), stride, 0, size.height, frame.get());
            for (int top = 0; top < size.height; top += 64)
                converter.scale(rgb.data(), stride, top, std::min(size.height, top + 64), frame.get());
        }
}

TEST(PictureBuffers, ZimgReadsPlanesInPlaceNoFurtherThanTheirEnd) {
    // Planes read in place (aligned rows) or copied first (unaligned): either
    // way nothing past the last sample is read, so a decoder's planes or a
    // picture's own vectors may end anywhere.
    for (const auto& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        YcbcrPicture format;
        format.width = size.width;
        format.height = size.height;
        format.chromaShiftX = format.chromaShiftY = 1;
        format.bitDepth = 10;
        const ptrdiff_t strides[3] = {ptrdiff_t(size.width) * 2, ptrdiff_t(format.chromaWidth()) * 2,
                                      ptrdiff_t(format.chromaWidth()) * 2};
        const int rows[3] = {size.height, format.chromaHeight(), format.chromaHeight()};
        std::vector<std::unique_ptr<GuardedBuffer>> buffers;
        YcbcrPlanes planes;
        for (int p = 0; p < 3; ++p) {
            const size_t bytes = size_t(strides[p]) * size_t(rows[p]);
            buffers.push_back(std::make_unique<GuardedBuffer>(bytes, 0));
            uint16_t* samples = reinterpret_cast<uint16_t*>(buffers.back()->data());
            for (size_t i = 0; i < bytes / 2; ++i) samples[i] = uint16_t(64 + i % 876);
            planes.data[p] = samples;
            planes.stride[p] = strides[p];
        }
        for (const unsigned jobs : {1u, 3u}) {
            PictureConverter converter(jobs);
            PqPicture out;
            converter.convert(format, planes, out);
            EXPECT_EQ(out.width, size.width);
        }
    }
}

}  // namespace
}  // namespace tonemill::tool
