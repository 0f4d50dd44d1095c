#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/synthetic_preset.h"
#include "tonemill/Hdr10Lut.h"

// Expectations on a store's show lines and lists; the preset files
// themselves come from tests/support/synthetic_preset.h.
namespace tonemill::test {

// The show lines expected for entries made by lutEntry and gamutEntry.
std::string eotfLine(const char* transfer, uint32_t key, uint32_t tag);
std::string oetfLine(const char* transfer, uint32_t rootKey, uint32_t key, uint32_t tag);
std::string gamutLine(const char* source, const char* target, int32_t first, int32_t last);

// All lines of showEotf, showOetf and showGM, in that order.
std::vector<std::string> showAll(Hdr10Lut& store);

// Walks every list of the store (found through PresetLists, so no position
// is compared with another list's marker) and checks the filing
// invariants: 130 and 66 words per table, ascending keys and root keys,
// OETF ties in word order, no empty root. Empty lists log their message, so
// run it under a LogCapture.
void expectStoreShape(Hdr10Lut& store);

// Whether the store holds an EOTF / an OETF root for the lookup, asked the
// way the library asks (PresetLists). A found position belongs to its
// transfer's list and the markers end list 0, so comparing the two would
// compare positions of different lists.
bool hasEotf(const Hdr10Lut& store, uint32_t dataspace, uint32_t luminance);
bool hasOetfRoot(const Hdr10Lut& store, uint32_t dataspace, uint32_t luminance);

// Dataspace with only the transfer field set.
constexpr uint32_t transferDataspace(unsigned index) { return index << 22; }

}  // namespace tonemill::test
