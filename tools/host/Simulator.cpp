#include "tools/host/Simulator.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <memory>
#include <thread>

#include "hdr10plus/LuminanceParameters.h"
#include "curve/meta2lut.h"
#include "hdr10plus/meta2meta.h"
#include "writer/IDPUHdr10CommandWriter.h"

namespace tonemill::tool {

namespace {

// Runs body(first, end) on `jobs` threads over consecutive runs of [0, count),
// calling `whileWaiting` on this thread about ten times a second and once
// more when all are done.
void splitAcrossThreads(size_t count, unsigned jobs, const std::function<void(size_t, size_t)>& body,
                        const std::function<void()>& whileWaiting) {
    if (jobs == 0) jobs = 1;
    if (jobs > count) jobs = count > 0 ? static_cast<unsigned>(count) : 1;
    std::mutex mutex;
    std::condition_variable finished;
    unsigned running = jobs;
    std::vector<std::thread> threads;
    for (unsigned j = 0; j < jobs; ++j) {
        const size_t first = count * j / jobs;
        const size_t end = count * (j + 1) / jobs;
        threads.emplace_back([&, first, end] {
            body(first, end);
            std::lock_guard<std::mutex> lock(mutex);
            --running;
            finished.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (running > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(100));
            if (whileWaiting) {
                lock.unlock();
                whileWaiting();
                lock.lock();
            }
        }
    }
    for (std::thread& t : threads) t.join();
}

// The statistics in nits as the library converts them: 0.1-nit values over
// 10 in double, maxima rounded to float.
LuminanceParameters luminanceOf(const _OrvaneHdrDynamicInfo& record) {
    LuminanceParameters lum{};
    for (int i = 0; i < 3; ++i) lum.maxscl[i] = static_cast<float>(static_cast<double>(record.maxscl[i]) / 10.0);
    const unsigned count = record.num_maxrgb_percentiles > 15 ? 15u : record.num_maxrgb_percentiles;
    lum.num_maxrgb_percentiles = count;
    for (unsigned i = 0; i < count; ++i) {
        lum.maxrgb_percentages[i] = record.maxrgb_percentages[i];
        lum.maxrgb_percentiles[i] = static_cast<double>(record.maxrgb_percentiles[i]) / 10.0;
    }
    return lum;
}

}  // namespace

bool runHostFrames(const std::vector<const _OrvaneHdrDynamicInfo*>& records, const HostSettings& settings,
                   std::vector<HostFrameResult>& results, std::atomic<size_t>& done,
                   const std::function<void()>& whileWaiting) {
    results.resize(records.size());
    std::atomic<bool> failed{false};
    auto body = [&](size_t first, size_t end) {
        std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
        if (!writer) {
            failed = true;
            done += end - first;
            return;
        }
        writer->setTargetInfo(settings.targetDataspace, nullptr);
        writer->setTargetDisplayLuminance(settings.panelMin, settings.panelPeak);
        // The writer keeps the pointer and reads the record during getParams().
        _OrvaneHdrDynamicInfo frameRecord;
        for (size_t i = first; i < end; ++i) {
            memcpy(&frameRecord, records[i], sizeof frameRecord);
            writer->setLayerStaticMetadata(0, settings.hdrDataspace, 0, settings.layerPeak);
            writer->setLayerOpaqueData(0, &frameRecord, sizeof frameRecord);
            for (size_t s = 0; s < settings.staticLayers.size(); ++s)
                writer->setLayerStaticMetadata(static_cast<int>(s + 1), settings.staticLayers[s].dataspace, 0,
                                               settings.staticLayers[s].peak);
            const hdrCoef* block = writer->getParams();
            HostFrameResult& result = results[i];
            result.blockReturned = block != nullptr;
            if (block != nullptr) memcpy(&result.block, block, sizeof result.block);
            ++done;
        }
    };
    splitAcrossThreads(records.size(), settings.jobs, body, whileWaiting);
    return !failed;
}

void analyseRecords(const std::vector<const _OrvaneHdrDynamicInfo*>& records,
                    const std::vector<const HostFrameResult*>& hostResults, const HostSettings& settings,
                    std::vector<RecordAnalysis>& results, std::atomic<size_t>& done,
                    const std::function<void()>& whileWaiting) {
    results.resize(records.size());
    auto body = [&](size_t first, size_t end) {
        for (size_t i = first; i < end; ++i) {
            RecordAnalysis& result = results[i];
            memcpy(&result.adapted, records[i], sizeof result.adapted);
            meta2meta(settings.panelPeak, settings.layerPeak, result.adapted);
            LuminanceParameters lum = luminanceOf(*records[i]);
            result.sourcePeak = getSourceMaxLuminance(lum);
            const HostFrameResult* host = hostResults[i];
            if (host != nullptr && host->blockReturned) {
                memcpy(result.tableX, host->block.tm_x, sizeof result.tableX);
                memcpy(result.tableY, host->block.tm_y, sizeof result.tableY);
                result.tableFromBlock = true;
            } else {
                _OrvaneHdrDynamicInfo copy;
                memcpy(&copy, records[i], sizeof copy);
                meta2lut_dtm(settings.panelPeak, settings.layerPeak, &copy, result.tableX, result.tableY, 33);
            }
            ++done;
        }
    };
    splitAcrossThreads(records.size(), settings.jobs, body, whileWaiting);
}

}  // namespace tonemill::tool
