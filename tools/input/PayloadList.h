#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"

namespace tonemill::tool {

// The HDR10+ payloads of an input by number, as callers list and show them.
// The binary readers number each distinct payload once, in the order they
// first appear. A JSON file's payloads are numbered by entry, as its frames
// are, while entries that decode alike share one copy: a file of millions of
// entries holds a few thousand distinct ones, and memory follows those.
class PayloadList {
public:
    class const_iterator {
    public:
        using value_type = Hdr10PlusMetadata;
        using difference_type = std::ptrdiff_t;
        const_iterator(const PayloadList* list, size_t number) : mList(list), mNumber(number) {}
        const Hdr10PlusMetadata& operator*() const { return (*mList)[mNumber]; }
        const_iterator& operator++() {
            ++mNumber;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return mNumber == other.mNumber; }

    private:
        const PayloadList* mList;
        size_t mNumber;
    };

    // Payloads numbered by entry of the JSON array `arrayName`: number N is
    // shown as found at "arrayName[N]".
    static PayloadList numberedByEntry(std::string arrayName);

    size_t size() const { return mNumbered ? mSlotOf.size() : mDistinct.size(); }
    bool empty() const { return size() == 0; }
    const Hdr10PlusMetadata& operator[](size_t number) const { return mDistinct[slotOf(number)]; }
    const Hdr10PlusMetadata& at(size_t number) const;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // Where payload `number` was found ("SceneInfo[3]", "NAL unit 12 at byte 345").
    std::string origin(size_t number) const;

    // The next number, for a payload stored on its own (the binary readers).
    void push_back(Hdr10PlusMetadata payload, std::string origin);
    // Numbered lists: a payload stored once for the numbers that show it;
    // returns its slot in distinct().
    uint32_t addDistinct(Hdr10PlusMetadata payload);
    // Numbered lists: the next number, showing the payload in `slot`.
    void appendNumber(uint32_t slot) { mSlotOf.push_back(slot); }

    // Each stored payload once, and where a number's payload is stored.
    const std::vector<Hdr10PlusMetadata>& distinct() const { return mDistinct; }
    size_t slotOf(size_t number) const { return mNumbered ? mSlotOf[number] : number; }

    bool operator==(const PayloadList& other) const;

private:
    std::vector<Hdr10PlusMetadata> mDistinct;
    std::vector<std::string> mOrigins;  // per slot; unused when numbered by entry
    bool mNumbered = false;
    std::string mArrayName;
    std::vector<uint32_t> mSlotOf;  // per number, when numbered by entry
};

}  // namespace tonemill::tool
