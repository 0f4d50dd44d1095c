#include "writer/HDRMatrixWriter.h"

#include <algorithm>

#include "base/log.h"
#include "base/units.h"
#include "curve/DynamicToneTable.h"

namespace {

constexpr uint32_t kTransferMask = 0x7c00000;
constexpr uint32_t kTransferSrgb = 0x800000;

}  // namespace

using tonemill::kTonePoints;

HDRMatrixWriter::HDRMatrixWriter(uint32_t targetDataspace, hdrCoef* coef, Hdr10Lut& store,
                                 tonemill::TraceBuffer& trace)
    : mTargetDataspace(targetDataspace), mCoef(coef), mStore(store), mTrace(trace) {
    mCache.reserve(kMaxSlots);
}

bool HDRMatrixWriter::isSdrTransferPair(uint32_t targetDataspace, uint32_t layerDataspace) {
    // "srgb" (0x800000), "smpte170m" (0xc00000) and "gamma2.2" (0x1000000) are
    // the three transfer codes within 0x800000 above "srgb"; the unsigned
    // difference puts every lower code far out of that range.
    const auto isSdr = [](uint32_t dataspace) {
        return (dataspace & kTransferMask) - kTransferSrgb <= 0x800000u;
    };
    return isSdr(targetDataspace) && isSdr(layerDataspace);
}

bool HDRMatrixWriter::slotLimitReached() const {
    if (mNumSlots < kMaxSlots) return false;
    tonemill::logError("Too many HDR conversion required");
    return true;
}

int HDRMatrixWriter::takeBypassSlot(unsigned int* slot) {
    if (mBypassSlot < 0) mBypassSlot = static_cast<int32_t>(newSlot());
    *slot = static_cast<unsigned int>(mBypassSlot);
    return kBypass;
}

int HDRMatrixWriter::configure(unsigned int /*dataspace*/, void* meta, unsigned int panelPeak,
                               unsigned int layerPeak, unsigned int* slot) {
    if (slotLimitReached()) return kFailure;

    unsigned int x[kTonePoints] = {};
    unsigned int y[kTonePoints] = {};
    tonemill::meta2lutDtm(panelPeak, layerPeak, meta, x, y, kTonePoints, mTrace);

    for (unsigned int i = 0; i < kTonePoints; ++i) {
        mCoef->tm_x[i] = x[i];
        mTrace.print("%s(%d)coef_regs[%d] : %d\n", "write", 376, i, x[i]);
    }
    for (unsigned int i = 0; i < kTonePoints; ++i) {
        mCoef->tm_y[i] = y[i];
        mTrace.print("%s(%d)coef_regs[%d] : %d\n", "write", 376, i, y[i]);
    }
    *slot = newSlot();
    return kConversion;
}

int HDRMatrixWriter::configure(unsigned int dataspace, unsigned int layerPeak,
                               unsigned int panelPeak, unsigned int* slot) {
    if (slotLimitReached()) return kFailure;
    if (isSdrTransferPair(mTargetDataspace, dataspace)) return takeBypassSlot(slot);

    const Hdr10Lut::EotfPosition eotf = mStore.getEotf(dataspace, layerPeak);
    if (eotf == mStore.eotfNotFound()) return kFailure;  // the store has logged why

    const Hdr10Lut::GamutMappingPosition gamutMapping =
        mStore.getGamutMapping(dataspace, mTargetDataspace);
    const bool hasGamutMapping = gamutMapping != mStore.gamutMappingEnd();
    if (!hasGamutMapping && (dataspace & kTransferMask) == (mTargetDataspace & kTransferMask))
        return takeBypassSlot(slot);

    for (const CacheEntry& entry : mCache) {
        if (entry.eotf == eotf && entry.gamutMapping == gamutMapping) {
            *slot = entry.slot;
            return kConversion;
        }
    }

    const Hdr10Lut::OetfRootPosition root = mStore.getOetfRoot(mTargetDataspace, panelPeak);
    if (root == mStore.oetfNotFound()) return kFailure;
    const Hdr10Lut::OetfPosition oetf = mStore.getOetf(root, layerPeak);

    // The file format fixes the table sizes (130 and 66 words), but a store
    // filled some other way must still never write past a region.
    const auto& eotfWords = eotf->second;
    std::copy_n(eotfWords.begin(), std::min(eotfWords.size(), std::size(mCoef->eotf_lut)),
                mCoef->eotf_lut);
    if (hasGamutMapping) std::copy(gamutMapping->coef.begin(), gamutMapping->coef.end(), mCoef->gm_coef);
    const auto& oetfWords = oetf->second;
    std::copy_n(oetfWords.begin(), std::min(oetfWords.size(), std::size(mCoef->oetf_lut)),
                mCoef->oetf_lut);

    mCache.push_back({mNumSlots, eotf, gamutMapping});
    *slot = newSlot();
    return kConversion;
}
