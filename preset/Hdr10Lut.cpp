/*
 * Builds the global preset store, dumps its tables and answers the exported lookups, leaving
 * parsing to the preset reader and searching to PresetLists. Found pointers become positions in
 * the store's own vectors, and null becomes a not-found marker. An OETF lookup takes two steps:
 * getOetfRoot picks by panel luminance, and its result, once checked against the marker, goes to
 * getOetf with the layer luminance.
 */
#include "tonemill/Hdr10Lut.h"

#include <vector>

#include "base/trace.h"
#include "preset/DataspaceNames.h"
#include "preset/Hdr10LutStartup.h"
#include "preset/PresetLists.h"
#include "preset/PresetReader.h"

#ifndef TONEMILL_HDR10_PRESET
#define TONEMILL_HDR10_PRESET ""
#endif

using tonemill::PresetLists;

namespace {

// The position in `list` of an entry found in it.
template <typename Entry>
typename std::vector<Entry>::const_iterator positionOf(const std::vector<Entry>& list, const Entry* entry) {
    // Vector storage is contiguous, so the pointer difference is the index; the entry must belong
    // to this very list, or the subtraction is undefined.
    return list.cbegin() + (entry - list.data());
}

}  // namespace

Hdr10Lut gHdr10Lut;

Hdr10Lut::Hdr10Lut() { tonemill::startPresetStore(*this, TONEMILL_HDR10_PRESET); }

Hdr10Lut::~Hdr10Lut() = default;

// Appends to the lists rather than replacing them, and then sorts, so positions obtained before a
// load must not be used after it. Invalid entries are skipped and the result is still true.
bool Hdr10Lut::load(const char* path) { return tonemill::loadPresetFile(*this, path); }

void Hdr10Lut::showEotf() {
    tonemill::TraceBuffer trace;
    for (unsigned transfer = 0; transfer < kTransferCount; ++transfer) {
        for (const EotfEntry& entry : mEotf[transfer]) {
            // The reader files only 65 x-values followed by 65 y-values, so words 0 and 65 are the
            // first point, 64 and 129 the last.
            const Words& w = entry.second;
            // x in 10-bit input codes, y in 16-bit output units.
            trace.print<"%s(%d)EOTF[%s]: %d nit, (%d, %d) - (%d, %d)\n">("showEotf", 177,
                        tonemill::transferName(transfer), entry.first, w[0] & 0x3ffu,
                        w[65] & 0xffffu, w[64] & 0x3ffu, w[129] & 0xffffu);
        }
    }
}

void Hdr10Lut::showOetf() {
    tonemill::TraceBuffer trace;
    for (unsigned transfer = 0; transfer < kTransferCount; ++transfer) {
        for (const OetfRoot& root : mOetf[transfer]) {
            for (const OetfEntry& entry : root.second) {
                // Here each half has 33 words: 0 and 33 form the first point, 32 and 65 the last.
                const Words& w = entry.second;
                // x in 16-bit input units, y in 10-bit output codes.
                trace.print<"%s(%d)OETF[%s]: %d nit <- %d nit, (%d, %d) - (%d, %d)\n">("showOetf",
                            195, tonemill::transferName(transfer), root.first, entry.first,
                            w[0] & 0xffffu, w[33] & 0x3ffu, w[32] & 0xffffu, w[65] & 0x3ffu);
            }
        }
    }
}

void Hdr10Lut::showGM() {
    tonemill::TraceBuffer trace;
    for (const GamutMapping& mapping : mGamutMapping) {
        trace.print<"%s(%d)GM[%s -> %s]:(%d, %d)\n">("showGM", 211,
                    tonemill::standardName(mapping.source), tonemill::standardName(mapping.target),
                    static_cast<int>(mapping.coef[0]), static_cast<int>(mapping.coef[8]));
    }
}

// The exported lookups: the library's own code finds entries through
// PresetLists; these turn what it finds into positions and markers.
Hdr10Lut::EotfPosition Hdr10Lut::getEotf(unsigned int dataspace, unsigned int luminance) {
    // With keys 500, 1000 and 4000, a luminance of 600 finds 1000 and 5000 falls back to 4000.
    const EotfEntry* entry = PresetLists::findEotf(*this, dataspace, luminance);
    if (entry == nullptr) return eotfNotFound();
    // A non-null entry proves the transfer index is in range, and it selects the same list that
    // was searched.
    return positionOf(mEotf[tonemill::transferIndex(dataspace)], entry);
}

Hdr10Lut::OetfRootPosition Hdr10Lut::getOetfRoot(unsigned int dataspace, unsigned int luminance) {
    const OetfRoot* root = PresetLists::findOetfRoot(*this, dataspace, luminance);
    if (root == nullptr) return oetfNotFound();
    return positionOf(mOetf[tonemill::transferIndex(dataspace)], root);
}

Hdr10Lut::OetfPosition Hdr10Lut::getOetf(OetfRootPosition root, unsigned int luminance) {
    // The root is dereferenced at once, so it must not be the not-found marker.
    return positionOf(root->second, &PresetLists::findOetf(*root, luminance));
}

Hdr10Lut::GamutMappingPosition Hdr10Lut::getGamutMapping(unsigned int sourceDataspace,
                                                         unsigned int targetDataspace) {
    // Mappings are not sorted: if a pair was filed twice, the earlier one wins.
    const GamutMapping* mapping = PresetLists::findGamutMapping(*this, sourceDataspace, targetDataspace);
    if (mapping == nullptr) return gamutMappingEnd();
    return positionOf(mGamutMapping, mapping);
}

void Hdr10Lut::initializeEotf(Json::Value& eotf) { tonemill::readEotfSection(*this, eotf); }

void Hdr10Lut::initializeOetf(Json::Value& oetf) { tonemill::readOetfSection(*this, oetf); }

void Hdr10Lut::initializeGamutMapping(Json::Value& gamutMapping) {
    tonemill::readGamutMappingSection(*this, gamutMapping);
}

void Hdr10Lut::registerSingleOetf(Json::Value& entry, unsigned int transfer, unsigned int rootKey,
                                  unsigned int key) {
    // Files without sorting; lookup order returns with the next sort, which initializeOetf runs
    // even when it files nothing.
    tonemill::readSingleOetf(*this, entry, transfer, rootKey, key);
}

bool Hdr10Lut::validateJsonLut(Json::Value& entry, const char* kind, unsigned long count) {
    return tonemill::hasLutShape(entry, kind, count);
}

int Hdr10Lut::getTransferFunctionType(Json::Value& entry) { return tonemill::transferFunctionOf(entry); }
