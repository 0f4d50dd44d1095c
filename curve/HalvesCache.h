#pragma once

#include <bit>
#include <cstdint>
#include <span>

#include "base/numeric.h"
#include "curve/kneePointExtractor.h"

namespace tonemill {

// The inputs that fix a segment's halves. All arithmetic wraps in 32 bits,
// as a Node's does.
struct Span {
    int32_t startX, midX, endX;

    static Span of(const Node& node) { return {node.startX, node.midX, node.endX}; }
    bool operator==(const Span&) const = default;
    // Segments narrower than 3 have no inner point left to split at.
    bool splittable() const { return wrapSub(endX, startX) >= 3; }
    Span leftHalf() const { return {startX, wrapMiddle(midX, startX), midX}; }
    Span rightHalf() const { return {midX, wrapMiddle(endX, midX), endX}; }
    // The middle inputs of the two halves, left first: where the curve is
    // evaluated when the segment is split.
    int32_t leftInput() const { return wrapMiddle(midX, startX); }
    int32_t rightInput() const { return wrapMiddle(endX, midX); }
};

// The curve's values at the halves of segments, evaluated before the segment
// is picked and kept until it is. Each entry is taken once: a segment is
// picked at most once. An open-addressing table in place; only the occupancy
// bits start cleared.
class HalvesCache {
public:
    // Entries ever kept; past this many, no more are (their values are then
    // evaluated again when their pick comes). A 33-point reduction keeps
    // about 32.
    static constexpr int kCapacity = 64;

    // Whether the values of `span`'s halves are kept and not taken yet.
    bool known(const Span& span) const { return find(span) != kNone; }
    // Writes the values of `span`'s halves, left first, and forgets them;
    // false when they are not kept. (Inline: every pick asks.)
    bool take(const Span& span, int32_t* values) {
        const uint32_t slot = find(span);
        if (slot == kNone) return false;
        Entry& e = mEntries[slot];
        values[0] = e.values[0];
        values[1] = e.values[1];
        e.taken = true;
        return true;
    }
    // Keeps the values of the halves of each of `spans`, two per span, left
    // first, in the order of `spans` (until full).
    void keep(std::span<const Span> spans, const int32_t* values);

private:
    // At most half full, so that a search stops after a few slots.
    static constexpr uint32_t kSlots = 2 * kCapacity;
    static_assert(std::has_single_bit(kSlots) && kSlots % 64 == 0);  // occupancy in whole words
    static constexpr int kSlotBits = std::countr_zero(kSlots);
    static constexpr uint32_t kNone = kSlots;

    struct Entry {
        bool taken;
        Span span;
        int32_t values[2];
    };

    // The top kSlotBits bits of a multiplicative hash of the middle input.
    static uint32_t slotOf(const Span& span) {
        return (static_cast<uint32_t>(span.midX) * 0x9E3779B1u) >> (32 - kSlotBits);
    }
    static uint32_t nextSlot(uint32_t slot) { return (slot + 1) % kSlots; }
    bool occupied(uint32_t slot) const { return (mOccupied[slot / 64] >> (slot % 64)) & 1u; }

    // The slot of `span`'s entry not taken yet, or kNone.
    uint32_t find(const Span& span) const {
        for (uint32_t slot = slotOf(span); occupied(slot); slot = nextSlot(slot)) {
            const Entry& e = mEntries[slot];
            if (!e.taken && e.span == span) return slot;
        }
        return kNone;
    }

    uint64_t mOccupied[kSlots / 64] = {};
    Entry mEntries[kSlots];
    int mCount = 0;  // entries ever kept
};

}  // namespace tonemill
