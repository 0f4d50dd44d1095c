#pragma once

#include <cstdint>

#include "tonemill/Hdr10Lut.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

// The command writer. Per-frame layer marks are cleared by every getParams();
// the target, the panel luminance and each index's dataspace, peak and record
// pointer stay until the host sets them again.
class DPUHdr10CommandWriter : public IDPUHdr10CommandWriter {
public:
    static constexpr int kMaxLayers = 16;
    static constexpr unsigned long kRecordSize = sizeof(_OrvaneHdrDynamicInfo);

    // `store` is the preset store the preset conversions read: the global one
    // for hosts, a private one in tests.
    explicit DPUHdr10CommandWriter(Hdr10Lut& store = gHdr10Lut);
    ~DPUHdr10CommandWriter() override;
    DPUHdr10CommandWriter(const DPUHdr10CommandWriter&) = delete;
    DPUHdr10CommandWriter& operator=(const DPUHdr10CommandWriter&) = delete;

    bool setLayerStaticMetadata(int index, int dataspace, unsigned int min_luminance,
                                unsigned int max_luminance) override;
    bool setLayerOpaqueData(int index, void* data, unsigned long size) override;
    bool setLayerImageInfo(int index, unsigned int value, bool alpha_premult) override;
    bool setTargetInfo(int dataspace, void* data) override;
    void setTargetDisplayLuminance(unsigned int min_luminance, unsigned int max_luminance) override;
    hdrCoef* getParams() override;
    void getTM(hdrCoef* coef) override;
    void putParams(hdrCoef* coef) override;

    uint64_t alphaPremultMask() const { return mAlphaPremultMask; }
    uint64_t layerMask() const { return mLayerMask; }

private:
    static bool isValidIndex(int index) { return index >= 0 && index < kMaxLayers; }
    void clearFrameMarks();

    uint64_t mLayerMask = 0;
    uint64_t mAlphaPremultMask = 0;
    int32_t mTargetDataspace = 0x800000;  // transfer "srgb"
    int32_t mLayerDataspace[kMaxLayers] = {};
    uint32_t mLayerMaxLuminance[kMaxLayers] = {};  // nits
    void* mLayerMetadata[kMaxLayers] = {};         // host's records, not owned
    hdrCoef* mCoef = nullptr;
    uint32_t mTargetMinLuminance = 0;    // nits; stored only
    uint32_t mTargetMaxLuminance = 100;  // nits
    Hdr10Lut& mStore;
};
