/*
 * Tests the command writer from the host's side: layers are declared through the setters,
 * getParams converts the declared ones and returns the coefficient block, and getTM copies the
 * tone mapping part out of it. The fixture's store holds no tables, so a frame yields a block here
 * only when its layers are bypassed or carry a dynamic record, and a null result tells which path
 * was taken. Declarations last until the next getParams, while a record stays with its index. The
 * setters' trace text on stdout is checked exactly.
 */
#include "writer/DPUHdr10CommandWriter.h"

#include <gtest/gtest.h>
#include <system/graphics.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace tonemill {
namespace {

using test::captureStdout;
using test::LogCapture;
using test::splitLines;

constexpr int kSrgb = HAL_DATASPACE_TRANSFER_SRGB;
constexpr int kGamma22 = HAL_DATASPACE_TRANSFER_GAMMA2_2;
// 6 << 16 for the standard plus 7 << 22 for the transfer gives 393216 + 29360128 = 29753344, the
// number expected in the trace below.
constexpr int kPq = HAL_DATASPACE_STANDARD_BT2020 | HAL_DATASPACE_TRANSFER_ST2084;

class CommandWriterTest : public ::testing::Test {
protected:
    Hdr10Lut emptyStore;
    DPUHdr10CommandWriter writer{emptyStore};
    _OrvaneHdrDynamicInfo record{};

