/*
 * Checks layers without a dynamic record, whose tables come from the store. The layer's transfer
 * and peak pick an EOTF table, the target's transfer and the panel peak pick an OETF root, under
 * which the layer peak picks the table, and the two colour standards pick a gamut matrix. The
 * first fixture drives the conversion writer on a block of its own; the second builds on it and
 * sends whole frames through the command writer. Table words are tags, so a value tells which
 * table was copied.
 */
#include <gtest/gtest.h>
#include <system/graphics.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/writer/preset_fixture.h"
#include "tonemill/meta2lut.h"
#include "writer/DPUHdr10CommandWriter.h"
#include "writer/HDRMatrixWriter.h"

namespace tonemill {
namespace {

using test::kBt2020ToBt709;

// The standard bits matter as much as the transfer: the test store maps bt2020 to bt709, but has
// no mapping to bt709 from dci-p3 or from bt709 itself.
constexpr uint32_t kPq2020 = HAL_DATASPACE_STANDARD_BT2020 | HAL_DATASPACE_TRANSFER_ST2084;
constexpr uint32_t kHlg709 = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_HLG;
constexpr uint32_t kHlgP3 = HAL_DATASPACE_STANDARD_DCI_P3 | HAL_DATASPACE_TRANSFER_HLG;
constexpr uint32_t kSrgbTarget = HAL_DATASPACE_V0_SRGB;  // bt709, srgb

// Every word of a table region holds `tag`.
template <size_t N>
bool filledWith(const uint32_t (&region)[N], uint32_t tag) {
    for (uint32_t word : region)
        if (word != tag) return false;
    return true;
}

class PresetConversionTest : public ::testing::Test {
protected:
    // Fills the block with 0xee bytes and keeps a copy, so that a write shows against the copy and
    // a skipped region can be recognised by the fill.
    void SetUp() override {
        store = test::makeTestStore();
        ASSERT_NE(store, nullptr);
        memset(&coef, 0xee, sizeof coef);
        memcpy(&poisoned, &coef, sizeof coef);
    }

    struct Layer {
        uint32_t dataspace;
        uint32_t peak;
    };
    struct Outcome {
        HDRMatrixWriter::ConfigureResult result;
        unsigned int slot;
    };

    // Runs one frame's layers through a conversion writer, panel 500 nits.
    std::vector<Outcome> run(uint32_t target, const std::vector<Layer>& layers) {
        std::vector<Outcome> outcomes;
        TraceBuffer trace;
        HDRMatrixWriter writer(target, &coef, *store, trace);
        // Goes on after a failure, unlike getParams, so there is one outcome per layer.
        for (const Layer& layer : layers) {
            unsigned int slot = 99;
            const auto result = writer.configure(layer.dataspace, 500, layer.peak, &slot);
            outcomes.push_back({result, slot});
        }
        return outcomes;
    }

    bool unchanged() const { return memcmp(&coef, &poisoned, sizeof coef) == 0; }

