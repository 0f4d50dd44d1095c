#pragma once

#include <cstdint>

#include "base/trace.h"
#include "tonemill/Hdr10Lut.h"
#include "tonemill/hdrCoef.h"

// The conversion writer of one frame: decides for each declared layer whether
// it needs no conversion (the shared bypass slot), reuses a conversion written
// earlier in the frame, or needs a new one written into the block. At most
// four slots per frame; a slot selects nothing in the block.
class HDRMatrixWriter {
public:
    // What configure() did with a layer.
    enum class ConfigureResult {
        kFailure,     // no conversion possible: the frame has no block
        kBypass,      // the shared slot that converts nothing
        kConversion,  // a slot holding a conversion (new, or one written earlier in the frame)
    };
    static constexpr uint32_t kMaxSlots = 4;

    HDRMatrixWriter(uint32_t targetDataspace, hdrCoef* coef, Hdr10Lut& store, tonemill::TraceBuffer& trace);

    // Both overloads take the panel's peak, then the layer's (nits).

    // An HDR10+ layer: the record's tone curve adapted to the panel goes to
    // tm_x/tm_y. Never bypassed, never cached.
    ConfigureResult configure(unsigned int dataspace, void* meta, unsigned int panelPeak,
                              unsigned int layerPeak, unsigned int* slot);

    // A layer without a record: EOTF, gamut-mapping and OETF tables from the
    // preset store.
    ConfigureResult configure(unsigned int dataspace, unsigned int panelPeak,
                              unsigned int layerPeak, unsigned int* slot);

    // True when both transfers are SDR gamma curves ("srgb", "smpte170m",
    // "gamma2.2"), which the hardware passes through unconverted.
    static bool isSdrTransferPair(uint32_t targetDataspace, uint32_t layerDataspace);

    uint32_t numSlots() const { return mNumSlots; }
    int32_t bypassSlot() const { return mBypassSlot; }

private:
    struct CacheEntry {
        uint32_t slot;
        const Hdr10Lut::EotfEntry* eotf;
        const Hdr10Lut::GamutMapping* gamutMapping;  // null: none
    };

    bool slotLimitReached() const;
    uint32_t newSlot() { return mNumSlots++; }
    ConfigureResult takeBypassSlot(unsigned int* slot);

    uint32_t mTargetDataspace;
    uint32_t mNumSlots = 0;
    // Each cached conversion took a slot, so the slot limit bounds the cache.
    CacheEntry mCache[kMaxSlots];
    uint32_t mCacheSize = 0;
    hdrCoef* mCoef;
    int32_t mBypassSlot = -1;
    Hdr10Lut& mStore;
    tonemill::TraceBuffer& mTrace;
};
