// Arbitrary bytes as a host's frames: up to 8 frames on one writer, each with
// up to 16 layer declarations (any index, dataspace and peak, an optional
// 312-byte record with any field values), a target and a panel; then
// getParams() and getTM(). Checks what every frame must satisfy.
//
// Input layout (little-endian, missing bytes read as 0):
//   u8 store      bit 0: preset layers look up a filled store, else an empty one
//   per frame:
//     u8 flags    bit 0: setTargetInfo, bit 1: setTargetDisplayLuminance,
//                 bit 2: getTM before getParams
//     u32 target dataspace, u32 panel min, u32 panel max (when the flags say)
//     u8 layers   count, taken modulo 17
//     per layer:  u8 index (& 31: 16..31 are invalid indices)
//                 u32 dataspace, u32 min, u32 max
//                 u8 record   bit 0: attach a record (312 bytes follow),
//                             bit 1: attach with a wrong size (drops the record),
//                             bit 2: alpha premultiplied
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/support/synthetic_preset.h"
#include "tonemill/Hdr10Lut.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"
#include "writer/DPUHdr10CommandWriter.h"

namespace {

Hdr10Lut* gEmptyStore;
Hdr10Lut* gFilledStore;

void check(bool condition) {
    if (!condition) abort();
}

constexpr uint32_t kToneCurveRange = 134217728;  // 2^27, the tone curve's input range

// The tone tables of an HDR10+ conversion: x[0] = 0, the chosen inputs rise
// strictly, and the last entry is the step to full scale.
void checkToneTables(const hdrCoef& block) {
    check(block.tm_x[0] == 0);
    for (int i = 1; i < 32; ++i) check(block.tm_x[i] > block.tm_x[i - 1]);
    check(block.tm_x[31] + block.tm_x[32] == kToneCurveRange);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tonemill::fuzz::quietLibrary();
    gEmptyStore = new Hdr10Lut();
    gFilledStore = new Hdr10Lut();
    char path[] = "/tmp/tonemill-frame-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) abort();
    close(fd);
    const bool written = tonemill::test::writePresetFile(path, tonemill::test::typicalShape());
    const bool loaded = written && gFilledStore->load(path);
    unlink(path);
    if (!loaded) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tonemill::fuzz::ByteReader in(data, size);
    Hdr10Lut& store = (in.u8() & 1) ? *gFilledStore : *gEmptyStore;
    DPUHdr10CommandWriter writer(store);

    // The host keeps a record alive while the writer holds its pointer: one
    // buffer per layer index, for the whole run.
    _OrvaneHdrDynamicInfo records[32] = {};
    bool hasRecord[32] = {};  // what the writer holds, across frames
    hdrCoef* block = nullptr;

    for (int frame = 0; frame < 8 && !in.empty(); ++frame) {
        const uint8_t flags = in.u8();
        if (flags & 1) writer.setTargetInfo(static_cast<int>(in.u32()), nullptr);
        if (flags & 2) {
            const uint32_t minimum = in.u32();
            writer.setTargetDisplayLuminance(minimum, in.u32());
        }
        if (flags & 4) {
            hdrCoef before{};
            writer.getTM(&before);  // before any block: must leave `before` alone
        }

        const int layers = in.u8() % 17;
        bool declared[32] = {};
        for (int layer = 0; layer < layers; ++layer) {
            const int index = in.u8() & 31;
            const int dataspace = static_cast<int>(in.u32());
            const uint32_t minimum = in.u32();
            const uint32_t maximum = in.u32();
            const uint8_t recordFlags = in.u8();
            writer.setLayerStaticMetadata(index, dataspace, minimum, maximum);
            declared[index] = true;
            if (recordFlags & 1) {
                in.bytes(&records[index], sizeof records[index]);
                const unsigned long recordSize = (recordFlags & 2) ? sizeof records[index] - 1
                                                                   : sizeof records[index];
                const bool kept = writer.setLayerOpaqueData(index, &records[index], recordSize);
                check(kept == (index < 16 && recordSize == sizeof records[index]));
                if (index < 16) hasRecord[index] = kept;
            }
            writer.setLayerImageInfo(index, 0, (recordFlags & 4) != 0);
        }

        hdrCoef* result = writer.getParams();
        if (result == nullptr) continue;
        bool anyDynamic = false;
        for (int index = 0; index < 16; ++index) anyDynamic |= declared[index] && hasRecord[index];
        // The block is the writer's own, the same every frame.
        check(block == nullptr || result == block);
        block = result;
        check(block->hdr_ctrl == 1 && block->oetf_ctrl == 1 && block->eotf_ctrl == 1 &&
              block->gm_ctrl == 1 && block->tm_ctrl == 1);
        if (anyDynamic) checkToneTables(*block);

        hdrCoef copy;
        memset(&copy, 0xa5, sizeof copy);
        writer.getTM(&copy);
        check(memcmp(copy.tm_x, block->tm_x, sizeof copy.tm_x) == 0);
        check(memcmp(copy.tm_y, block->tm_y, sizeof copy.tm_y) == 0);
        check(copy.hdr_ctrl == 0xa5a5a5a5u);
    }
    return 0;
}
