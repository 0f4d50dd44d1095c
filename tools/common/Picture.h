#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

namespace tonemill::tool {

// Raw storage for PictureAllocator: `bytes` bytes aligned for any pixel type.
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

// A decoded picture as Y'CbCr code values scaled to 10 bits (0..1023), one
// plane each; the chroma planes are subsampled by 2^chromaShiftX across and
// 2^chromaShiftY down (4:2:0 has both at 1).
struct YcbcrPicture {
    int width = 0;
    int height = 0;
    int chromaShiftX = 0;
    int chromaShiftY = 0;
    bool fullRange = false;  // false: limited ("TV") range, Y' 64..940, Cb and Cr 64..960
    PixelVector<uint16_t> y, cb, cr;
    int chromaWidth() const { return (width + (1 << chromaShiftX) - 1) >> chromaShiftX; }
    int chromaHeight() const { return (height + (1 << chromaShiftY) - 1) >> chromaShiftY; }
};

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
