// A display's frames in a loop, for profilers and memory checkers:
//
//   tonemill_frame_loop [FRAMES] [MIX]      MIX: hdr4 (default), hdr1, preset4, mixed, all
//
// The library's trace lines go to standard output (send them to /dev/null);
// the end prints the tone table checksum to standard error, so two builds can
// be compared. "all" cycles through the four mixes and the panel luminance.
#include <android/log.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/synthetic_preset.h"
#include "hdr10plus/OrvaneHdrDynamicInfo.h"
#include "preset/Hdr10Lut.h"
#include "writer/IDPUHdr10CommandWriter.h"

namespace {

_OrvaneHdrDynamicInfo makeRecord(int variant) {
    _OrvaneHdrDynamicInfo record{};
    record.targeted_system_display_maximum_luminance = 1000;
    const uint32_t maxscl[3] = {40000 + 5000 * static_cast<uint32_t>(variant), 30000, 20000};
    memcpy(record.maxscl, maxscl, sizeof maxscl);
    const uint8_t percentages[9] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    const uint32_t percentiles[9] = {10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000};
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

void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? strtol(argv[1], nullptr, 10) : 10000;
    const std::string mix = argc > 2 ? argv[2] : "hdr4";
    const std::vector<std::string> mixes = {"hdr1", "hdr4", "preset4", "mixed"};
    if (mix != "all" && std::find(mixes.begin(), mixes.end(), mix) == mixes.end()) {
        fprintf(stderr, "usage: %s [FRAMES] [hdr1|hdr4|preset4|mixed|all]\n", argv[0]);
        return 2;
    }
    __android_log_set_logger(discardLog);

    char path[] = "/tmp/tonemill-frame-loop-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    const bool loaded = tonemill::synthetic::writePresetFile(path, tonemill::synthetic::typicalShape()) &&
                        gHdr10Lut.load(path);
    unlink(path);
    if (!loaded) return 1;

    _OrvaneHdrDynamicInfo records[4] = {makeRecord(0), makeRecord(1), makeRecord(2), makeRecord(3)};
    const int presetDataspaces[4] = {HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_BT2020_PQ, HAL_DATASPACE_BT2020_HLG,
                                     HAL_DATASPACE_STANDARD_DCI_P3 | HAL_DATASPACE_TRANSFER_LINEAR};
    const unsigned presetPeaks[4] = {1000, 4000, 1000, 1000};

    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    writer->setTargetInfo(HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 | HAL_DATASPACE_RANGE_FULL,
                          nullptr);
    writer->setTargetDisplayLuminance(0, 500);
    uint64_t checksum = 0;
    long failed = 0;
    for (long frame = 0; frame < frames; ++frame) {
        const std::string& kind = mix == "all" ? mixes[static_cast<size_t>(frame) % mixes.size()] : mix;
        if (mix == "all" && frame % 97 == 0) writer->setTargetDisplayLuminance(0, 300 + frame % 1000);
        std::string layers = kind == "hdr1" ? "H" : kind == "hdr4" ? "HHHH" : kind == "preset4" ? "PPPP" : "HPBH";
        for (size_t i = 0; i < layers.size(); ++i) {
            const int index = static_cast<int>(i);
            if (layers[i] == 'H') {
                writer->setLayerStaticMetadata(index, HAL_DATASPACE_BT2020_PQ, 0, 4000);
                writer->setLayerOpaqueData(index, &records[(i + static_cast<size_t>(frame)) % 4], sizeof records[0]);
            } else if (layers[i] == 'P') {
                writer->setLayerStaticMetadata(index, presetDataspaces[i], 0, presetPeaks[i]);
                writer->setLayerOpaqueData(index, nullptr, 0);
            } else {
                writer->setLayerStaticMetadata(index, HAL_DATASPACE_V0_SRGB, 0, 100);
                writer->setLayerOpaqueData(index, nullptr, 0);
            }
        }
        const hdrCoef* block = writer->getParams();
        if (block == nullptr) {
            ++failed;
            continue;
        }
        for (int i = 0; i < 33; ++i) checksum = checksum * 1000003u + block->tm_x[i] + 31u * block->tm_y[i];
    }
    fflush(stdout);
    fprintf(stderr, "%ld frames (%s), %ld failed, tone table checksum %016llx\n", frames, mix.c_str(), failed,
            static_cast<unsigned long long>(checksum));
    return failed == 0 ? 0 : 1;
}