    std::unique_ptr<Hdr10Lut> store;
    hdrCoef coef;
    hdrCoef poisoned;
    test::LogCapture log;
};

TEST_F(PresetConversionTest, CopiesTheSelectedTablesIntoTheBlock) {
    const auto outcomes = run(kSrgbTarget, {{kPq2020, 1000}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].result, HDRMatrixWriter::ConfigureResult::kConversion);
    EXPECT_EQ(outcomes[0].slot, 0u);
    EXPECT_TRUE(filledWith(coef.eotf_lut, test::kPqEotf1000));
    EXPECT_TRUE(filledWith(coef.oetf_lut, test::kSrgbOetfRoot500Key1000));
    EXPECT_EQ(memcmp(coef.gm_coef, kBt2020ToBt709, sizeof kBt2020ToBt709), 0);
    // Nothing else of the block is touched.
    hdrCoef expected = poisoned;
    memcpy(expected.eotf_lut, coef.eotf_lut, sizeof coef.eotf_lut);
    memcpy(expected.oetf_lut, coef.oetf_lut, sizeof coef.oetf_lut);
    memcpy(expected.gm_coef, coef.gm_coef, sizeof coef.gm_coef);
    EXPECT_EQ(memcmp(&coef, &expected, sizeof coef), 0);
    EXPECT_TRUE(log.errors().empty());
}

// Peak 4000 picks another EOTF entry than peak 1000, so the first slot cannot be reused and a
// second one is opened. The block holds a single set of tables, and those of the later layer
// remain.
TEST_F(PresetConversionTest, ALaterConversionOverwritesTheTablesOfAnEarlierOne) {
    const auto outcomes = run(kSrgbTarget, {{kPq2020, 1000}, {kPq2020, 4000}});
    EXPECT_EQ(outcomes[1].result, HDRMatrixWriter::ConfigureResult::kConversion);
    EXPECT_EQ(outcomes[1].slot, 1u);
    EXPECT_TRUE(filledWith(coef.eotf_lut, test::kPqEotf4000));
    EXPECT_TRUE(filledWith(coef.oetf_lut, test::kSrgbOetfRoot500Key4000));
}

TEST_F(PresetConversionTest, SameEotfAndMappingReuseTheSlotWithoutWriting) {
    TraceBuffer trace;
    HDRMatrixWriter writer(kSrgbTarget, &coef, *store, trace);
    unsigned int slot = 99;
    ASSERT_EQ(writer.configure(kPq2020, 500, 1000, &slot), HDRMatrixWriter::ConfigureResult::kConversion);
    memcpy(&poisoned, &coef, sizeof coef);
    // Writing the same table again would give the same bytes and go unnoticed, so the table is
    // zeroed first; it must still be zero after the second layer.
    memset(coef.eotf_lut, 0, sizeof coef.eotf_lut);
    memcpy(&poisoned, &coef, sizeof coef);
    // 800 nits selects the same 1000-nit EOTF entry and the same mapping.
    EXPECT_EQ(writer.configure(kPq2020 | HAL_DATASPACE_RANGE_LIMITED, 500, 800, &slot),
              HDRMatrixWriter::ConfigureResult::kConversion);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(writer.numSlots(), 1u);
    EXPECT_TRUE(unchanged());
}

// A second way to a bypass, beside a pair of SDR gamma curves: PQ to PQ with no matrix to apply
// needs no conversion. The peaks 1000 and 4000 then play no part, and both layers share slot 0.
TEST_F(PresetConversionTest, NoMappingAndEqualTransfersIsABypass) {
    const uint32_t pqTarget = kPq2020;  // no bt2020 -> bt2020 mapping in the store
    const auto outcomes = run(pqTarget, {{kPq2020, 1000}, {kPq2020, 4000}});
    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, HDRMatrixWriter::ConfigureResult::kBypass);
        EXPECT_EQ(outcome.slot, 0u);
    }
    EXPECT_TRUE(unchanged());
}

// HLG to sRGB still needs its EOTF and OETF when no gamut matrix is found. Only gm_coef is
// skipped, so it keeps the 0xee fill.
TEST_F(PresetConversionTest, NoMappingWithDifferentTransfersKeepsThePreviousMatrix) {
    const auto outcomes = run(kSrgbTarget, {{kHlg709, 1000}, {kHlgP3, 1000}});
    EXPECT_EQ(outcomes[0].result, HDRMatrixWriter::ConfigureResult::kConversion);
    EXPECT_TRUE(filledWith(coef.eotf_lut, test::kHlgEotf));
    EXPECT_TRUE(filledWith(coef.oetf_lut, test::kSrgbOetfRoot500Key1000));
    EXPECT_EQ(memcmp(coef.gm_coef, poisoned.gm_coef, sizeof coef.gm_coef), 0);
    // Both keys hold the store's end marker, so the second layer is a cache hit.
    EXPECT_EQ(outcomes[1].result, HDRMatrixWriter::ConfigureResult::kConversion);
    EXPECT_EQ(outcomes[1].slot, 0u);
}

