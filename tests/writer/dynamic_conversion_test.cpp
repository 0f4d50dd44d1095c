/*
 * Checks layers that carry a dynamic record: the writer turns the record, the panel peak and the
 * layer peak into tone mapping columns, stores them in the block and prints each word. The
 * expected columns come from calling meta2lut_dtm with the same inputs, so the tests cover what
 * the writer passes on and where it puts the result, not the curve itself. The layers of a frame
 * write to the same columns, and the last one converted wins.
 */
#include <gtest/gtest.h>
#include <system/graphics.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tonemill/meta2lut.h"
#include "writer/DPUHdr10CommandWriter.h"

namespace tonemill {
namespace {

// A frame's statistics with a 4000-nit peak and no curve of its own.
_OrvaneHdrDynamicInfo statisticsRecord() {
    _OrvaneHdrDynamicInfo record{};
    const uint32_t maxscl[3] = {40000, 30000, 20000};
    memcpy(record.maxscl, maxscl, sizeof maxscl);
    const uint8_t percentages[9] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    const uint32_t percentiles[9] = {10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000};
    record.num_maxrgb_percentiles = 9;
    memcpy(record.maxrgb_percentages, percentages, sizeof percentages);
    memcpy(record.maxrgb_percentiles, percentiles, sizeof percentiles);
    return record;
}

// Keeps the lines that start with write(376), since the setters' own trace lines land in the same
// captured text.
std::vector<std::string> writeLines(const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& line : test::splitLines(out))
        if (line.rfind("write(376)", 0) == 0) lines.push_back(line);
    return lines;
}

class DynamicConversionTest : public ::testing::Test {
protected:
    Hdr10Lut emptyStore;
    DPUHdr10CommandWriter writer{emptyStore};
    _OrvaneHdrDynamicInfo records[5] = {statisticsRecord(), statisticsRecord(), statisticsRecord(),
                                        statisticsRecord(), statisticsRecord()};

    void SetUp() override {
        records[1].maxscl[0] = 100000;  // a different peak, so different tables
        test::captureStdout([&] { writer.setTargetDisplayLuminance(0, 500); });
    }
};

TEST_F(DynamicConversionTest, WritesTheAdaptedTableAndSixtySixTraceLines) {
    hdrCoef* block = nullptr;
    const std::string out = test::captureStdout([&] {
        writer.setLayerOpaqueData(0, &records[0], sizeof records[0]);
        // On the default sRGB target this layer would be a bypass without its record, so the
        // filled columns also show that the record takes precedence.
        writer.setLayerStaticMetadata(0, HAL_DATASPACE_V0_SRGB, 0, 4000);
        block = writer.getParams();
    });
    ASSERT_NE(block, nullptr);
    unsigned int x[33] = {}, y[33] = {};
    test::captureStdout([&] { meta2lut_dtm(500, 4000, &records[0], x, y, 33); });
    EXPECT_EQ(memcmp(block->tm_x, x, sizeof x), 0);
    EXPECT_EQ(memcmp(block->tm_y, y, sizeof y), 0);

    std::vector<std::string> expected;
    char line[64];
    // The x column is printed in full before the y column, and both number their words from 0 to
    // 32, which gives 33 + 33 = 66 lines in this order.
    for (const unsigned int* column : {x, y})
        for (int i = 0; i < 33; ++i) {
            snprintf(line, sizeof line, "write(376)coef_regs[%d] : %d", i, column[i]);
            expected.push_back(line);
        }
    EXPECT_EQ(writeLines(out), expected);
}

// Layer 3 is declared first but converted last, so records[1] must fill the block. Its peak of
// 100000 against 40000 keeps the two results apart; in declaration order the tables of records[0]
// would remain.
TEST_F(DynamicConversionTest, TwoLayersLeaveTheTablesOfTheHigherIndex) {
    hdrCoef* block = nullptr;
    test::captureStdout([&] {
        writer.setLayerOpaqueData(3, &records[1], sizeof records[1]);
        writer.setLayerOpaqueData(1, &records[0], sizeof records[0]);
        writer.setLayerStaticMetadata(3, 0, 0, 4000);
        writer.setLayerStaticMetadata(1, 0, 0, 4000);
        block = writer.getParams();
    });
    ASSERT_NE(block, nullptr);
    unsigned int x[33] = {}, y[33] = {};
    test::captureStdout([&] { meta2lut_dtm(500, 4000, &records[1], x, y, 33); });
    EXPECT_EQ(memcmp(block->tm_x, x, sizeof x), 0);
    EXPECT_EQ(memcmp(block->tm_y, y, sizeof y), 0);
}

TEST_F(DynamicConversionTest, FifthLayerFailsBeforeAnythingIsComputedForIt) {
    test::LogCapture log;
    hdrCoef* block = nullptr;
    const std::string out = test::captureStdout([&] {
        for (int i = 0; i < 5; ++i) {
            writer.setLayerOpaqueData(i, &records[i], sizeof records[i]);
            writer.setLayerStaticMetadata(i, 0, 0, 4000);
        }
        block = writer.getParams();
    });
    EXPECT_EQ(block, nullptr);
    // Four layers print 4 * 66 = 264 lines before the fifth is refused, and these reach stdout
    // although the frame returns null.
    EXPECT_EQ(writeLines(out).size(), 4u * 66u);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Too many HDR conversion required"});
}

TEST_F(DynamicConversionTest, TheHostsRecordIsOnlyRead) {
    const _OrvaneHdrDynamicInfo before = records[0];
    test::captureStdout([&] {
        writer.setLayerOpaqueData(0, &records[0], sizeof records[0]);
        writer.setLayerStaticMetadata(0, 0, 0, 4000);
        writer.getParams();
    });
    EXPECT_EQ(memcmp(&before, &records[0], sizeof before), 0);
}

}  // namespace
}  // namespace tonemill
