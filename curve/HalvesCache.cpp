/*
 * Inserts evaluated halves into the open-addressing table by linear probing.
 */
#include "curve/HalvesCache.h"

namespace tonemill {

void HalvesCache::keep(std::span<const Span> spans, const int32_t* values) {
    for (const Span& span : spans) {
        // Taken entries count too: at most 64 of 128 slots fill, so probing ends.
        if (mCount == kCapacity) return;
        ++mCount;
        uint32_t slot = slotOf(span);
        while (occupied(slot)) slot = nextSlot(slot);
        mOccupied[slot / 64] |= uint64_t{1} << (slot % 64);
        mEntries[slot] = {false, span, {values[0], values[1]}};
        values += 2;
    }
}

}  // namespace tonemill
