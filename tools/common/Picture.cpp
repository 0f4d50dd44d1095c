#include "tools/common/Picture.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tonemill::tool {

namespace {
// From 1 MiB on a block gets its own mapping, advised for huge pages.
constexpr size_t kMappedFrom = size_t(1) << 20;
}  // namespace

void* allocatePictureBytes(size_t bytes) {
    if (bytes < kMappedFrom) {
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: without huge pages it still works
    return p;
}

void freePictureBytes(void* p, size_t bytes) {
    if (p == nullptr) return;
    if (bytes < kMappedFrom)
        std::free(p);
    else
        munmap(p, bytes);
}

}  // namespace tonemill::tool
