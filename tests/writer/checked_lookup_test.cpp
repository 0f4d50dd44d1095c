// The store, its lookups and the conversion writer built with libstdc++'s
// checked iterators (_GLIBCXX_DEBUG), which abort when positions of two
// different lists are compared. A frame whose layers find their tables in
// different lists of the store must run through without such a comparison.
//
// The JSON reader is not part of this build: the system jsoncpp is compiled
// without checked iterators, so its containers would not match ours. The
// store is filled through PresetLists directly, and the reader's entry points
// are stand-ins that are never called. No GoogleTest either, for the same
// reason: a plain program that fails with a message and a non-zero status.

#include <system/graphics.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "preset/PresetLists.h"
#include "preset/PresetReader.h"
#include "tonemill/Hdr10Lut.h"
#include "writer/HDRMatrixWriter.h"

namespace tonemill {

// Stand-ins for the JSON reader, left out of this build.
bool loadPresetFile(Hdr10Lut&, const char*) { std::abort(); }
void readEotfSection(Hdr10Lut&, const Json::Value&) { std::abort(); }
void readOetfSection(Hdr10Lut&, const Json::Value&) { std::abort(); }
void readGamutMappingSection(Hdr10Lut&, const Json::Value&) { std::abort(); }
void readSingleOetf(Hdr10Lut&, const Json::Value&, unsigned int, unsigned int, unsigned int) { std::abort(); }
bool hasLutShape(const Json::Value&, const char*, unsigned long) { std::abort(); }
int transferFunctionOf(const Json::Value&) { std::abort(); }

namespace {

int failures = 0;

void check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
}

constexpr unsigned kSrgbTransfer = 2;
constexpr unsigned kPqTransfer = 7;
constexpr unsigned kHlgTransfer = 8;
constexpr uint32_t kPq2020 = HAL_DATASPACE_STANDARD_BT2020 | HAL_DATASPACE_TRANSFER_ST2084;
constexpr uint32_t kHlg709 = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_HLG;
constexpr uint32_t kGamma26 = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_6;
constexpr uint32_t kSrgbTarget = HAL_DATASPACE_V0_SRGB;

// Every word of a table is its tag.
Hdr10Lut::Words table(size_t words, uint32_t tag) { return Hdr10Lut::Words(words, tag); }

void fill(Hdr10Lut& store) {
    PresetLists::fileEotf(store, kPqTransfer, 4000, table(130, 102));
    PresetLists::fileEotf(store, kPqTransfer, 1000, table(130, 101));
    PresetLists::fileEotf(store, kHlgTransfer, 1000, table(130, 103));
    PresetLists::sortEotf(store);
    PresetLists::fileOetf(store, kSrgbTransfer, 500, 4000, table(66, 203));
    PresetLists::fileOetf(store, kSrgbTransfer, 500, 1000, table(66, 202));
    PresetLists::fileOetf(store, kSrgbTransfer, 0, 0, table(66, 201));
    PresetLists::sortOetf(store);
    PresetLists::fileGamutMapping(store, {HAL_DATASPACE_STANDARD_BT2020, HAL_DATASPACE_STANDARD_BT709,
                                          {1, 2, 3, 4, 5, 6, 7, 8, 9}});
}

void frameAcrossLists(Hdr10Lut& store) {
    hdrCoef coef{};
    TraceBuffer trace;
    HDRMatrixWriter writer(kSrgbTarget, &coef, store, trace);
    using Result = HDRMatrixWriter::ConfigureResult;
    unsigned int slot = 99;

    // The PQ list is not the first list, whose end the store's marker is.
    check(writer.configure(kPq2020, 500, 1000, &slot) == Result::kConversion && slot == 0,
          "a PQ layer takes slot 0");
    check(coef.eotf_lut[0] == 101 && coef.gm_coef[0] == 1 && coef.oetf_lut[0] == 202,
          "the PQ layer's tables are written");
    // An HLG table: the cache holds a PQ entry, of another list.
    check(writer.configure(kHlg709, 500, 1000, &slot) == Result::kConversion && slot == 1,
          "an HLG layer takes slot 1");
    check(coef.eotf_lut[0] == 103, "the HLG layer's EOTF is written");
    check(writer.configure(kPq2020, 500, 800, &slot) == Result::kConversion && slot == 0,
          "a second PQ layer on the same tables reuses slot 0");
    check(writer.configure(kGamma26, 500, 1000, &slot) == Result::kFailure,
          "a layer whose transfer has no EOTF fails");
}

void exportedLookups(Hdr10Lut& store) {
    // Positions are compared only with positions of their own list.
    check(store.getEotf(kPq2020, 2000)->first == 4000, "the exported EOTF lookup");
    check(store.getEotf(kGamma26, 0) == store.eotfNotFound(), "the exported EOTF marker");
    const Hdr10Lut::OetfRootPosition root = store.getOetfRoot(kSrgbTarget, 100);
    check(root->first == 500 && store.getOetf(root, 2000)->first == 4000, "the exported OETF lookups");
    check(store.getOetfRoot(kGamma26, 0) == store.oetfNotFound(), "the exported OETF marker");
    check(store.getGamutMapping(kPq2020, kSrgbTarget)->coef[8] == 9, "the exported gamut mapping lookup");
    check(store.getGamutMapping(kHlg709, kSrgbTarget) == store.gamutMappingEnd(),
          "the exported gamut mapping marker");
}

}  // namespace
}  // namespace tonemill

int main() {
    Hdr10Lut store;
    tonemill::fill(store);
    tonemill::frameAcrossLists(store);
    tonemill::exportedLookups(store);
    if (tonemill::failures == 0) std::puts("checked lookups: passed");
    return tonemill::failures == 0 ? 0 : 1;
}