// In the last case the PQ layer has an EOTF and only the target's OETF is absent. The untouched
// block shows that both are looked up before anything is written, so a failing layer leaves no
// partial set of tables. The second case tells an unsupported transfer, 9 << 22 = 0x2400000, from
// a known one that has no table.
TEST_F(PresetConversionTest, MissingTablesFailWithTheStoresMessageAndWriteNothing) {
    struct Case {
        std::string name;
        uint32_t target;
        uint32_t layer;
        std::string message;
    } cases[] = {
        {"no EOTF for the layer", kSrgbTarget, HAL_DATASPACE_TRANSFER_GAMMA2_6,
         "no EOTF is defined for gamma2.6"},
        {"unsupported layer transfer", kSrgbTarget, 9u << 22, "dataspace 0x2400000 is not supported for EOTF"},
        {"no OETF for the target", HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2, kPq2020,
         "no OETF is defined for gamma2.2"},
    };
    for (const Case& c : cases) {
        log.clear();
        const auto outcomes = run(c.target, {{c.layer, 1000}});
        EXPECT_EQ(outcomes[0].result, HDRMatrixWriter::ConfigureResult::kFailure) << c.name;
        EXPECT_EQ(outcomes[0].slot, 99u) << c.name;
        EXPECT_TRUE(unchanged()) << c.name;
        EXPECT_EQ(log.errors(), std::vector<std::string>{c.message}) << c.name;
    }
}

// Whole frames through the command writer.
class FrameTest : public PresetConversionTest {
protected:
    void SetUp() override {
        PresetConversionTest::SetUp();
        // Built here and not in a member initializer, because the store exists only after the base
        // SetUp has run.
        writer = std::make_unique<DPUHdr10CommandWriter>(*store);
        captureAll([&] {
            writer->setTargetInfo(kSrgbTarget, nullptr);
            writer->setTargetDisplayLuminance(0, 500);
        });
    }
    void captureAll(const std::function<void()>& body) { test::captureStdout(body); }
    // The target and the panel peak from SetUp carry over from frame to frame, so a test declares
    // only its layers here.
    hdrCoef* frame(const std::function<void()>& declare) {
        hdrCoef* result = nullptr;
        test::captureStdout([&] {
            declare();
            result = writer->getParams();
        });
        return result;
    }
    std::unique_ptr<DPUHdr10CommandWriter> writer;
};

// Layer 5 is declared first with peak 1000, layer 2 second with peak 4000. Walking by index
// converts 2 and then 5; going by declaration would leave the 4000-nit table in the block.
TEST_F(FrameTest, LayersAreConvertedInAscendingIndexOrder) {
    hdrCoef* block = frame([&] {
        writer->setLayerStaticMetadata(5, kPq2020, 0, 1000);
        writer->setLayerStaticMetadata(2, kPq2020, 0, 4000);
    });
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(filledWith(block->eotf_lut, test::kPqEotf1000)) << "layer 5 is written last";
}

TEST_F(FrameTest, ThePanelPeakPicksTheOetfRootAndTheLayerPeakTheEotf) {
    // Panel and layer peaks differ: with the two read the other way round,
    // the first and the last case would take the 1000-nit EOTF (the first at
    // least 500 or 0 nits).
    struct Case {
        uint32_t panel;
        uint32_t layer;
        uint32_t eotf;
        uint32_t oetf;
    } cases[] = {
        {500, 4000, test::kPqEotf4000, test::kSrgbOetfRoot500Key4000},
        {500, 1000, test::kPqEotf1000, test::kSrgbOetfRoot500Key1000},
        {0, 4000, test::kPqEotf4000, test::kSrgbOetfRoot0},
    };
    for (const Case& c : cases) {
        // In the last case a panel peak of 0 selects the OETF root 0, while the layer's 4000 nits
        // still select the EOTF.
        captureAll([&] { writer->setTargetDisplayLuminance(0, c.panel); });
        hdrCoef* block = frame([&] { writer->setLayerStaticMetadata(0, kPq2020, 0, c.layer); });
        ASSERT_NE(block, nullptr) << c.panel << " " << c.layer;
        EXPECT_TRUE(filledWith(block->eotf_lut, c.eotf)) << c.panel << " " << c.layer;
        EXPECT_TRUE(filledWith(block->oetf_lut, c.oetf)) << c.panel << " " << c.layer;
    }
}

