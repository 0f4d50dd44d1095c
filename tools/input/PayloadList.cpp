/*
 * Fills and compares payload lists in two modes: numbered as read, where number and slot coincide,
 * or by entry, where numbers may share a slot. Each adding method here throws std::logic_error in
 * the other mode.
 */
#include "tools/input/PayloadList.h"

#include <stdexcept>

namespace tonemill::tool {

PayloadList PayloadList::numberedByEntry(std::string arrayName) {
    PayloadList list;
    list.mNumbered = true;
    list.mArrayName = std::move(arrayName);
    return list;
}

const Hdr10PlusMetadata& PayloadList::at(size_t number) const {
    if (number >= size()) throw std::out_of_range("payload " + std::to_string(number) + " of " + std::to_string(size()));
    return (*this)[number];
}

std::string PayloadList::origin(size_t number) const {
    if (mNumbered) return mArrayName + "[" + std::to_string(number) + "]";
    return mOrigins[number];
}

void PayloadList::push_back(Hdr10PlusMetadata payload, std::string origin) {
    if (mNumbered) throw std::logic_error("PayloadList::push_back on a list numbered by entry");
    mDistinct.push_back(std::move(payload));
    mOrigins.push_back(std::move(origin));
}

// Does not look for an equal payload already stored; size() stays the same until appendNumber()
// gives the returned slot a number.
uint32_t PayloadList::addDistinct(Hdr10PlusMetadata payload) {
    if (!mNumbered) throw std::logic_error("PayloadList::addDistinct on a list numbered as read");
    mDistinct.push_back(std::move(payload));
    return static_cast<uint32_t>(mDistinct.size() - 1);
}

// Compares what each number shows, not the storage: two entries sharing one slot equal two stored
// copies if their origins match.
bool PayloadList::operator==(const PayloadList& other) const {
    if (size() != other.size()) return false;
    for (size_t n = 0; n < size(); ++n)
        if (!((*this)[n] == other[n]) || origin(n) != other.origin(n)) return false;
    return true;
}

}  // namespace tonemill::tool
