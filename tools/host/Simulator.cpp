#include "tools/host/Simulator.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/LuminanceParameters.h"
#include "tonemill/meta2lut.h"
#include "tonemill/meta2meta.h"
#include "tools/common/ParallelFor.h"
#include "tools/common/Progress.h"
#include "tools/host/LibraryIo.h"

namespace tonemill::tool {

namespace {

// The statistics in nits as the library converts them: 0.1-nit values over
// 10 in double, maxima rounded to float.
LuminanceParameters luminanceOf(const _OrvaneHdrDynamicInfo& record) {
    LuminanceParameters lum{};
    for (int i = 0; i < 3; ++i) lum.maxscl[i] = static_cast<float>(static_cast<double>(record.maxscl[i]) / 10.0);
    // A count above 15 is cut to 15, which bounds the loop below; a record announcing 20
    // percentiles yields its first 15.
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
    // Sized before the threads start, because workers index the slots directly and a later resize
    // could move them.
    results.resize(records.size());
    std::atomic<bool> failed{false};
    auto body = [&](size_t first, size_t end) {
        std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
        if (!writer) {
            failed = true;
            // The run's records still count as done, so the display can reach its total. Other
            // runs carry on, and the caller learns of the failure from the return value.
            done += end - first;
            return;
        }
        writer->setTargetInfo(settings.targetDataspace, nullptr);
        writer->setTargetDisplayLuminance(settings.panelMin, settings.panelPeak);
        // The writer keeps the pointer and reads the record during getParams().
        _OrvaneHdrDynamicInfo frameRecord;
        for (size_t i = first; i < end; ++i) {
            // One buffer outside the loop is refilled for each frame, so the pointer the writer
            // kept from the previous frame stays valid while the next one is declared.
            memcpy(&frameRecord, records[i], sizeof frameRecord);
            writer->setLayerStaticMetadata(0, settings.hdrDataspace, 0, settings.layerPeak);
            writer->setLayerOpaqueData(0, &frameRecord, sizeof frameRecord);
            // Layer 0 is the HDR10+ layer, so static layer s is declared at index s + 1.
            for (size_t s = 0; s < settings.staticLayers.size(); ++s)
                writer->setLayerStaticMetadata(static_cast<int>(s + 1), settings.staticLayers[s].dataspace, 0,
                                               settings.staticLayers[s].peak);
            const hdrCoef* block = writer->getParams();
            HostFrameResult& result = results[i];
            result.blockReturned = block != nullptr;
            // Copied out at once, since the results outlive the writer, which is destroyed when
            // this run ends. On null, blockReturned tells readers not to use the block.
            if (block != nullptr) memcpy(&result.block, block, sizeof result.block);
            ++done;
        }
    };
    parallelFor(records.size(), settings.jobs, body, whileWaiting);
    return !failed;
}

bool runStaticHostFrame(const HostSettings& settings, HostFrameResult& result) {
    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    if (!writer) return false;
    writer->setTargetInfo(settings.targetDataspace, nullptr);
    writer->setTargetDisplayLuminance(settings.panelMin, settings.panelPeak);
    writer->setLayerStaticMetadata(0, settings.hdrDataspace, 0, settings.layerPeak);
    for (size_t s = 0; s < settings.staticLayers.size(); ++s)
        writer->setLayerStaticMetadata(static_cast<int>(s + 1), settings.staticLayers[s].dataspace, 0,
                                       settings.staticLayers[s].peak);
    const hdrCoef* block = writer->getParams();
    result.blockReturned = block != nullptr;
    if (block != nullptr) memcpy(&result.block, block, sizeof result.block);
    return true;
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
            // Reads the plan's record, not result.adapted, so the source peak comes from the
            // values before meta2meta.
            LuminanceParameters lum = luminanceOf(*records[i]);
            result.sourcePeak = getSourceMaxLuminance(lum);
            const HostFrameResult* host = hostResults[i];
            if (host != nullptr && host->blockReturned) {
                memcpy(result.tableX, host->block.tm_x, sizeof result.tableX);
                memcpy(result.tableY, host->block.tm_y, sizeof result.tableY);
                result.tableFromBlock = true;
            } else {
                // A fresh copy of the source record is needed here, because result.adapted has
                // already been through meta2meta and the plan's record is const.
                _OrvaneHdrDynamicInfo copy;
                memcpy(&copy, records[i], sizeof copy);
                meta2lut_dtm(settings.panelPeak, settings.layerPeak, &copy, result.tableX, result.tableY, 33);
            }
            ++done;
        }
    };
    parallelFor(records.size(), settings.jobs, body, whileWaiting);
}

