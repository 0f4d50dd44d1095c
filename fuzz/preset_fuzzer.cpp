// Arbitrary bytes as a preset file: load them into a fresh store, then use
// every lookup and one frame of preset conversions against what was filed.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "preset/PresetLists.h"
#include "tonemill/Hdr10Lut.h"
#include "writer/DPUHdr10CommandWriter.h"

namespace {

std::string gPath;

void removePresetFile() {
    if (!gPath.empty()) unlink(gPath.c_str());
}

// The file format fixes the table sizes; anything else filed is a fault.
void check(bool condition) {
    if (!condition) abort();
}

using tonemill::PresetLists;

constexpr uint32_t kTransferShift = 22;
constexpr uint32_t kStandardShift = 16;

void useEveryLookup(Hdr10Lut& store) {
    const uint32_t luminances[] = {0, 100, 1000, 1001, 4000, 0xffffffffu};
    // Transfer indices 0..8 have lists; 9 and 31 must be refused.
    for (uint32_t transfer : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 31u}) {
        const uint32_t dataspace = transfer << kTransferShift;
        for (uint32_t luminance : luminances) {
            // The library's lookups, and the exported ones, which must name
            // the same entry (or their marker). A position is compared only
            // with its own list's marker: the markers are ends of list 0.
            const Hdr10Lut::EotfEntry* eotf = PresetLists::findEotf(store, dataspace, luminance);
            const auto eotfPosition = store.getEotf(dataspace, luminance);
            if (eotf != nullptr) {
                check(eotf->second.size() == 130 && &*eotfPosition == eotf);
            } else {
                check(eotfPosition == store.eotfNotFound());
            }
            const Hdr10Lut::OetfRoot* root = PresetLists::findOetfRoot(store, dataspace, luminance);
            const auto rootPosition = store.getOetfRoot(dataspace, luminance);
            if (root == nullptr) {
                check(rootPosition == store.oetfNotFound());
                continue;
            }
            check(!root->second.empty() && &*rootPosition == root);
            for (uint32_t layerLuminance : luminances) {
                const Hdr10Lut::OetfEntry& oetf = PresetLists::findOetf(*root, layerLuminance);
                check(oetf.second.size() == 66 && &*store.getOetf(rootPosition, layerLuminance) == &oetf);
            }
        }
    }
    for (uint32_t source = 0; source < 13; ++source) {
        for (uint32_t target = 0; target < 13; ++target) {
            const uint32_t from = source << kStandardShift;
            const uint32_t to = target << kStandardShift;
            const Hdr10Lut::GamutMapping* mapping = PresetLists::findGamutMapping(store, from, to);
            const auto position = store.getGamutMapping(from, to);
            check(mapping != nullptr ? &*position == mapping : position == store.gamutMappingEnd());
        }
    }
    store.showEotf();
    store.showOetf();
    store.showGM();
}

// A frame of preset layers on an SDR-gamma panel: PQ, HLG, linear, an
// undefined transfer and an SDR layer, with two peaks.
void convertOneFrame(Hdr10Lut& store) {
    DPUHdr10CommandWriter writer(store);
    writer.setTargetInfo(static_cast<int>((4u << kTransferShift) | (1u << kStandardShift)), nullptr);
    writer.setTargetDisplayLuminance(0, 500);
    writer.setLayerStaticMetadata(0, static_cast<int>((7u << kTransferShift) | (6u << kStandardShift)), 0, 1000);
    writer.setLayerStaticMetadata(1, static_cast<int>((8u << kTransferShift) | (6u << kStandardShift)), 0, 4000);
    writer.setLayerStaticMetadata(2, static_cast<int>((1u << kTransferShift) | (10u << kStandardShift)), 0, 600);
    writer.getParams();
    writer.setLayerStaticMetadata(0, static_cast<int>((12u << kTransferShift) | (6u << kStandardShift)), 0, 1000);
    writer.setLayerStaticMetadata(1, static_cast<int>(2u << kTransferShift), 0, 100);
    writer.getParams();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tonemill::fuzz::quietLibrary();
    char path[] = "/tmp/tonemill-preset-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) abort();
    close(fd);
    gPath = path;
    atexit(removePresetFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = fopen(gPath.c_str(), "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);

    Hdr10Lut store;
    store.load(gPath.c_str());
    useEveryLookup(store);
    convertOneFrame(store);
    return 0;
}
