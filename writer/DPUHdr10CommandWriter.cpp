/*
 * Gathers what the host declares about the layers and the target, and turns it into one hdrCoef
 * block per frame. The setters only store values; getParams() does the work, passing the marked
 * layers in index order to an HDRMatrixWriter that fills the block. The marks are cleared on every
 * way out, so each layer must be declared again through setLayerStaticMetadata() before the next
 * getParams(). The block is allocated once and reused, so a pointer returned earlier sees the next
 * frame's values.
 */
#include "writer/DPUHdr10CommandWriter.h"

#include <new>

#include "base/trace.h"
#include "base/units.h"
#include "writer/HDRMatrixWriter.h"

namespace {
// One bit per layer index, so it must cover kMaxLayers: a mark outside it would outlive its frame.
constexpr uint64_t kLayerBits = 0xffff;
}

IDPUHdr10CommandWriter::~IDPUHdr10CommandWriter() {}

IDPUHdr10CommandWriter* IDPUHdr10CommandWriter::createInstance() {
    return new (std::nothrow) DPUHdr10CommandWriter();
}

DPUHdr10CommandWriter::DPUHdr10CommandWriter(Hdr10Lut& store) : mStore(store) {}

// The block belongs to the writer, so pointers from getParams() end here.
DPUHdr10CommandWriter::~DPUHdr10CommandWriter() { delete mCoef; }

// min_luminance is only traced. An index outside 0 to 15 is traced too, but stores nothing.
bool DPUHdr10CommandWriter::setLayerStaticMetadata(int index, int dataspace,
                                                   unsigned int min_luminance,
                                                   unsigned int max_luminance) {
    tonemill::TraceBuffer trace;
    trace.print<"%s(%d)index : %d, dataspace : %d, min_luminance : %d, max_luminance : %d\n">(
        "setLayerStaticMetadata", 466, index, dataspace, min_luminance, max_luminance);
    if (!isValidIndex(index)) return false;
    mLayerMask |= uint64_t{1} << index;
    mLayerDataspace[index] = dataspace;
    mLayerMaxLuminance[index] = max_luminance;
    return true;
}

bool DPUHdr10CommandWriter::setLayerOpaqueData(int index, void* data, unsigned long size) {
    if (!isValidIndex(index)) return false;
    if (size != kRecordSize) {
        // A wrong size also drops the record set earlier, so the layer falls back to the preset
        // tables; a size of 0 does this.
        mLayerMetadata[index] = nullptr;
        return false;
    }
    // Only the pointer is kept and the record is read in getParams(), so it must stay alive until
    // then.
    mLayerMetadata[index] = data;
    tonemill::TraceBuffer trace;
    trace.print<"%s(%d)meta@@ : %p\n">("setLayerOpaqueData", 481, static_cast<const void*>(data));
    return true;
}

bool DPUHdr10CommandWriter::setLayerImageInfo(int index, unsigned int /*value*/,
                                              bool alpha_premult) {
    tonemill::TraceBuffer trace;
    trace.print<"%s(%d)index : %d, alpha_premult : %s\n">("setLayerImageInfo", 486, index,
                alpha_premult ? "true" : "false");
    if (!alpha_premult) return true;
    if (!isValidIndex(index)) return false;
    // getParams() does not read this mask, it only clears it.
    mAlphaPremultMask |= uint64_t{1} << index;
    return true;
}

bool DPUHdr10CommandWriter::setTargetInfo(int dataspace, void* /*data*/) {
    tonemill::TraceBuffer trace;
    trace.print<"%s(%d)mTargetDataspace : %d\n">("setTargetInfo", 493, dataspace);
    mTargetDataspace = dataspace;
    return true;
}

void DPUHdr10CommandWriter::setTargetDisplayLuminance(unsigned int min_luminance,
                                                      unsigned int max_luminance) {
    tonemill::TraceBuffer trace;
    trace.print<"%s(%d)min_luminance : %d, max_luminance : %d\n">("setTargetDisplayLuminance", 499,
                min_luminance, max_luminance);
    mTargetMinLuminance = min_luminance;
    mTargetMaxLuminance = max_luminance;
}

void DPUHdr10CommandWriter::clearFrameMarks() {
    mLayerMask &= ~kLayerBits;
    mAlphaPremultMask &= ~kLayerBits;
}

hdrCoef* DPUHdr10CommandWriter::getParams() {
    if ((mLayerMask & kLayerBits) == 0) {
        clearFrameMarks();
        return nullptr;
    }
    if (mCoef == nullptr) {
        mCoef = new (std::nothrow) hdrCoef();  // zeroed
        if (mCoef == nullptr) {
            clearFrameMarks();
            return nullptr;
        }
    }

    tonemill::TraceBuffer trace;
    hdrCoef* result = mCoef;
    {
        // A new writer for each call starts with no slots and an empty cache, so the slot limit
        // counts per frame. Words that no layer writes keep their values from earlier frames.
        HDRMatrixWriter conversions(static_cast<uint32_t>(mTargetDataspace), mCoef, mStore, trace);
        mCoef->hdr_ctrl = 1;
        mCoef->oetf_ctrl = 1;
        mCoef->eotf_ctrl = 1;
        mCoef->gm_ctrl = 1;
        mCoef->tm_ctrl = 1;

        for (int index = 0; index < kMaxLayers; ++index) {
            unsigned int slot = 0;
            if ((mLayerMask & (uint64_t{1} << index)) == 0) continue;
            const unsigned int dataspace = static_cast<uint32_t>(mLayerDataspace[index]);
            HDRMatrixWriter::ConfigureResult status;
            // A record takes precedence over the preset tables.
            if (mLayerMetadata[index] != nullptr) {
                status = conversions.configure(dataspace, mLayerMetadata[index], mTargetMaxLuminance,
                                               mLayerMaxLuminance[index], &slot);
            } else {
                status = conversions.configure(dataspace, mTargetMaxLuminance,
                                               mLayerMaxLuminance[index], &slot);
            }
            if (status == HDRMatrixWriter::ConfigureResult::kFailure) {
                // One failing layer costs the frame its block: later layers are not tried, though
                // mCoef stays allocated for the next call.
                result = nullptr;
                break;
            }
        }
    }
    clearFrameMarks();
    return result;
}

// Copies the tone curve alone, as the last getParams() left it; before the first block exists,
// coef stays untouched.
void DPUHdr10CommandWriter::getTM(hdrCoef* coef) {
    if (mCoef == nullptr || coef == nullptr) return;
    for (unsigned i = 0; i < tonemill::kTonePoints; ++i) coef->tm_x[i] = mCoef->tm_x[i];
    for (unsigned i = 0; i < tonemill::kTonePoints; ++i) coef->tm_y[i] = mCoef->tm_y[i];
}

void DPUHdr10CommandWriter::putParams(hdrCoef* /*coef*/) {}
