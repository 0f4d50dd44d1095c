#pragma once

// Frames of a typical display, shared by the frame tests and the benchmarks:
// HDR10+ records of a bright grade and the layers a host declares for them.

#include <system/graphics.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::test {

// A frame graded up to 4000 nits and more: maxima of 4000 + 500 x variant,
// 3000 and 2000 nits, nine percentiles up to 3000 nits at 99 %. Even
// variants carry no curve (the basis curve is computed for the panel), odd
// ones a curve made for a 1000-nit display (it is re-targeted).
inline _OrvaneHdrDynamicInfo sampleRecord(int variant) {
    _OrvaneHdrDynamicInfo record;
    memset(&record, 0, sizeof record);
    record.targeted_system_display_maximum_luminance = 1000;
    const uint32_t maxscl[3] = {40000 + 5000 * static_cast<uint32_t>(variant), 30000, 20000};  // 0.1 nit
    memcpy(record.maxscl, maxscl, sizeof maxscl);
    const uint8_t percentages[9] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    const uint32_t percentiles[9] = {10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000};  // 0.1 nit
    record.num_maxrgb_percentiles = 9;
    memcpy(record.maxrgb_percentages, percentages, sizeof percentages);
    memcpy(record.maxrgb_percentiles, percentiles, sizeof percentiles);
    if (variant % 2 == 1) {
        const uint16_t anchors[9] = {511, 614, 665, 716, 767, 818, 870, 921, 972};
        record.tone_mapping_flag = 1;
        record.knee_point_x = 1024;
        record.knee_point_y = 1638;
        record.num_bezier_curve_anchors = 9;
        memcpy(record.bezier_curve_anchors, anchors, sizeof anchors);
    }
    return record;
}

// sampleRecord(0) to sampleRecord(count - 1).
inline std::vector<_OrvaneHdrDynamicInfo> sampleRecords(int count) {
    std::vector<_OrvaneHdrDynamicInfo> records;
    for (int variant = 0; variant < count; ++variant) records.push_back(sampleRecord(variant));
    return records;
}

enum class LayerKind { Hdr10Plus, Preset, Bypass };

// Declares layers 0, 1, ... of one frame. HDR10+ layer i shows
// records[(i + offset) % records.size()]; preset layer i one of four
// dataspaces that need four distinct preset conversions (PQ 1000 and 4000
// nits, HLG, linear); bypass layers are sRGB. Allocates nothing.
inline void declareLayers(IDPUHdr10CommandWriter& writer, const std::vector<LayerKind>& layers,
                          const std::vector<_OrvaneHdrDynamicInfo>& records, size_t offset = 0) {
    static const int presetDataspaces[4] = {HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_BT2020_PQ,
                                            HAL_DATASPACE_BT2020_HLG,
                                            HAL_DATASPACE_STANDARD_DCI_P3 | HAL_DATASPACE_TRANSFER_LINEAR};
    static const unsigned presetPeaks[4] = {1000, 4000, 1000, 1000};
    for (size_t i = 0; i < layers.size(); ++i) {
        const int index = static_cast<int>(i);
        switch (layers[i]) {
            case LayerKind::Hdr10Plus: {
                const _OrvaneHdrDynamicInfo& record = records[(i + offset) % records.size()];
                writer.setLayerStaticMetadata(index, HAL_DATASPACE_BT2020_PQ, 0, 4000);
                writer.setLayerOpaqueData(index, const_cast<_OrvaneHdrDynamicInfo*>(&record), sizeof record);
                break;
            }
            case LayerKind::Preset:
                writer.setLayerStaticMetadata(index, presetDataspaces[i % 4], 0, presetPeaks[i % 4]);
                writer.setLayerOpaqueData(index, nullptr, 0);
                break;
            case LayerKind::Bypass:
                writer.setLayerStaticMetadata(index, HAL_DATASPACE_V0_SRGB, 0, 100);
                writer.setLayerOpaqueData(index, nullptr, 0);
                break;
        }
    }
}

}  // namespace tonemill::test
