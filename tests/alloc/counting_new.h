#pragma once

#include <cstddef>
#include <cstdint>

namespace tonemill::test {

// Heap use through operator new, counted while a CountingScope is alive on
// the thread that made it. The replacement operators live in counting_new.cpp.
struct AllocationRecord {
    size_t allocations = 0;
    size_t deallocations = 0;
    size_t bytes = 0;
    static constexpr size_t kSizesKept = 256;
    size_t sizes[kSizesKept] = {};  // of the first kSizesKept allocations
};

class CountingScope {
public:
    CountingScope();
    ~CountingScope();
    CountingScope(const CountingScope&) = delete;
    CountingScope& operator=(const CountingScope&) = delete;
    const AllocationRecord& record() const { return mRecord; }

private:
    AllocationRecord mRecord;
};

// Allocations minus deallocations of the whole process since it started.
int64_t liveAllocations();

}  // namespace tonemill::test
