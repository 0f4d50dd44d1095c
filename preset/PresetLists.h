#pragma once

#include <cstdint>
#include <mutex>

#include "tonemill/Hdr10Lut.h"

namespace tonemill {

// The lists of a preset store: entries are filed, kept in lookup order and
// found here. A lookup yields a pointer to the entry found, or null, so the
// library never compares positions of different lists; the store's exported
// lookups turn these into its positions and not-found markers.
class PresetLists {
public:
    // The EOTF for a layer of `luminance` nits: the smallest key at least
    // `luminance`, else the largest. Null (and logged) when the dataspace has
    // no transfer index or its list is empty.
    static const Hdr10Lut::EotfEntry* findEotf(const Hdr10Lut& store, unsigned int dataspace,
                                               unsigned int luminance);
    // The OETF root for a panel of `luminance` nits, chosen like an EOTF.
    static const Hdr10Lut::OetfRoot* findOetfRoot(const Hdr10Lut& store, unsigned int dataspace,
                                                  unsigned int luminance);
    // The entry of a root for a layer of `luminance` nits; a root is never
    // empty, so there always is one.
    static const Hdr10Lut::OetfEntry& findOetf(const Hdr10Lut::OetfRoot& root,
                                               unsigned int luminance);
    // The mapping between the colour standards of two dataspaces, or null.
    static const Hdr10Lut::GamutMapping* findGamutMapping(const Hdr10Lut& store,
                                                          unsigned int sourceDataspace,
                                                          unsigned int targetDataspace);

    // Filing; `transfer` below Hdr10Lut::kTransferCount. The lists are put
    // in lookup order by the sort calls, not as entries are filed.
    static void fileEotf(Hdr10Lut& store, unsigned int transfer, uint32_t key, Hdr10Lut::Words words);
    static void fileOetf(Hdr10Lut& store, unsigned int transfer, uint32_t rootKey, uint32_t key,
                         Hdr10Lut::Words words);
    static void fileGamutMapping(Hdr10Lut& store, const Hdr10Lut::GamutMapping& mapping);
    static void sortEotf(Hdr10Lut& store);
    static void sortOetf(Hdr10Lut& store);

    // Held while a preset file is filed.
    static std::mutex& loadLock(Hdr10Lut& store) { return store.mLock; }
};

}  // namespace tonemill
