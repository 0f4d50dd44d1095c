// What a getParams() frame takes from the heap: nothing, once the writer has
// its block and has sized the knee-point extractor's two node arrays, which
// it keeps; a lone meta2lut_dtm call allocates those two arrays and nothing
// else; and a writer gives everything back.
#include <android/log.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/trace.h"
#include "curve/DynamicToneTable.h"
#include "curve/KneeReduction.h"
#include "curve/kneePointExtractor.h"
#include "tests/alloc/counting_new.h"
#include "tests/support/capture.h"
#include "tests/support/sample_frames.h"
#include "tests/support/synthetic_preset.h"
#include "tonemill/meta2lut.h"
#include "writer/DPUHdr10CommandWriter.h"

namespace tonemill {
namespace {

constexpr int kTarget = HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                        HAL_DATASPACE_RANGE_FULL;

// A table of 100 points is reduced by the extractor, which sizes its three
// arrays once: 100 selected nodes, the 197 candidates made at most, and the
// pick order of the 99 at most not picked. Shorter tables need no heap.
constexpr unsigned kLongTable = 100;
const std::vector<size_t> kExtractorAllocations = {100 * sizeof(Node), 197 * sizeof(Node),
                                                   99 * sizeof(uint64_t)};

void discardLog(const struct __android_logger_data*, const char*) {}

std::vector<size_t> sizesOf(const test::AllocationRecord& record) {
    const size_t kept = std::min(record.allocations, test::AllocationRecord::kSizesKept);
    return std::vector<size_t>(record.sizes, record.sizes + kept);
}

using test::LayerKind;
using test::QuietStdout;
constexpr LayerKind kHdr10Plus = LayerKind::Hdr10Plus;
constexpr LayerKind kPreset = LayerKind::Preset;
constexpr LayerKind kBypass = LayerKind::Bypass;

struct FrameCase {
    const char* name;
    std::vector<LayerKind> layers;
    bool succeeds;
};

class FrameAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        __android_log_set_logger(discardLog);  // the platform log's own heap use is not ours
        char path[] = "/tmp/tonemill-alloc-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(test::writePresetFile(path, test::typicalShape()));
        test::captureStdout([&] { ASSERT_TRUE(store.load(path)); });
        unlink(path);
    }
    void TearDown() override { __android_log_set_logger(__android_log_stderr_logger); }

    void declare(DPUHdr10CommandWriter& writer, const std::vector<LayerKind>& layers) {
        test::declareLayers(writer, layers, records);
    }

    // Allocation sizes of one meta2lut_dtm call with `count` points.
    std::vector<size_t> reductionAllocations(unsigned count) {
        std::vector<unsigned int> x(count), y(count);
        QuietStdout quiet;
        TraceBuffer trace;
        test::CountingScope scope;
        meta2lutDtm(500, 4000, &records[0], x.data(), y.data(), count, trace);
        return sizesOf(scope.record());
    }

    Hdr10Lut store;
    std::vector<_OrvaneHdrDynamicInfo> records = test::sampleRecords(2);
};

TEST_F(FrameAllocationTest, AShortTableIsReducedWithoutTheHeap) {
    for (unsigned count : {2u, 33u, unsigned{kMaxQuickSelections} + 2}) {
        EXPECT_TRUE(reductionAllocations(count).empty()) << count << " points";
    }
}

TEST_F(FrameAllocationTest, TheExtractorArraysAreTheOnlyHeapUseOfALongTable) {
    EXPECT_EQ(reductionAllocations(kLongTable), kExtractorAllocations);
}

// A long table's reduction given storage that served one before allocates
// nothing: the arrays are the storage's.
TEST_F(FrameAllocationTest, ALongTableOnKeptStorageAllocatesNothing) {
    KneePointStorage storage;
    unsigned int x[kLongTable], y[kLongTable];
    QuietStdout quiet;
    TraceBuffer trace;
    meta2lutDtm(500, 4000, &records[1], x, y, kLongTable, trace, &storage);
    test::CountingScope scope;
    meta2lutDtm(500, 4000, &records[0], x, y, kLongTable, trace, &storage);
    EXPECT_EQ(scope.record().allocations, 0u);
}

TEST_F(FrameAllocationTest, ASteadyStateFrameAllocatesNothing) {
    DPUHdr10CommandWriter writer(store);
    {
        QuietStdout quiet;
        writer.setTargetInfo(kTarget, nullptr);
        writer.setTargetDisplayLuminance(0, 500);
        // The first frames allocate the block and size the extractor's arrays.
        declare(writer, {kHdr10Plus});
        writer.getParams();
    }

    const FrameCase cases[] = {
        {"no layer", {}, false},
        {"one bypass layer", {kBypass}, true},
        {"four preset layers", {kPreset, kPreset, kPreset, kPreset}, true},
        {"one HDR10+ layer", {kHdr10Plus}, true},
        {"four HDR10+ layers", {kHdr10Plus, kHdr10Plus, kHdr10Plus, kHdr10Plus}, true},
        {"mixed", {kHdr10Plus, kPreset, kBypass, kHdr10Plus}, true},
        {"five HDR10+ layers (the fifth fails)",
         {kHdr10Plus, kHdr10Plus, kHdr10Plus, kHdr10Plus, kHdr10Plus}, false},
    };
    for (const FrameCase& frame : cases) {
        SCOPED_TRACE(frame.name);
        const hdrCoef* block = nullptr;
        test::AllocationRecord record;
        {
            QuietStdout quiet;
            declare(writer, frame.layers);
            test::CountingScope scope;
            block = writer.getParams();
            record = scope.record();
        }
        EXPECT_EQ(block != nullptr, frame.succeeds);
        EXPECT_EQ(record.allocations, 0u) << record.bytes << " bytes";
        EXPECT_EQ(record.deallocations, 0u);
    }
}

TEST_F(FrameAllocationTest, ManyFramesGiveBackEverything) {
    QuietStdout quiet;
    const int64_t before = test::liveAllocations();
    {
        DPUHdr10CommandWriter writer(store);
        writer.setTargetInfo(kTarget, nullptr);
        for (int frame = 0; frame < 2000; ++frame) {
            writer.setTargetDisplayLuminance(0, 300 + frame % 1200);
            std::vector<LayerKind> layers;
            for (int i = 0; i <= frame % 6; ++i) layers.push_back(static_cast<LayerKind>((frame + i) % 3));
            declare(writer, layers);
            writer.getParams();
        }
    }
    EXPECT_EQ(test::liveAllocations(), before);
}

}  // namespace
}  // namespace tonemill
