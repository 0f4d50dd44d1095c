// Two displays composing at once: each has its own writer on its own thread,
// both read the one global preset store and the same HDR10+ records (a video
// shown on both). Every block a writer returns must be the block the same
// frames give when run on one thread.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <system/graphics.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <latch>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/synthetic_preset.h"
#include "tonemill/Hdr10Lut.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {
namespace {

constexpr int kFramesPerDisplay = 3000;
constexpr int kRecordCount = 48;

// The records of a video: statistics of varied grades, half of them with a
// curve made for some other display, a few with counts above capacity.
std::vector<_OrvaneHdrDynamicInfo> makeRecords() {
    std::mt19937 random(20240611);
    std::vector<_OrvaneHdrDynamicInfo> records(kRecordCount);
    for (int i = 0; i < kRecordCount; ++i) {
        _OrvaneHdrDynamicInfo& record = records[i];
        memset(&record, 0, sizeof record);
        record.targeted_system_display_maximum_luminance = 100 + random() % 4000;
        for (uint32_t& component : record.maxscl) component = random() % 100000;
        const uint8_t percentages[9] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
        record.num_maxrgb_percentiles = static_cast<uint8_t>(i % 10);
        uint32_t level = 0;
        for (int p = 0; p < record.num_maxrgb_percentiles; ++p) {
            level += random() % 8000;
            record.maxrgb_percentages[p] = percentages[p];
            record.maxrgb_percentiles[p] = level;
        }
        if (i % 2 == 1) {
            record.tone_mapping_flag = 1;
            record.knee_point_x = static_cast<uint16_t>(random() % 4096);
            record.knee_point_y = static_cast<uint16_t>(random() % 4096);
            record.num_bezier_curve_anchors = static_cast<uint16_t>(random() % 15);
            uint16_t anchor = 0;
            for (uint16_t& value : record.bezier_curve_anchors) {
                anchor = static_cast<uint16_t>((anchor + random() % 120) % 1024);
                value = anchor;
            }
        }
        if (i % 16 == 7) record.num_bezier_curve_anchors = 65535;
        if (i % 16 == 9) record.num_maxrgb_percentiles = 200;
    }
    return records;
}

struct Layer {
    int index;
    int dataspace;
    unsigned int peak;  // nits
    int record;         // into the records, or -1 for a preset layer
    bool attach;        // setLayerOpaqueData this frame (else the pointer recorded earlier)
};

struct Display {
    int targetDataspace;
    unsigned int panelPeak;  // nits
    std::vector<std::vector<Layer>> frames;
};

// A display's frames: one to five layers each (five always fails: four slots),
// HDR10+ layers, PQ and HLG layers from the preset store and SDR layers that
// bypass; now and then the panel luminance changes.
Display makeDisplay(uint32_t seed, int targetDataspace, unsigned int panelPeak) {
    std::mt19937 random(seed);
    Display display{targetDataspace, panelPeak, {}};
    bool recordAttached[16] = {};
    for (int frame = 0; frame < kFramesPerDisplay; ++frame) {
        std::vector<Layer> layers;
        const int count = 1 + static_cast<int>(random() % 5);
        for (int n = 0; n < count; ++n) {
            Layer layer{};
            layer.index = static_cast<int>(random() % 16);
            layer.peak = 500 + static_cast<unsigned>(random() % 3600);
            layer.record = -1;
            switch (random() % 4) {
                case 0:
                case 1:
                    layer.dataspace = HAL_DATASPACE_BT2020_PQ;
                    layer.record = static_cast<int>(random() % kRecordCount);
                    layer.attach = !recordAttached[layer.index] || random() % 2 == 0;
                    break;
                case 2:
                    layer.dataspace = random() % 2 ? static_cast<int>(HAL_DATASPACE_BT2020_PQ)
                                                   : static_cast<int>(HAL_DATASPACE_BT2020_HLG);
                    layer.attach = recordAttached[layer.index];  // drop a record left from before
                    break;
                default:
                    layer.dataspace = HAL_DATASPACE_V0_SRGB;
                    layer.attach = recordAttached[layer.index];
                    break;
            }
            if (layer.attach) recordAttached[layer.index] = layer.record >= 0;
            layers.push_back(layer);
        }
        display.frames.push_back(std::move(layers));
    }
    return display;
}

// What a frame gave the host: the block (when getParams() succeeded) and the
// tone tables copied out with getTM().
struct FrameResult {
    bool converted = false;
    hdrCoef block{};
    hdrCoef toneTables{};
    bool operator==(const FrameResult& other) const {
        return converted == other.converted && memcmp(&block, &other.block, sizeof block) == 0 &&
               memcmp(&toneTables, &other.toneTables, sizeof toneTables) == 0;
    }
};

// Runs one display's frames on a new writer; `check` sees every result.
template <class Check>
void runDisplay(const Display& display, std::vector<_OrvaneHdrDynamicInfo>& records, Check check) {
    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    writer->setTargetInfo(display.targetDataspace, nullptr);
    for (int frame = 0; frame < kFramesPerDisplay; ++frame) {
        if (frame % 500 == 250) writer->setTargetDisplayLuminance(0, display.panelPeak + frame / 10);
        if (frame % 500 == 0) writer->setTargetDisplayLuminance(0, display.panelPeak);
        for (const Layer& layer : display.frames[frame]) {
            writer->setLayerStaticMetadata(layer.index, layer.dataspace, 0, layer.peak);
            if (layer.attach) {
                void* record = layer.record >= 0 ? &records[layer.record] : nullptr;
                writer->setLayerOpaqueData(layer.index, record,
                                           layer.record >= 0 ? sizeof(_OrvaneHdrDynamicInfo) : 0);
            }
            writer->setLayerImageInfo(layer.index, 0, layer.index % 3 == 0);
        }
        FrameResult result;
        const hdrCoef* block = writer->getParams();
        if (block != nullptr) {
            result.converted = true;
            result.block = *block;
            writer->getTM(&result.toneTables);
        }
        check(frame, result);
    }
}

using test::QuietStdout;

class TwoDisplaysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The preset is loaded once, before any frame work, as a host must.
        char path[] = "/tmp/tonemill-two-displays-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        ASSERT_TRUE(test::writePresetFile(path, test::typicalShape()));
        test::captureStdout([&] { ASSERT_TRUE(gHdr10Lut.load(path)); });
        unlink(path);
    }

    std::vector<_OrvaneHdrDynamicInfo> records = makeRecords();
    // A 500-nit phone panel and a 1000-nit external display, both gamma 2.2.
    Display phone = makeDisplay(1, HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                                       HAL_DATASPACE_RANGE_FULL, 500);
    Display external = makeDisplay(2, HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                                          HAL_DATASPACE_RANGE_FULL, 1000);
};

