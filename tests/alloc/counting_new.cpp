#include "tests/alloc/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace tonemill::test {
namespace {

thread_local AllocationRecord* tCurrent = nullptr;
std::atomic<int64_t> gLive{0};

void* allocate(size_t size, size_t alignment) {
    if (size == 0) size = 1;
    void* pointer = alignment > alignof(std::max_align_t) ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                                                         : std::malloc(size);
    if (pointer == nullptr) return nullptr;
    gLive.fetch_add(1, std::memory_order_relaxed);
    if (AllocationRecord* record = tCurrent) {
        if (record->allocations < AllocationRecord::kSizesKept) record->sizes[record->allocations] = size;
        ++record->allocations;
        record->bytes += size;
    }
    return pointer;
}

void release(void* pointer) {
    if (pointer == nullptr) return;
    gLive.fetch_sub(1, std::memory_order_relaxed);
    if (AllocationRecord* record = tCurrent) ++record->deallocations;
    std::free(pointer);
}

void* allocateOrThrow(size_t size, size_t alignment) {
    void* pointer = allocate(size, alignment);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

CountingScope::CountingScope() { tCurrent = &mRecord; }
CountingScope::~CountingScope() { tCurrent = nullptr; }

int64_t liveAllocations() { return gLive.load(); }

}  // namespace tonemill::test

using tonemill::test::allocate;
using tonemill::test::allocateOrThrow;
using tonemill::test::release;

void* operator new(size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](size_t size) { return allocateOrThrow(size, 0); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return allocateOrThrow(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<size_t>(alignment));
}
void operator delete(void* pointer) noexcept { release(pointer); }
void operator delete[](void* pointer) noexcept { release(pointer); }
void operator delete(void* pointer, size_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { release(pointer); }
