/*
 * Fills one frame's hdrCoef block, layer by layer, through two configure() overloads. With a
 * record, the tone curve is computed and written to tm_x and tm_y; without one, the layer is
 * bypassed, matched to an earlier conversion, or given EOTF, gamut-mapping and OETF tables copied
 * from the preset store. Both draw slots from the same counter, and all layers write to the same
 * tables, so a later conversion replaces the words of an earlier one.
 */
#include "writer/HDRMatrixWriter.h"

#include <algorithm>
#include <span>

#include "base/log.h"
#include "base/units.h"
#include "curve/DynamicToneTable.h"
#include "preset/PresetLists.h"

namespace {

constexpr uint32_t kTransferMask = 0x7c00000;
constexpr uint32_t kTransferSrgb = 0x800000;

}  // namespace

using tonemill::kTonePoints;
using tonemill::PresetLists;

HDRMatrixWriter::HDRMatrixWriter(uint32_t targetDataspace, hdrCoef* coef, Hdr10Lut& store,
                                 tonemill::TraceBuffer& trace)
    : mTargetDataspace(targetDataspace), mCoef(coef), mStore(store), mTrace(trace) {}

bool HDRMatrixWriter::isSdrTransferPair(uint32_t targetDataspace, uint32_t layerDataspace) {
    // "srgb" (0x800000), "smpte170m" (0xc00000) and "gamma2.2" (0x1000000) are
    // the three transfer codes within 0x800000 above "srgb"; the unsigned
    // difference puts every lower code far out of that range.
    const auto isSdr = [](uint32_t dataspace) {
        // The upper bound is inclusive: 0x1000000 gives exactly 0x800000 and passes, while
        // 0x400000 wraps to 0xffc00000 and fails.
        return (dataspace & kTransferMask) - kTransferSrgb <= 0x800000u;
    };
    return isSdr(targetDataspace) && isSdr(layerDataspace);
}

// Both overloads ask this first, so once four slots are taken every further layer fails, even one
// that could have shared a slot.
bool HDRMatrixWriter::slotLimitReached() const {
    if (mNumSlots < kMaxSlots) return false;
    tonemill::logError("Too many HDR conversion required");
    return true;
}

HDRMatrixWriter::ConfigureResult HDRMatrixWriter::takeBypassSlot(unsigned int* slot) {
    // The first bypassed layer uses up one of the four slots; later ones share it. -1 means none
    // was taken yet.
    if (mBypassSlot < 0) mBypassSlot = static_cast<int32_t>(newSlot());
    *slot = static_cast<unsigned int>(mBypassSlot);
    return ConfigureResult::kBypass;
}

HDRMatrixWriter::ConfigureResult HDRMatrixWriter::configure(unsigned int /*dataspace*/, void* meta,
                                                           unsigned int panelPeak,
                                                           unsigned int layerPeak, unsigned int* slot) {
    if (slotLimitReached()) return ConfigureResult::kFailure;

    unsigned int x[kTonePoints] = {};
    unsigned int y[kTonePoints] = {};
    // The curve is built in local arrays and then copied, so the block gets each column whole.
    tonemill::meta2lutDtm(panelPeak, layerPeak, meta, x, y, kTonePoints, mTrace);

    // Each word is traced as it is written: the x column, then the y column.
    std::copy_n(x, kTonePoints, mCoef->tm_x);
    mTrace.printRows<"%s(%d)coef_regs[%d] : %d\n">(x, kTonePoints, "write", 376);
    std::copy_n(y, kTonePoints, mCoef->tm_y);
    mTrace.printRows<"%s(%d)coef_regs[%d] : %d\n">(y, kTonePoints, "write", 376);
    *slot = newSlot();
    return ConfigureResult::kConversion;
}

HDRMatrixWriter::ConfigureResult HDRMatrixWriter::configure(unsigned int dataspace,
                                                           unsigned int panelPeak,
                                                           unsigned int layerPeak, unsigned int* slot) {
    if (slotLimitReached()) return ConfigureResult::kFailure;
    if (isSdrTransferPair(mTargetDataspace, dataspace)) return takeBypassSlot(slot);

    const Hdr10Lut::EotfEntry* eotf = PresetLists::findEotf(mStore, dataspace, layerPeak);
    if (eotf == nullptr) return ConfigureResult::kFailure;  // the store has logged why

    const Hdr10Lut::GamutMapping* gamutMapping =
        PresetLists::findGamutMapping(mStore, dataspace, mTargetDataspace);
    const bool hasGamutMapping = gamutMapping != nullptr;
    // Equal transfers with no gamut mapping leave nothing to convert, whatever the transfer is;
    // with a mapping, the layer still needs its tables.
    if (!hasGamutMapping && (dataspace & kTransferMask) == (mTargetDataspace & kTransferMask))
        return takeBypassSlot(slot);

    for (const CacheEntry& entry : std::span(mCache, mCacheSize)) {
        // Entries match by their address in the store, and two layers without a mapping match on
        // null. A hit copies nothing and takes no slot.
        if (entry.eotf == eotf && entry.gamutMapping == gamutMapping) {
            *slot = entry.slot;
            return ConfigureResult::kConversion;
        }
    }

    const Hdr10Lut::OetfRoot* root = PresetLists::findOetfRoot(mStore, mTargetDataspace, panelPeak);
    // The last lookup that can fail comes before the first copy, so a failing layer leaves the
    // block as it was.
    if (root == nullptr) return ConfigureResult::kFailure;
    const Hdr10Lut::OetfEntry& oetf = PresetLists::findOetf(*root, layerPeak);

    // The file format fixes the table sizes (130 and 66 words), but a store
    // filled some other way must still never write past a region.
    const auto& eotfWords = eotf->second;
    std::copy_n(eotfWords.begin(), std::min(eotfWords.size(), std::size(mCoef->eotf_lut)),
                mCoef->eotf_lut);
    if (hasGamutMapping) std::copy(gamutMapping->coef.begin(), gamutMapping->coef.end(), mCoef->gm_coef);
    const auto& oetfWords = oetf.second;
    std::copy_n(oetfWords.begin(), std::min(oetfWords.size(), std::size(mCoef->oetf_lut)),
                mCoef->oetf_lut);

    // mNumSlots is read before newSlot() raises it, so the entry holds the number handed out next:
    // with two slots taken, both the entry and *slot get 2.
    mCache[mCacheSize++] = {mNumSlots, eotf, gamutMapping};  // a new slot follows: room is left
    *slot = newSlot();
    return ConfigureResult::kConversion;
}
