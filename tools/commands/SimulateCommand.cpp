// `tonemill simulate`: plays a host that shows an HDR10+ stream on a panel,
// frame by frame, through the shared library's public interface, and writes
// the blocks, the per-frame tables and a report.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <map>
#include <thread>
#include <string_view>
#include <unordered_map>

#include "preset/Hdr10Lut.h"
#include "tools/commands/Commands.h"
#include "tools/host/Dataspace.h"
#include "tools/input/InputError.h"
#include "tools/host/LibraryIo.h"
#include "tools/output/OutputFolder.h"
#include "tools/output/Progress.h"
#include "tools/output/Report.h"
#include "tools/host/Simulator.h"

namespace tonemill::tool {

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kOutputFiles = {"blocks.bin", "frames.csv", "report.html"};

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Appends numbers to a text buffer without locale or printf overhead.
class Text {
public:
    void add(std::string_view s) { mText.append(s); }
    void add(char c) { mText.push_back(c); }
    template <class T>
    void number(T value) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        mText.append(digits, end);
    }
    std::string& str() { return mText; }

private:
    std::string mText;
};

std::string csvHeader() {
    std::string h =
        "frame,scene,record,status,source_peak_nits,targeted_peak_nits,tone_mapping_flag,knee_x,knee_y,anchors,"
        "adapted_knee_x,adapted_knee_y,adapted_anchors";
    for (int i = 0; i < 15; ++i) h += ",adapted_anchor_" + std::to_string(i);
    for (int i = 0; i < 33; ++i) h += ",tm_x_" + std::to_string(i);
    for (int i = 0; i < 33; ++i) h += ",tm_y_" + std::to_string(i);
    return h + "\n";
}

// The columns from `source_peak_nits` on, the same for every frame of a record.
std::string csvRecordColumns(const _OrvaneHdrDynamicInfo& record, const RecordAnalysis& a, const uint32_t* tmX,
                             const uint32_t* tmY) {
    Text t;
    t.add(',');
    t.number(a.sourcePeak);
    t.add(',');
    t.number(record.targeted_system_display_maximum_luminance);
    t.add(',');
    t.number(record.tone_mapping_flag);
    t.add(',');
    t.number(record.knee_point_x);
    t.add(',');
    t.number(record.knee_point_y);
    t.add(',');
    t.number(record.num_bezier_curve_anchors);
    t.add(',');
    t.number(a.adapted.knee_point_x);
    t.add(',');
    t.number(a.adapted.knee_point_y);
    t.add(',');
    t.number(a.adapted.num_bezier_curve_anchors);
    for (int i = 0; i < 15; ++i) {
        t.add(',');
        t.number(a.adapted.bezier_curve_anchors[i]);
    }
    for (int i = 0; i < 33; ++i) {
        t.add(',');
        t.number(tmX[i]);
    }
    for (int i = 0; i < 33; ++i) {
        t.add(',');
        t.number(tmY[i]);
    }
    t.add('\n');
    return std::move(t.str());
}

struct FileCloser {
    void operator()(FILE* f) const {
        if (f) fclose(f);
    }
};
using File = std::unique_ptr<FILE, FileCloser>;

File openForWriting(const std::filesystem::path& path) {
    File file(fopen(path.c_str(), "wb"));
    if (!file) throw std::runtime_error(path.string() + ": cannot write: " + strerror(errno));
    setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    return file;
}

void closeChecked(File& file, const std::filesystem::path& path) {
    FILE* f = file.release();
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) throw std::runtime_error(path.string() + ": cannot write: " + strerror(errno));
}

bool parseStaticLayer(const std::string& spec, StaticLayer& layer) {
    const size_t colon = spec.rfind(':');
    const std::string name = colon == std::string::npos ? spec : spec.substr(0, colon);
    const auto dataspace = parseDataspace(name);
    if (!dataspace) return false;
    layer.dataspace = *dataspace;
    layer.peak = 1000;
    if (colon != std::string::npos) {
        const std::string nits = spec.substr(colon + 1);
        unsigned int value = 0;
        const auto [end, ec] = std::from_chars(nits.data(), nits.data() + nits.size(), value);
        if (ec != std::errc() || end != nits.data() + nits.size() || nits.empty()) return false;
        layer.peak = value;
    }
    return true;
}

}  // namespace

