#include "tools/common/Picture.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tonemill::tool {

namespace {
// From 1 MiB on a block gets its own mapping, advised for huge pages.
constexpr size_t kMappedFrom = size_t(1) << 20;
}  // namespace

void* allocatePictureBytes(size_t bytes) {
    if (bytes > SIZE_MAX - 2 * kPicturePaddingBytes) throw std::bad_alloc();
    if (bytes < kMappedFrom) {
        // Aligned for vector code (zimg reads rows in place when they are).
        void* p = std::aligned_alloc(64, (bytes + kPicturePaddingBytes + 63) / 64 * 64);
        if (p == nullptr) throw std::bad_alloc();
        std::memset(static_cast<uint8_t*>(p) + bytes, 0, kPicturePaddingBytes);
        return p;
    }
    // A fresh mapping is zero, the padding with it.
    const size_t mapped = bytes + kPicturePaddingBytes;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, mapped, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return p;
}

void freePictureBytes(void* p, size_t bytes) {
    if (p == nullptr) return;
    if (bytes < kMappedFrom)
        std::free(p);
    else
        munmap(p, bytes + kPicturePaddingBytes);
}

bool ColourTags::pqMatrixAndTransfer() const {
    return (matrix == kMatrixBt2020Ncl || matrix == kUnspecified) &&
           (transfer == kTransferPq || transfer == kUnspecified || transfer == 0);
}

bool ColourTags::transferUntagged() const { return transfer == kUnspecified || transfer == 0; }

TransferTaken transferTaken(const ColourTags& tags, int bitDepth, bool assumePq) {
    const std::string tagged = tags.transferNotPqReason();
    if (!tagged.empty()) {
        if (assumePq)
            return {{}, "the video is tagged with the " + tags.transferName + " transfer; it is taken as PQ, as "
                        "--assume-pq says"};
        return {tagged + "; if the tag is wrong and the pictures are PQ, say so with --assume-pq", {}};
    }
    if (!tags.transferUntagged()) return {};
    if (assumePq) return {{}, "the video has no transfer tag; it is taken as PQ, as --assume-pq says"};
    if (bitDepth <= 8)
        return {"it has no transfer tag and 8-bit samples, as SDR video is coded; if it is PQ, say so with "
                "--assume-pq",
                {}};
    return {{}, "the video has no transfer tag; its " + std::to_string(bitDepth) + "-bit pictures are taken as PQ"};
}

std::string ColourTags::transferNotPqReason() const {
    if (transfer == kTransferPq || transferUntagged()) return {};
    const char* kind = transfer == kTransferHlg ? " (HLG)" : (transfer == 1 || transfer == 4 || transfer == 5 || transfer == 6 || transfer == 13 || transfer == 14 || transfer == 15) ? " (SDR)" : "";
    return "it is tagged with the " + transferName + kind + " transfer, not PQ (smpte2084)";
}

std::string ColourTags::coloursNotBt2020Reason() const {
    if (matrix != kMatrixBt2020Ncl && matrix != kUnspecified)
        return "it is tagged with the " + matrixName + " matrix, not BT.2020 non-constant luminance (bt2020nc)";
    if (primaries != kPrimariesBt2020 && primaries != kUnspecified && primaries != 0)
        return "it is tagged with " + primariesName + " primaries, not BT.2020";
    return {};
}

std::string ColourTags::notBt2020PqReason() const {
    const std::string transferReason = transferNotPqReason();
    return transferReason.empty() ? coloursNotBt2020Reason() : transferReason;
}

}  // namespace tonemill::tool
