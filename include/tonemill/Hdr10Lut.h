#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "tonemill/export.h"

namespace Json {
class Value;
}

namespace tonemill {
class PresetLists;
}

// The preset store: EOTF, OETF and gamut-mapping tables for static HDR and
// SDR conversions, read from JSON preset files. Lookups return positions into
// the store that stay valid until the next load, or a not-found marker.
//
// Lookups do not lock: a load must not overlap frame work (getParams()) or
// any other use of the store.
//
// The whole class is public, private lists included: the exported
// constructor and gHdr10Lut need its layout, and the positions are iterators
// into those lists (the exported names spell their types).
class TONEMILL_EXPORT Hdr10Lut {
public:
    using Words = std::vector<uint32_t>;
    // (max_luminance key in nits, 65 x-values then 65 y-values)
    using EotfEntry = std::pair<uint32_t, Words>;
    // (max_luminance key in nits, 33 x-values then 33 y-values)
    using OetfEntry = std::pair<uint32_t, Words>;
    // (product_peak root key in nits, entries)
    using OetfRoot = std::pair<uint32_t, std::vector<OetfEntry>>;
    struct GamutMapping {
        uint32_t source;  // standard field in place (code & 0x3f0000)
        uint32_t target;
        std::array<int32_t, 9> coef;
    };
    using EotfPosition = std::vector<EotfEntry>::const_iterator;
    using OetfRootPosition = std::vector<OetfRoot>::const_iterator;
    using OetfPosition = std::vector<OetfEntry>::const_iterator;
    using GamutMappingPosition = std::vector<GamutMapping>::const_iterator;

    static constexpr unsigned kTransferCount = 9;

    Hdr10Lut();
    ~Hdr10Lut();
    Hdr10Lut(const Hdr10Lut&) = delete;
    Hdr10Lut& operator=(const Hdr10Lut&) = delete;

    // Adds the entries of a preset file; false when it cannot be opened or is
    // not a JSON object. Never throws.
    bool load(const char* path);

    void showEotf();
    void showOetf();
    void showGM();

    EotfPosition getEotf(unsigned int dataspace, unsigned int luminance);
    OetfRootPosition getOetfRoot(unsigned int dataspace, unsigned int luminance);
    OetfPosition getOetf(OetfRootPosition root, unsigned int luminance);
    GamutMappingPosition getGamutMapping(unsigned int sourceDataspace, unsigned int targetDataspace);

    // Not-found markers: each is the end of one particular list, so compare
    // a position with the marker of its own lookup only.
    EotfPosition eotfNotFound() const { return mEotf[0].end(); }
    OetfRootPosition oetfNotFound() const { return mOetf[0].end(); }
    GamutMappingPosition gamutMappingEnd() const { return mGamutMapping.end(); }

    void initializeEotf(Json::Value& eotf);
    void initializeOetf(Json::Value& oetf);
    void initializeGamutMapping(Json::Value& gamutMapping);
    void registerSingleOetf(Json::Value& entry, unsigned int transfer, unsigned int rootKey,
                            unsigned int key);
    bool validateJsonLut(Json::Value& entry, const char* kind, unsigned long count);
    int getTransferFunctionType(Json::Value& entry);

private:
    // Files, sorts and finds the entries for the library's own code.
    friend class tonemill::PresetLists;

    std::array<std::vector<EotfEntry>, kTransferCount> mEotf;
    std::array<std::vector<OetfRoot>, kTransferCount> mOetf;
    std::vector<GamutMapping> mGamutMapping;
    std::mutex mLock;
};

// The one global preset store, built when the library is loaded.
TONEMILL_EXPORT extern Hdr10Lut gHdr10Lut;