int runSimulate(const SimulateOptions& options) {
    FILE* const stdoutTool = StandardOutput::toolOut();
    const Clock::time_point started = Clock::now();

    // Host settings from the options.
    HostSettings settings;
    settings.panelPeak = options.panelPeak;
    settings.panelMin = options.panelMin;
    settings.layerPeak = options.layerPeak;
    settings.jobs = std::max(1u, options.jobs);
    const auto target = parseDataspace(options.target);
    if (!target) {
        fprintf(stderr, "tonemill: --target: '%s' is not a dataspace name or number\n", options.target.c_str());
        return kExitUsage;
    }
    settings.targetDataspace = *target;
    const auto hdrDataspace = parseDataspace(options.hdrDataspace);
    if (!hdrDataspace) {
        fprintf(stderr, "tonemill: --layer-dataspace: '%s' is not a dataspace name or number\n",
                options.hdrDataspace.c_str());
        return kExitUsage;
    }
    settings.hdrDataspace = *hdrDataspace;
    if (options.staticLayers.size() > 15) {
        fprintf(stderr, "tonemill: --layer: at most 15 static layers (indices 1 to 15)\n");
        return kExitUsage;
    }
    for (const std::string& spec : options.staticLayers) {
        StaticLayer layer{};
        if (!parseStaticLayer(spec, layer)) {
            fprintf(stderr, "tonemill: --layer: '%s' is not DATASPACE or DATASPACE:NITS\n", spec.c_str());
            return kExitUsage;
        }
        settings.staticLayers.push_back(layer);
    }
    try {
        OutputFolder::checkReplaceable(options.out, kOutputFiles);
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }

    // Where the library's traces go while the host frames run.
    int traceFd = -1;
    bool tracesOnStdout = false;
    if (options.traces == "-") {
        traceFd = StandardOutput::realStdoutFd();
        tracesOnStdout = true;
    } else if (!options.traces.empty()) {
        traceFd = open(options.traces.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (traceFd < 0) {
            fprintf(stderr, "tonemill: --traces: %s: %s\n", options.traces.c_str(), strerror(errno));
            return kExitUsage;
        }
    }
    // With the traces on standard output, the summary goes to standard error
    // so that the two never mix.
    FILE* const summaryOut = tracesOnStdout ? stderr : stdoutTool;

    // Read the metadata.
    MetadataInput input;
    try {
        input = readMetadata(options.input, options.format);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        if (traceFd >= 0 && !tracesOnStdout) close(traceFd);
        return kExitInputError;
    }
    const Clock::time_point read = Clock::now();

    // Payloads to host records; identical records are evaluated once.
    std::vector<int64_t> firstFrameOfPayload(input.payloads.size(), -1);
    for (size_t f = 0; f < input.frames.size(); ++f) {
        const int32_t p = input.frames[f];
        if (p >= 0 && firstFrameOfPayload[size_t(p)] < 0) firstFrameOfPayload[size_t(p)] = int64_t(f);
    }
    std::vector<_OrvaneHdrDynamicInfo> records;
    std::vector<int32_t> recordOfPayload(input.payloads.size(), -1);
    {
        std::unordered_map<std::string_view, int32_t> known;
        records.reserve(input.payloads.size());
        known.reserve(input.payloads.size());
        for (size_t p = 0; p < input.payloads.size(); ++p) {
            if (firstFrameOfPayload[p] < 0) continue;  // not shown by any frame
            const _OrvaneHdrDynamicInfo record = toRecord(input.payloads[p]);
            if (record.num_bezier_curve_anchors > 14) {
                fprintf(stderr, "tonemill: %s\n",
                        describeInputProblem(input.path, firstFrameOfPayload[p], "num_bezier_curve_anchors",
                                             "15 anchors; the host record takes at most 14, so this "
                                             "metadata cannot be handed to the library")
                            .c_str());
                if (traceFd >= 0 && !tracesOnStdout) close(traceFd);
                return kExitInputError;
            }
            records.push_back(record);
            // Keys point into `records`, whose storage was reserved up front and never moves.
            const std::string_view key(reinterpret_cast<const char*>(&records.back()), sizeof(_OrvaneHdrDynamicInfo));
            const auto [it, inserted] = known.emplace(key, static_cast<int32_t>(records.size() - 1));
            if (!inserted) records.pop_back();
            recordOfPayload[p] = it->second;
        }
    }

    // The frames to simulate: every picture from the first one with metadata on.
    std::vector<int64_t> frameNumbers;
    std::vector<int32_t> frameRecord;
    frameNumbers.reserve(input.frames.size());
    frameRecord.reserve(input.frames.size());
    size_t framesWithoutMetadata = 0;
    for (size_t f = 0; f < input.frames.size(); ++f) {
        if (input.frames[f] < 0) {
            ++framesWithoutMetadata;
            continue;
        }
        frameNumbers.push_back(int64_t(f));
        frameRecord.push_back(recordOfPayload[size_t(input.frames[f])]);
    }
    const size_t frameCount = frameNumbers.size();
    const bool showProgress =
        options.progress > 0 || (options.progress < 0 && isatty(2) && frameCount >= 10000);

    // The library's log messages are gathered and summarised.
    LogCollector log;

    const int nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    struct FdCloser {
        int fd;
        ~FdCloser() {
            if (fd >= 0) close(fd);
        }
    } closeNull{nullFd};
    if (!options.preset.empty()) {
        bool loaded = false;
        StandardOutput::withLibraryOutput(traceFd >= 0 ? traceFd : nullFd,
                                          [&] { loaded = gHdr10Lut.load(options.preset.c_str()); });
        for (const LogMessage& m : log.messages())
            fprintf(stderr, "tonemill: --preset %s: %s %s: %s\n", options.preset.c_str(),
                    LogCollector::priorityLetter(m.priority), m.tag.c_str(), m.text.c_str());
        log.clear();
        if (!loaded) {
            fprintf(stderr, "tonemill: --preset %s: the library could not open it\n", options.preset.c_str());
            if (traceFd >= 0 && !tracesOnStdout) close(traceFd);
            return kExitInputError;
        }
    }

    // Host frames: one per distinct record, or one per frame without the cache.
    std::vector<const _OrvaneHdrDynamicInfo*> hostRecords;
    if (options.noCache) {
        hostRecords.reserve(frameCount);
        for (int32_t r : frameRecord) hostRecords.push_back(&records[size_t(r)]);
    } else {
        for (const _OrvaneHdrDynamicInfo& r : records) hostRecords.push_back(&r);
    }
    std::vector<HostFrameResult> hostResults;
    bool writersCreated = true;
    {
        std::atomic<size_t> done{0};
        Progress progress(showProgress, "host frames", hostRecords.size());
        StandardOutput::withLibraryOutput(traceFd >= 0 ? traceFd : nullFd, [&] {
            writersCreated = runHostFrames(hostRecords, settings, hostResults, done,
                                           [&] { progress.update(done.load()); });
        });
    }
    if (traceFd >= 0 && !tracesOnStdout) close(traceFd);
    if (!writersCreated) {
        fprintf(stderr, "tonemill: IDPUHdr10CommandWriter::createInstance() returned null\n");
        return kExitInputError;
    }
    const Clock::time_point simulated = Clock::now();

    // Per-record analysis (adapted curve, source peak, table), traces discarded.
    std::vector<const _OrvaneHdrDynamicInfo*> recordPointers;
    std::vector<const HostFrameResult*> firstHostResult(records.size(), nullptr);
    for (const _OrvaneHdrDynamicInfo& r : records) recordPointers.push_back(&r);
    if (options.noCache) {
        for (size_t i = frameCount; i-- > 0;) firstHostResult[size_t(frameRecord[i])] = &hostResults[i];
    } else {
        for (size_t r = 0; r < records.size(); ++r) firstHostResult[r] = &hostResults[r];
    }
    std::vector<RecordAnalysis> analyses;
    {
        std::atomic<size_t> done{0};
        Progress progress(showProgress, "adapted curves", records.size());
        analyseRecords(recordPointers, firstHostResult, settings, analyses, done,
                       [&] { progress.update(done.load()); });
    }
    const Clock::time_point analysed = Clock::now();

    auto hostResultOfFrame = [&](size_t i) -> const HostFrameResult& {
        return options.noCache ? hostResults[i] : hostResults[size_t(frameRecord[i])];
    };

    // Report data: records with their frame runs, tables and deviations.
    ReportData report;
    report.chartLimit = options.reportRecords;
    report.records.resize(records.size());
    size_t scenes = 0;
    size_t framesWithoutBlock = 0;
    for (size_t i = 0; i < frameCount; ++i) {
        ReportRecord& r = report.records[size_t(frameRecord[i])];
        ++r.frameCount;
        const bool newRun = i == 0 || frameRecord[i] != frameRecord[i - 1] || frameNumbers[i] != frameNumbers[i - 1] + 1;
        if (newRun) {
            r.runs.push_back({frameNumbers[i], frameNumbers[i]});
            ++scenes;
        } else {
            r.runs.back().second = frameNumbers[i];
        }
        if (!hostResultOfFrame(i).blockReturned) ++framesWithoutBlock;
    }
    double largestDeviation = 0.0;
    int32_t largestDeviationRecord = -1;
    for (size_t r = 0; r < records.size(); ++r) {
        ReportRecord& rr = report.records[r];
        const RecordAnalysis& a = analyses[r];
        rr.id = static_cast<int32_t>(r);
        rr.record = records[r];
        rr.adapted = a.adapted;
        rr.sourcePeak = a.sourcePeak;
        rr.blockReturned = a.tableFromBlock;
        rr.table = decodeToneTable(a.tableX, a.tableY);
        rr.deviation = tableDeviation(toneCurveOf(a.adapted), rr.table);
        if (rr.deviation.largest > largestDeviation) {
            largestDeviation = rr.deviation.largest;
            largestDeviationRecord = rr.id;
        }
    }
    report.frameNumbers = frameNumbers;
    report.sourcePeak.reserve(frameCount);
    report.adaptedKneeX.reserve(frameCount);
    report.adaptedKneeY.reserve(frameCount);
    for (size_t i = 0; i < frameCount; ++i) {
        const RecordAnalysis& a = analyses[size_t(frameRecord[i])];
        report.sourcePeak.push_back(a.sourcePeak);
        report.adaptedKneeX.push_back(a.adapted.knee_point_x);
        report.adaptedKneeY.push_back(a.adapted.knee_point_y);
    }

    const std::vector<LogMessage> messages = log.messages();
    std::map<std::string, size_t> messageCounts;
    for (const LogMessage& m : messages)
        ++messageCounts[std::string(LogCollector::priorityLetter(m.priority)) + " " + m.tag + ": " + m.text];

    const std::string panelText = std::to_string(settings.panelPeak) + " nits peak, " +
                                  std::to_string(settings.panelMin) + " nits minimum";
    std::string layersText = "0: HDR10+ " + dataspaceLabel(settings.hdrDataspace) + ", " +
                             std::to_string(settings.layerPeak) + " nits";
    for (size_t s = 0; s < settings.staticLayers.size(); ++s)
        layersText += "; " + std::to_string(s + 1) + ": " + dataspaceLabel(settings.staticLayers[s].dataspace) +
                      ", " + std::to_string(settings.staticLayers[s].peak) + " nits";
    report.title = "tonemill simulate: " + options.input;
    report.facts = {
        {"input", options.input + " (" + formatName(input.format) + ")"},
        {"frames", std::to_string(frameCount) + " simulated" +
                       (framesWithoutMetadata ? ", " + std::to_string(framesWithoutMetadata) +
                                                    " before the first metadata skipped"
                                              : std::string())},
        {"distinct records", std::to_string(records.size()) + " in " + std::to_string(scenes) + " scenes"},
        {"panel", panelText},
        {"target dataspace", dataspaceLabel(settings.targetDataspace)},
        {"layers", layersText},
        {"blocks", std::to_string(frameCount - framesWithoutBlock) + " of " + std::to_string(frameCount) +
                       " frames got a block from getParams()"},
        {"largest table deviation", largestDeviationRecord < 0
                                        ? std::string("-")
                                        : std::to_string(largestDeviation) + " of full output (record " +
                                              std::to_string(largestDeviationRecord) + ")"},
    };
    if (!options.preset.empty()) report.facts.push_back({"preset", options.preset});
    report.notes = input.notes;
    for (const auto& [text, count] : messageCounts)
        report.notes.push_back("library log, " + std::to_string(count) + " times: " + text);

    // Outputs, into a folder that appears only when complete; the three files
    // are written side by side.
    try {
        OutputFolder folder(options.out, kOutputFiles);
        std::atomic<size_t> blocksDone{0}, rowsDone{0};
        auto writeBlocks = [&] {
            const auto path = folder.file("blocks.bin");
            File blocks = openForWriting(path);
            for (size_t i = 0; i < frameCount; ++i) {
                fwrite(&hostResultOfFrame(i).block, sizeof(hdrCoef), 1, blocks.get());
                if ((i & 0xfff) == 0) blocksDone = i;
            }
            closeChecked(blocks, path);
            blocksDone = frameCount;
        };
        auto writeFrames = [&] {
            std::vector<std::string> recordColumns(records.size());
            for (size_t r = 0; r < records.size(); ++r)
                recordColumns[r] = csvRecordColumns(records[r], analyses[r], analyses[r].tableX, analyses[r].tableY);
            const auto path = folder.file("frames.csv");
            File csv = openForWriting(path);
            const std::string header = csvHeader();
            fwrite(header.data(), 1, header.size(), csv.get());
            Text row;
            int64_t scene = -1;
            for (size_t i = 0; i < frameCount; ++i) {
                if (i == 0 || frameRecord[i] != frameRecord[i - 1] || frameNumbers[i] != frameNumbers[i - 1] + 1) ++scene;
                const HostFrameResult& host = hostResultOfFrame(i);
                row.str().clear();
                row.number(frameNumbers[i]);
                row.add(',');
                row.number(scene);
                row.add(',');
                row.number(frameRecord[i]);
                row.add(host.blockReturned ? ",block" : ",no-block");
                if (options.noCache && host.blockReturned) {
                    // The frame's own block, which must match its record's.
                    row.add(csvRecordColumns(records[size_t(frameRecord[i])], analyses[size_t(frameRecord[i])],
                                             host.block.tm_x, host.block.tm_y));
                } else {
                    row.add(recordColumns[size_t(frameRecord[i])]);
                }
                fwrite(row.str().data(), 1, row.str().size(), csv.get());
                if ((i & 0xfff) == 0) rowsDone = i;
            }
            closeChecked(csv, path);
            rowsDone = frameCount;
        };
        auto writeHtml = [&] {
            const auto path = folder.file("report.html");
            File html = openForWriting(path);
            writeReport(html.get(), report);
            closeChecked(html, path);
        };
        std::exception_ptr failures[3];
        auto guarded = [&](int slot, const std::function<void()>& body) {
            return std::thread([&failures, slot, body] {
                try {
                    body();
                } catch (...) {
                    failures[slot] = std::current_exception();
                }
            });
        };
        {
            Progress progress(showProgress, "writing", 2 * frameCount);
            std::thread writers[] = {guarded(0, writeBlocks), guarded(1, writeFrames), guarded(2, writeHtml)};
            while (blocksDone.load() + rowsDone.load() < 2 * frameCount && !failures[0] && !failures[1]) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                progress.update(blocksDone.load() + rowsDone.load());
            }
            for (std::thread& t : writers) t.join();
        }
        for (const std::exception_ptr& failure : failures)
            if (failure) std::rethrow_exception(failure);
        folder.commit();
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    const Clock::time_point written = Clock::now();

    // Summary.
    float peakLow = INFINITY, peakHigh = -INFINITY;
    unsigned kneeLow = 65535, kneeHigh = 0;
    for (size_t r = 0; r < records.size(); ++r) {
        peakLow = std::min(peakLow, analyses[r].sourcePeak);
        peakHigh = std::max(peakHigh, analyses[r].sourcePeak);
        kneeLow = std::min<unsigned>(kneeLow, analyses[r].adapted.knee_point_x);
        kneeHigh = std::max<unsigned>(kneeHigh, analyses[r].adapted.knee_point_x);
    }
    FILE* s = summaryOut;
    fprintf(s, "tonemill simulate: %s (%s)\n", options.input.c_str(), formatName(input.format));
    for (const std::string& note : input.notes) fprintf(s, "  note: %s\n", note.c_str());
    fprintf(s, "  panel: %s; target dataspace %s\n", panelText.c_str(), dataspaceLabel(settings.targetDataspace).c_str());
    fprintf(s, "  layers: %s\n", layersText.c_str());
    fprintf(s, "  frames: %zu simulated", frameCount);
    if (framesWithoutMetadata) fprintf(s, ", %zu before the first metadata skipped", framesWithoutMetadata);
    fprintf(s, "; %zu distinct records in %zu scenes\n", records.size(), scenes);
    fprintf(s, "  host frames run: %zu (%s), %u job%s\n", hostRecords.size(),
            options.noCache ? "every frame" : "one per distinct record", settings.jobs, settings.jobs == 1 ? "" : "s");
    fprintf(s, "  blocks: %zu of %zu frames got a block from getParams()\n", frameCount - framesWithoutBlock,
            frameCount);
    if (!records.empty()) {
        fprintf(s, "  source peak: %g to %g nits; adapted knee point x: %u to %u (/4095)\n", double(peakLow),
                double(peakHigh), kneeLow, kneeHigh);
        fprintf(s, "  largest table deviation: %.6f of full output (record %d)\n", largestDeviation,
                largestDeviationRecord);
    }
    for (const auto& [text, count] : messageCounts) fprintf(s, "  library log (%zu times): %s\n", count, text.c_str());
    const std::string out = options.out;
    fprintf(s, "  wrote %s/blocks.bin (%zu blocks of %zu bytes), %s/frames.csv, %s/report.html\n", out.c_str(),
            frameCount, sizeof(hdrCoef), out.c_str(), out.c_str());
    fprintf(s, "  time: %.3f s (read %.3f, host frames %.3f, curves %.3f, write %.3f)\n", seconds(started, written),
            seconds(started, read), seconds(read, simulated), seconds(simulated, analysed), seconds(analysed, written));
    fflush(s);
    return framesWithoutBlock ? kExitNoBlock : kExitOk;
}

}  // namespace tonemill::tool