SimulationRun runSimulation(const SimulationPlan& plan, const HostSettings& settings, int libraryOutput,
                            bool showProgress) {
    using Clock = std::chrono::steady_clock;
    SimulationRun run;
    // The library's log messages are gathered and summarised.
    LogCollector log;

    std::vector<const _OrvaneHdrDynamicInfo*> hostRecords;
    hostRecords.reserve(plan.hostFrameCount());
    // Per-frame mode repeats a record for each frame that shows it, the other mode runs it once.
    // With frameRecord 0, 0, 1 that is three host frames against two.
    if (plan.hostFramePerFrame) {
        for (int32_t r : plan.frameRecord) hostRecords.push_back(&plan.records[size_t(r)]);
    } else {
        for (const _OrvaneHdrDynamicInfo& r : plan.records) hostRecords.push_back(&r);
    }
    const Clock::time_point started = Clock::now();
    bool writersCreated = true;
    {
        std::atomic<size_t> done{0};
        Progress progress(showProgress, "host frames", hostRecords.size());
        // Descriptor 1 belongs to the whole process, so it is switched once around all worker
        // threads and not by each of them.
        run.libraryOutputError = StandardOutput::withLibraryOutput(libraryOutput, [&] {
            writersCreated = runHostFrames(hostRecords, settings, run.hostFrames, done,
                                           [&] { progress.update(done.load()); });
        });
    }
    // Thrown here and not in the workers, so that descriptor 1 has been given back first.
    if (!writersCreated) throw std::runtime_error("IDPUHdr10CommandWriter::createInstance() returned null");
    const Clock::time_point hostFramesEnded = Clock::now();

    // Each record's table comes from the first host frame that showed it.
    std::vector<const _OrvaneHdrDynamicInfo*> records;
    records.reserve(plan.records.size());
    for (const _OrvaneHdrDynamicInfo& r : plan.records) records.push_back(&r);
    std::vector<const HostFrameResult*> firstHostFrame(plan.records.size(), nullptr);
    // Walking backwards lets an earlier frame overwrite a later one. With frameRecord 0, 1, 0,
    // record 0 is set from frame entry 2 and then again from entry 0, which stays.
    for (size_t i = plan.frameCount(); i-- > 0;)
        firstHostFrame[size_t(plan.frameRecord[i])] = &run.hostFrameOf(plan, i);
    {
        std::atomic<size_t> done{0};
        Progress progress(showProgress, "adapted curves", records.size());
        analyseRecords(records, firstHostFrame, settings, run.records, done, [&] { progress.update(done.load()); });
    }
    // Read after both passes, so messages from the analysis are included. Messages equal in
    // priority letter, tag and text share a key and raise its count.
    for (const LogMessage& m : log.messages())
        ++run.logMessages[std::string(LogCollector::priorityLetter(m.priority)) + " " + m.tag + ": " + m.text];
    const Clock::time_point recordsEnded = Clock::now();
    // The first time covers the host frames alone; the second also takes in the pointer setup and
    // the log summary.
    run.hostFrameSeconds = std::chrono::duration<double>(hostFramesEnded - started).count();
    run.recordSeconds = std::chrono::duration<double>(recordsEnded - hostFramesEnded).count();
    return run;
}

}  // namespace tonemill::tool
