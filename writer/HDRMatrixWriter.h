#pragma once

#include <cstdint>
#include <vector>

#include "base/trace.h"
#include "preset/Hdr10Lut.h"
#include "writer/hdrCoef.h"

// The conversion writer of one frame: decides for each declared layer whether
// it needs no conversion (the shared bypass slot), reuses a conversion written
// earlier in the frame, or needs a new one written into the block. At most
// four slots per frame; a slot selects nothing in the block.
class HDRMatrixWriter {
public:
    // configure() results.
    static constexpr int kFailure = 0;
    static constexpr int kBypass = 1;
    static constexpr int kConversion = 2;
    static constexpr uint32_t kMaxSlots = 4;

    HDRMatrixWriter(uint32_t targetDataspace, hdrCoef* coef, Hdr10Lut& store,
                    tonemill::TraceBuffer& trace);

    // An HDR10+ layer: the record's tone curve adapted to the panel goes to
    // tm_x/tm_y. Never bypassed, never cached.
    int configure(unsigned int dataspace, void* meta, unsigned int panelPeak,
                  unsigned int layerPeak, unsigned int* slot);

    // A layer without a record: EOTF, gamut-mapping and OETF tables from the
    // preset store. Note the luminances come in the opposite order.
    int configure(unsigned int dataspace, unsigned int layerPeak, unsigned int panelPeak,
                  unsigned int* slot);

    // True when both transfers are SDR gamma curves ("srgb", "smpte170m",
    // "gamma2.2"), which the hardware passes through unconverted.
    static bool isSdrTransferPair(uint32_t targetDataspace, uint32_t layerDataspace);

    uint32_t numSlots() const { return mNumSlots; }
    int32_t bypassSlot() const { return mBypassSlot; }

private:
    struct CacheEntry {
        uint32_t slot;
        Hdr10Lut::EotfPosition eotf;
        Hdr10Lut::GamutMappingPosition gamutMapping;  // may be the store's end marker
    };

    bool slotLimitReached() const;
    uint32_t newSlot() { return mNumSlots++; }
    int takeBypassSlot(unsigned int* slot);

    uint32_t mTargetDataspace;
    uint32_t mNumSlots = 0;
    std::vector<CacheEntry> mCache;
    hdrCoef* mCoef;
    int32_t mBypassSlot = -1;
    Hdr10Lut& mStore;
    tonemill::TraceBuffer& mTrace;
};