// The first declaration alone would fail, since the store has no gamma2.6 EOTF, so a block with
// the HLG table shows that the second one replaced it.
TEST_F(FrameTest, DeclaringAnIndexTwiceKeepsTheLastValues) {
    hdrCoef* block = frame([&] {
        writer->setLayerStaticMetadata(3, HAL_DATASPACE_TRANSFER_GAMMA2_6, 0, 1000);
        writer->setLayerStaticMetadata(3, kHlg709, 0, 1000);
    });
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(filledWith(block->eotf_lut, test::kHlgEotf));
}

// The walk converts layer 0, bypasses layer 1 and stops at layer 2 with null. Had it gone on to
// layer 3, the 4000-nit PQ table would have overwritten the HLG table that is found at the end.
TEST_F(FrameTest, AFailingLayerEndsTheWalk) {
    hdrCoef* block = frame([&] {
        writer->setLayerStaticMetadata(0, kHlg709, 0, 1000);
        writer->setLayerStaticMetadata(1, HAL_DATASPACE_V0_SRGB, 0, 100);
        writer->setLayerStaticMetadata(2, HAL_DATASPACE_TRANSFER_GAMMA2_6, 0, 1000);  // no EOTF
        writer->setLayerStaticMetadata(3, kPq2020, 0, 4000);
    });
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"no EOTF is defined for gamma2.6"});
    // The block keeps the control words and what layer 0 wrote; layer 3 was never converted.
    hdrCoef* again = frame([&] { writer->setLayerStaticMetadata(0, HAL_DATASPACE_V0_SRGB, 0, 100); });
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(filledWith(again->eotf_lut, test::kHlgEotf));
}

// The two kinds of conversion fill separate regions: the preset layer the EOTF, OETF and matrix,
// the layer with a record the tone mapping columns. Neither clears the other's part.
TEST_F(FrameTest, TablesOfAnHdr10PlusLayerAndAPresetLayerMeetInOneBlock) {
    _OrvaneHdrDynamicInfo record{};
    captureAll([&] { writer->setLayerOpaqueData(1, &record, sizeof record); });
    hdrCoef* block = frame([&] {
        writer->setLayerStaticMetadata(0, kPq2020, 0, 1000);
        writer->setLayerStaticMetadata(1, kPq2020, 0, 1000);
    });
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(filledWith(block->eotf_lut, test::kPqEotf1000));
    EXPECT_TRUE(filledWith(block->oetf_lut, test::kSrgbOetfRoot500Key1000));
    EXPECT_EQ(memcmp(block->gm_coef, kBt2020ToBt709, sizeof kBt2020ToBt709), 0);
    unsigned int x[33] = {}, y[33] = {};
    test::captureStdout([&] { meta2lut_dtm(500, 1000, &record, x, y, 33); });
    EXPECT_EQ(memcmp(block->tm_x, x, sizeof x), 0);
    EXPECT_EQ(memcmp(block->tm_y, y, sizeof y), 0);
    for (uint32_t word : block->reserved_276) EXPECT_EQ(word, 0u);
    EXPECT_EQ(block->reserved_4, 0u);
    for (uint32_t word : block->reserved_1056) EXPECT_EQ(word, 0u);
    for (uint32_t word : block->reserved_1108) EXPECT_EQ(word, 0u);
    for (uint32_t word : block->reserved_1388) EXPECT_EQ(word, 0u);
}

TEST_F(FrameTest, AnAllBypassFrameKeepsTheTablesOfTheLastFrame) {
    hdrCoef* block = frame([&] { writer->setLayerStaticMetadata(0, kPq2020, 0, 1000); });
    ASSERT_NE(block, nullptr);
    hdrCoef before;
    // The next getParams returns the same block, so its content has to be copied; without the copy
    // the block would be compared with itself.
    memcpy(&before, block, sizeof before);
    block = frame([&] {
        writer->setLayerStaticMetadata(0, HAL_DATASPACE_V0_SRGB, 0, 100);
        writer->setLayerStaticMetadata(7, HAL_DATASPACE_TRANSFER_GAMMA2_2, 0, 100);
    });
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(memcmp(block, &before, sizeof before), 0);
}

}  // namespace
}  // namespace tonemill
