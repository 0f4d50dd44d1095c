#include "preset/PresetLists.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/log.h"
#include "preset/DataspaceNames.h"

namespace tonemill {

namespace {

// The first entry whose key is at least `luminance` (the lists are sorted
// by key, so the smallest such key), else the last; null for an empty list.
template <typename Entry>
const Entry* firstLargeEnough(const std::vector<Entry>& list, unsigned int luminance) {
    if (list.empty()) return nullptr;
    for (const Entry& entry : list)
        if (entry.first >= luminance) return &entry;
    return &list.back();
}

// The list of a transfer for a lookup of `kind`; null and logged when there
// is none to search.
template <typename Entry>
const std::vector<Entry>* transferList(const std::array<std::vector<Entry>, Hdr10Lut::kTransferCount>& lists,
                                       unsigned int dataspace, const char* kind) {
    const unsigned transfer = transferIndex(dataspace);
    if (transfer >= Hdr10Lut::kTransferCount) {
        logError("dataspace %#08x is not supported for %s", dataspace, kind);
        return nullptr;
    }
    if (lists[transfer].empty()) {
        logError("no %s is defined for %s", kind, transferName(transfer));
        return nullptr;
    }
    return &lists[transfer];
}

}  // namespace

const Hdr10Lut::EotfEntry* PresetLists::findEotf(const Hdr10Lut& store, unsigned int dataspace,
                                                 unsigned int luminance) {
    const auto* list = transferList(store.mEotf, dataspace, "EOTF");
    return list != nullptr ? firstLargeEnough(*list, luminance) : nullptr;
}

const Hdr10Lut::OetfRoot* PresetLists::findOetfRoot(const Hdr10Lut& store, unsigned int dataspace,
                                                    unsigned int luminance) {
    const auto* list = transferList(store.mOetf, dataspace, "OETF");
    return list != nullptr ? firstLargeEnough(*list, luminance) : nullptr;
}

const Hdr10Lut::OetfEntry& PresetLists::findOetf(const Hdr10Lut::OetfRoot& root,
                                                 unsigned int luminance) {
    return *firstLargeEnough(root.second, luminance);
}

const Hdr10Lut::GamutMapping* PresetLists::findGamutMapping(const Hdr10Lut& store,
                                                            unsigned int sourceDataspace,
                                                            unsigned int targetDataspace) {
    const uint32_t source = standardCode(sourceDataspace);
    const uint32_t target = standardCode(targetDataspace);
    for (const Hdr10Lut::GamutMapping& mapping : store.mGamutMapping)
        if (mapping.source == source && mapping.target == target) return &mapping;
    return nullptr;
}

void PresetLists::fileEotf(Hdr10Lut& store, unsigned int transfer, uint32_t key, Hdr10Lut::Words words) {
    store.mEotf[transfer].emplace_back(key, std::move(words));
}

void PresetLists::fileOetf(Hdr10Lut& store, unsigned int transfer, uint32_t rootKey, uint32_t key,
                           Hdr10Lut::Words words) {
    std::vector<Hdr10Lut::OetfRoot>& roots = store.mOetf[transfer];
    auto root = std::find_if(roots.begin(), roots.end(),
                             [rootKey](const Hdr10Lut::OetfRoot& r) { return r.first == rootKey; });
    if (root != roots.end()) {
        root->second.emplace_back(key, std::move(words));
        return;
    }
    // The root is appended with its first entry in place, so no root is ever
    // left empty, even when an allocation fails.
    std::vector<Hdr10Lut::OetfEntry> entries;
    entries.emplace_back(key, std::move(words));
    roots.emplace_back(rootKey, std::move(entries));
}

void PresetLists::fileGamutMapping(Hdr10Lut& store, const Hdr10Lut::GamutMapping& mapping) {
    store.mGamutMapping.push_back(mapping);
}

// Sorting moves vectors only and never allocates.
void PresetLists::sortEotf(Hdr10Lut& store) {
    for (auto& list : store.mEotf)
        std::sort(list.begin(), list.end(),
                  [](const Hdr10Lut::EotfEntry& a, const Hdr10Lut::EotfEntry& b) {
                      return a.first < b.first;
                  });
}

// Roots by root key (unique within a list); entries by key, ties by their
// words compared lexicographically as unsigned numbers.
void PresetLists::sortOetf(Hdr10Lut& store) {
    for (auto& roots : store.mOetf) {
        std::sort(roots.begin(), roots.end(),
                  [](const Hdr10Lut::OetfRoot& a, const Hdr10Lut::OetfRoot& b) {
                      return a.first < b.first;
                  });
        for (auto& root : roots) std::sort(root.second.begin(), root.second.end());
    }
}

}  // namespace tonemill