TEST_F(TwoDisplaysTest, EveryBlockMatchesTheSingleThreadedRun) {
    test::LogCapture log;  // "Too many HDR conversion required" from the five-layer frames

    std::vector<FrameResult> phoneExpected(kFramesPerDisplay), externalExpected(kFramesPerDisplay);
    {
        QuietStdout quiet;
        runDisplay(phone, records, [&](int frame, const FrameResult& r) { phoneExpected[frame] = r; });
        runDisplay(external, records, [&](int frame, const FrameResult& r) { externalExpected[frame] = r; });
    }

    // The frames exercise what they are meant to: conversions and failures.
    int converted = 0;
    for (const FrameResult& r : phoneExpected) converted += r.converted;
    ASSERT_GT(converted, kFramesPerDisplay / 2);
    ASSERT_LT(converted, kFramesPerDisplay);

    std::latch start(2);
    std::vector<int> phoneMismatches, externalMismatches;
    auto runConcurrently = [&](const Display& display, const std::vector<FrameResult>& expected,
                               std::vector<int>& mismatches) {
        start.arrive_and_wait();
        runDisplay(display, records, [&](int frame, const FrameResult& r) {
            if (!(r == expected[frame])) mismatches.push_back(frame);
        });
    };
    {
        QuietStdout quiet;
        std::thread phoneThread(runConcurrently, std::cref(phone), std::cref(phoneExpected),
                                std::ref(phoneMismatches));
        std::thread externalThread(runConcurrently, std::cref(external), std::cref(externalExpected),
                                   std::ref(externalMismatches));
        phoneThread.join();
        externalThread.join();
    }

    EXPECT_TRUE(phoneMismatches.empty()) << phoneMismatches.size() << " phone frames differ, first "
                                         << phoneMismatches.front();
    EXPECT_TRUE(externalMismatches.empty()) << externalMismatches.size()
                                            << " external frames differ, first "
                                            << externalMismatches.front();
}

}  // namespace
}  // namespace tonemill
