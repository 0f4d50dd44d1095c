/*
 * Checks how a conversion writer gives slots to the layers of one frame, calling configure
 * directly without the command writer around it. A layer with a dynamic record gets a slot of its
 * own, layers between two SDR gamma curves share one bypass slot, and the count stops at four. The
 * store stays empty because neither kind of layer needs a table from it. Each slot case builds a
 * new writer, so numbering starts at 0 again.
 */
#include "writer/HDRMatrixWriter.h"

#include <gtest/gtest.h>
#include <system/graphics.h>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {
namespace {

constexpr uint32_t kSrgb = HAL_DATASPACE_TRANSFER_SRGB;
constexpr uint32_t kGamma22 = HAL_DATASPACE_TRANSFER_GAMMA2_2;

// One layer of a frame: an HDR10+ layer, or a layer without a record and the given dataspace.
struct Layer {
    // Picks the configure overload: with a record the layer is converted whatever its dataspace
    // says, without one the dataspace decides.
    bool hdr10plus;
    uint32_t dataspace;
};
constexpr Layer kHdr{true, HAL_DATASPACE_TRANSFER_ST2084};
constexpr Layer kSdr{false, kSrgb};

constexpr int kFail = -1;

struct SlotCase {
    std::string name;
    uint32_t target;
    std::vector<Layer> layers;
    std::vector<int> slots;  // reported slot per layer, or kFail
    uint32_t numSlots;
};

// The limit comes before sharing: after three HDR10+ layers the first bypass takes slot 3, and the
// second fails although a bypass slot exists. While slots are free, as in bypass, HDR10+, bypass,
// the third layer goes back to slot 0.
TEST(ConversionSlots, HandsOutAtMostFourSlotsWithOneSharedBypass) {
    const SlotCase cases[] = {
        {"four HDR10+ layers, then a fifth", kSrgb, {kHdr, kHdr, kHdr, kHdr, kHdr}, {0, 1, 2, 3, kFail}, 4},
        {"four HDR10+ layers, then a bypass", kSrgb, {kHdr, kHdr, kHdr, kHdr, kSdr}, {0, 1, 2, 3, kFail}, 4},
        {"two srgb layers on gamma2.2", kGamma22, {kSdr, kSdr}, {0, 0}, 1},
        {"bypass, HDR10+, bypass", kSrgb, {kSdr, kHdr, kSdr}, {0, 1, 0}, 2},
        {"three HDR10+ then two bypass", kSrgb, {kHdr, kHdr, kHdr, kSdr, kSdr}, {0, 1, 2, 3, kFail}, 4},
        {"HDR10+ layer with srgb dataspace", kSrgb, {{true, kSrgb}, kSdr}, {0, 1}, 2},
        {"smpte170m and gamma2.2 on srgb", kSrgb,
         {{false, HAL_DATASPACE_TRANSFER_SMPTE_170M}, {false, kGamma22 | HAL_DATASPACE_RANGE_FULL}}, {0, 0}, 1},
    };
    for (const SlotCase& c : cases) {
        test::LogCapture log;
        Hdr10Lut store;
        hdrCoef coef{};
        _OrvaneHdrDynamicInfo record{};
        TraceBuffer trace;
        std::vector<int> slots;
        test::captureStdout([&] {
            HDRMatrixWriter writer(c.target, &coef, store, trace);
            for (const Layer& layer : c.layers) {
                // A value no slot can have, so the check after a failure shows that configure left
                // the output alone.
                unsigned int slot = 77;
                const auto result = layer.hdr10plus ? writer.configure(layer.dataspace, &record, 500, 1000, &slot)
                                                   : writer.configure(layer.dataspace, 500, 1000, &slot);
                slots.push_back(result == HDRMatrixWriter::ConfigureResult::kFailure ? kFail : static_cast<int>(slot));
                if (result == HDRMatrixWriter::ConfigureResult::kFailure) EXPECT_EQ(slot, 77u) << c.name;
            }
            EXPECT_EQ(writer.numSlots(), c.numSlots) << c.name;
            trace.flush();
        });
        EXPECT_EQ(slots, c.slots) << c.name;
        const bool failed = !c.slots.empty() && c.slots.back() == kFail;
        EXPECT_EQ(log.errors(),
                  failed ? std::vector<std::string>{"Too many HDR conversion required"} : std::vector<std::string>{})
            << c.name;
    }
}

// Only the transfer bits count, so full dataspaces with standard and range bits pass too when both
// transfers are srgb, smpte170m or gamma2.2. An unspecified transfer of 0 does not pass, nor does
// 31 << 22, which fills the whole transfer field.
TEST(ConversionSlots, BypassOnlyWhenBothTransfersAreSdrGammaCurves) {
    struct Case {
        uint32_t target;
        uint32_t layer;
        bool bypass;
    } cases[] = {
        {kSrgb, kSrgb, true},
        {kSrgb, HAL_DATASPACE_TRANSFER_SMPTE_170M, true},
        {kGamma22, kSrgb, true},
        {HAL_DATASPACE_V0_SRGB, HAL_DATASPACE_BT2020 /* smpte170m */, true},
        {HAL_DATASPACE_TRANSFER_LINEAR, kSrgb, false},
        {kSrgb, HAL_DATASPACE_TRANSFER_ST2084, false},
        {kSrgb, HAL_DATASPACE_TRANSFER_HLG, false},
        {kSrgb, HAL_DATASPACE_TRANSFER_GAMMA2_6, false},
        {kSrgb, 0, false},
        {0, kSrgb, false},
        {kSrgb, 31u << 22, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HDRMatrixWriter::isSdrTransferPair(c.target, c.layer), c.bypass)
            << std::hex << c.target << " " << c.layer;
}

}  // namespace
}  // namespace tonemill