    // Runs one frame with the declarations and getParams inside one stdout capture, so their
    // traces stay out of the test output. A null from getParams is passed on, so callers must
    // check before they read the block.
    hdrCoef* frame(const std::function<void()>& declare) {
        hdrCoef* result = nullptr;
        captureStdout([&] {
            declare();
            result = writer.getParams();
        });
        return result;
    }
};

// The cases run in order on one writer, so their effects add up in the masks checked after the
// loop. A rejected static metadata or image info call still prints its line, while a rejected
// opaque data call prints nothing. A peak of 4294967295 appears as -1 because the trace shows it
// as a signed 32-bit number.
TEST_F(CommandWriterTest, SettersPrintTheirTraceLinesAndReportValidity) {
    struct Case {
        std::string name;
        std::function<bool(IDPUHdr10CommandWriter&)> call;
        bool result;
        std::string trace;
    } cases[] = {
        {"static metadata", [](auto& w) { return w.setLayerStaticMetadata(3, kPq, 5, 4000); }, true,
         "setLayerStaticMetadata(466)index : 3, dataspace : 29753344, min_luminance : 5, max_luminance : 4000\n"},
        {"static metadata, peak above int32",
         [](auto& w) { return w.setLayerStaticMetadata(0, -1, 0, 4294967295u); }, true,
         "setLayerStaticMetadata(466)index : 0, dataspace : -1, min_luminance : 0, max_luminance : -1\n"},
        {"static metadata, index 16", [](auto& w) { return w.setLayerStaticMetadata(16, 0, 0, 0); }, false,
         "setLayerStaticMetadata(466)index : 16, dataspace : 0, min_luminance : 0, max_luminance : 0\n"},
        {"static metadata, index -1", [](auto& w) { return w.setLayerStaticMetadata(-1, 0, 0, 0); }, false,
         "setLayerStaticMetadata(466)index : -1, dataspace : 0, min_luminance : 0, max_luminance : 0\n"},
        {"opaque data, wrong size", [](auto& w) { return w.setLayerOpaqueData(1, nullptr, 311); }, false, ""},
        {"opaque data, index 16",
         [this](auto& w) { return w.setLayerOpaqueData(16, &record, sizeof record); }, false, ""},
        {"image info premultiplied", [](auto& w) { return w.setLayerImageInfo(2, 7, true); }, true,
         "setLayerImageInfo(486)index : 2, alpha_premult : true\n"},
        {"image info not premultiplied, any index", [](auto& w) { return w.setLayerImageInfo(99, 7, false); },
         true, "setLayerImageInfo(486)index : 99, alpha_premult : false\n"},
        {"image info premultiplied, index 16", [](auto& w) { return w.setLayerImageInfo(16, 0, true); }, false,
         "setLayerImageInfo(486)index : 16, alpha_premult : true\n"},
        {"target info", [](auto& w) { return w.setTargetInfo(HAL_DATASPACE_V0_SRGB, nullptr); }, true,
         "setTargetInfo(493)mTargetDataspace : 142671872\n"},
        {"target luminance",
         [](auto& w) {
             w.setTargetDisplayLuminance(1, 600);
             return true;
         },
         true, "setTargetDisplayLuminance(499)min_luminance : 1, max_luminance : 600\n"},
    };
    for (const Case& c : cases) {
        bool result = !c.result;
        const std::string out = captureStdout([&] { result = c.call(writer); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(out, c.trace) << c.name;
    }
    // Only index 2 was accepted with a true flag; 16 was refused, and 99 was accepted with a false
    // flag, which marks no layer.
    EXPECT_EQ(writer.alphaPremultMask(), 1u << 2) << "invalid indices set no bits";
    EXPECT_EQ(writer.layerMask(), 1u << 3 | 1u << 0);
}

TEST_F(CommandWriterTest, OpaqueDataTracesThePointerItKeeps) {
    char expected[64];
    snprintf(expected, sizeof expected, "setLayerOpaqueData(481)meta@@ : %p\n", static_cast<void*>(&record));
    bool result = false;
    EXPECT_EQ(captureStdout([&] { result = writer.setLayerOpaqueData(4, &record, 312); }), expected);
    EXPECT_TRUE(result);
}

TEST_F(CommandWriterTest, NoDeclaredLayerGivesNullAndNoBlock) {
    hdrCoef untouched;
    memset(&untouched, 0xab, sizeof untouched);
    hdrCoef copy = untouched;
    std::string out = captureStdout([&] { EXPECT_EQ(writer.getParams(), nullptr); });
    EXPECT_EQ(out, "");
    writer.getTM(&copy);  // no block yet: the destination stays as it was
    EXPECT_EQ(memcmp(&copy, &untouched, sizeof copy), 0);
}

// No target is set here. A block instead of null shows that the writer starts with an SDR target,
// since any other would send this layer to the empty store for tables.
TEST_F(CommandWriterTest, DefaultTargetIsSrgbSoAnSdrLayerIsBypassed) {
    hdrCoef* block = frame([&] { writer.setLayerStaticMetadata(0, kGamma22, 0, 100); });
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->hdr_ctrl, 1u);
    EXPECT_EQ(block->oetf_ctrl, 1u);
    EXPECT_EQ(block->eotf_ctrl, 1u);
    EXPECT_EQ(block->gm_ctrl, 1u);
    EXPECT_EQ(block->tm_ctrl, 1u);
    hdrCoef zero{};
    zero.hdr_ctrl = zero.oetf_ctrl = zero.eotf_ctrl = zero.gm_ctrl = zero.tm_ctrl = 1;
    EXPECT_EQ(memcmp(block, &zero, sizeof zero), 0) << "the block is zeroed when allocated";
    EXPECT_EQ(frame([&] { writer.setLayerStaticMetadata(1, kSrgb, 0, 100); }), block)
        << "the same block every frame";
}

TEST_F(CommandWriterTest, MarksAreClearedByEveryCall) {
    LogCapture log;
    // An HDR layer on an empty store fails: null, and the masks are cleared anyway.
    EXPECT_EQ(frame([&] {
                  writer.setLayerStaticMetadata(0, kPq, 0, 1000);
                  writer.setLayerImageInfo(0, 0, true);
              }),
              nullptr);
    // Without this clearing, the failed layer would be converted again by the next call, even with
    // nothing newly declared.
    EXPECT_EQ(writer.layerMask(), 0u);
    EXPECT_EQ(writer.alphaPremultMask(), 0u);
    EXPECT_EQ(frame([] {}), nullptr) << "nothing declared since the last call";
}

TEST_F(CommandWriterTest, PremultipliedBitIsNotClearedByALaterFalse) {
    captureStdout([&] {
        writer.setLayerImageInfo(5, 0, true);
        writer.setLayerImageInfo(5, 0, false);
    });
    EXPECT_EQ(writer.alphaPremultMask(), 1u << 5);
}

TEST_F(CommandWriterTest, WrongRecordSizeDropsAnEarlierRecord) {
    LogCapture log;
    captureStdout([&] { writer.setLayerOpaqueData(0, &record, 312); });
    for (unsigned long size : {311ul, 313ul, 0ul}) {
        // The previous round dropped the record, so it is registered again; otherwise the rejected
        // call would have nothing to drop.
        captureStdout([&] { writer.setLayerOpaqueData(0, &record, 312); });
        EXPECT_FALSE(writer.setLayerOpaqueData(0, &record, size));
        // Without its record the PQ layer takes the preset path, which the empty store fails.
        log.clear();
        EXPECT_EQ(frame([&] { writer.setLayerStaticMetadata(0, kPq, 0, 1000); }), nullptr) << size;
        EXPECT_EQ(log.errors(), std::vector<std::string>{"no EOTF is defined for st2084-pq"});
    }
}

// The layer is declared for each frame, the record only once. An sRGB layer without a record would
// be bypassed on the default target and print no write lines, so finding one shows that the record
// is still in use. Index 32 is the last of a column's 33 words.
TEST_F(CommandWriterTest, RecordPointerCarriesOverToLaterFrames) {
    captureStdout([&] { writer.setLayerOpaqueData(2, &record, 312); });
    for (int frameIndex = 0; frameIndex < 2; ++frameIndex) {
        std::string out = captureStdout([&] {
            writer.setLayerStaticMetadata(2, kSrgb, 0, 1000);
            EXPECT_NE(writer.getParams(), nullptr);
        });
        EXPECT_NE(out.find("write(376)coef_regs[32]"), std::string::npos)
            << "frame " << frameIndex << " took the dynamic path";
    }
}

TEST_F(CommandWriterTest, GetTmCopiesExactlyTheToneMappingWords) {
    captureStdout([&] { writer.setLayerOpaqueData(0, &record, 312); });
    hdrCoef* block = frame([&] { writer.setLayerStaticMetadata(0, kPq, 0, 1000); });
    ASSERT_NE(block, nullptr);
    // These writes go into the block that getTM copies from. The values 1000 to 1032 and 2000 to
    // 2032 do not overlap, so shifted or swapped columns would show.
    for (int i = 0; i < 33; ++i) {
        block->tm_x[i] = 1000 + i;
        block->tm_y[i] = 2000 + i;
    }
    unsigned char destination[sizeof(hdrCoef)];
    memset(destination, 0x5a, sizeof destination);
    writer.getTM(reinterpret_cast<hdrCoef*>(destination));
    // tm_x and tm_y hold 33 words of 4 bytes each, so they fill 2 * 33 * 4 = 264 bytes, from
    // offset 1124 up to 1388. The bytes on both sides must keep the 0x5a fill, or getTM would
    // damage the caller's other fields.
    for (size_t offset = 0; offset < sizeof destination; ++offset) {
        if (offset >= 1124 && offset < 1388) continue;
        ASSERT_EQ(destination[offset], 0x5a) << "byte " << offset;
    }
    EXPECT_EQ(memcmp(destination + 1124, reinterpret_cast<unsigned char*>(block) + 1124, 264), 0);
}

TEST(CommandWriterFactory, CreatesAWriterTheHostOwns) {
    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    ASSERT_NE(writer, nullptr);
    EXPECT_NE(dynamic_cast<DPUHdr10CommandWriter*>(writer.get()), nullptr);
}

}  // namespace
}  // namespace tonemill
