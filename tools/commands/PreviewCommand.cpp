// `tonemill preview`: pictures through the display stage's tone mapping. A
// video's frames (each with its own HDR10+ record) or the built-in test chart
// (with records of any metadata input) are shown on each panel four ways —
// by the adapted curve, by the block's 33-point table, by the BT.2390 EETF a
// display applies with static metadata alone, and clipped without tone
// mapping — with a map of the table's ΔE ITP against the curve.
//
// The steps, each a function with a plain struct between them: check the
// options (PreviewSettings), plan (PreviewPlan: the distinct records, the
// pictures to show and the files they make), analyse (ShownRecords: what the
// library makes of the records shown, on every panel), render and write
// (PreviewPageData, the PNG files, index.html and preview.csv) and summarise.

#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/commands/PanelRecords.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/OutputTargets.h"
#include "tools/common/ParallelFor.h"
#include "tools/common/Progress.h"
#include "tools/host/Dataspace.h"
#include "tools/host/LibraryIo.h"
#include "tools/host/Simulator.h"
#include "tools/input/PictureConversion.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/OutputFolder.h"
#include "tools/output/PngWriter.h"
#include "tools/output/PreviewPage.h"
#include "tools/output/SimulationAnalysis.h"
#include "tools/output/TestChart.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {

namespace {

struct PreviewOptions {
    std::string input;     // a video; empty with --chart
    bool chart = false;
    std::string metadata;  // --chart: the records to show
    InputFormat format = InputFormat::Auto;
    int record = -1;       // --chart: one distinct record, or -1 for each (up to maxRecords)
    size_t maxRecords = 8;
    std::vector<unsigned int> panels;  // nits
    std::string frames;    // "0,12,40-47"
    unsigned int every = 0;
    size_t maxFrames = 100;
    PanelOptions panel;  // --target, --layer-dataspace, --layer-peak, --panel-min, --max-pixels
    std::string out = "tonemill-preview";
    unsigned int jobs = 0;  // 0: every core
    int progress = -1;      // -1: when standard error is a terminal and the run is long
    bool assumePq = false;  // the video is PQ, whatever its transfer tag or depth
};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Why a preview stops early: the line it prints after "tonemill: " on
// standard error, and the exit status.
struct PreviewStop {
    int status;
    std::string message;
};
[[noreturn]] void stop(int status, std::string message) { throw PreviewStop{status, std::move(message)}; }

// What the options ask for, checked and parsed.
struct PreviewSettings {
    bool chartMode = false;
    std::string metadataPath;  // the video, or with --chart the --metadata file
    int target = 0;            // dataspaces
    int hdrDataspace = 0;
    bool p3 = false;           // a P3 target: Display P3 pictures, else sRGB
    std::vector<FrameRange> chosenFrames;  // --frames
    unsigned jobs = 1;
};

PreviewSettings checkOptions(const PreviewOptions& options) {
    PreviewSettings settings;
    settings.chartMode = options.chart;
    const bool chartMode = options.chart;
    if (chartMode && options.metadata.empty()) stop(kExitUsage, "--chart needs --metadata FILE (the records to show)");
    if (chartMode && !options.input.empty())
        stop(kExitUsage, "--chart shows the built-in chart; give the metadata with --metadata, not as INPUT");
    if (!chartMode && options.input.empty()) stop(kExitUsage, "give a video INPUT, or --chart with --metadata FILE");
    if (options.panels.empty()) stop(kExitUsage, "--panel: give at least one panel peak in nits");
    PanelDataspaces dataspaces;
    try {
        for (unsigned p : options.panels) checkPanelPeak(p);
        if (!options.frames.empty() && options.every > 0) stop(kExitUsage, "--frames and --every exclude each other");
        if (chartMode && (!options.frames.empty() || options.every > 0))
            stop(kExitUsage, "--frames and --every choose video frames; with --chart use --record");
        dataspaces = parsePanelDataspaces(options.panel);
    } catch (const std::invalid_argument& e) {
        stop(kExitUsage, e.what());
    }
    if (!options.frames.empty() && !parseFrameList(options.frames, settings.chosenFrames))
        stop(kExitUsage, "--frames: '" + options.frames + "' is not a list of frame numbers and ranges (0,12,40-47)");
    try {  // before any work: a folder of the user's, or one holding an input, is never replaced
        protectInputs({options.input, options.metadata});
        OutputFolder::checkReplaceable(options.out);
    } catch (const std::exception& e) {
        stop(kExitUsage, e.what());
    }
    settings.metadataPath = chartMode ? options.metadata : options.input;
    settings.target = dataspaces.target;
    settings.hdrDataspace = dataspaces.hdr;
    settings.p3 = dataspaces.p3;
    settings.jobs = options.jobs > 0 ? options.jobs : usableCores();
    return settings;
}

// The records: the video's own or the --metadata file's for its frames, and
// the layer's peak; with --chart, the --metadata file's.
FilmLayer readPreviewMetadata(const PreviewOptions& options, const PreviewSettings& settings) {
    FilmLayer layer;
    try {
        if (settings.chartMode) {
            layer.records = readMetadata(settings.metadataPath, options.format);
            layer.frames = int64_t(layer.records.frames.size());
            layer.peak = layerPeakOfInput(options.panel.layerPeak, layer.records, options.panel.maxPixels);
        } else {
            layer = readFilmLayer(options.input, options.metadata, options.panel.layerPeak, options.panel.maxPixels,
                                  options.format);
        }
    } catch (const InputError& e) {
        stop(kExitInputError, e.what());
    } catch (const PictureSizeError& e) {
        stop(kExitUsage, e.what());
    }
    if (layer.records.wasCut()) stop(kExitInputError, layer.records.cutReason);
    return layer;
}

// What the preview shows and the files it makes.
struct PreviewPlan {
    std::vector<RecordOnPanels> records;  // the distinct records, numbered by first appearance
    std::vector<int32_t> recordOfFrame;   // per frame of the input; -1 without a record (the static path)
    std::vector<size_t> chartRecords;     // chart mode: the records to show
    std::vector<int64_t> frames;          // video mode: the frames to show, ascending
    std::vector<std::string> stems;       // per picture: the start of its file names
    std::vector<std::string> notes;
};

// The distinct records, numbered by first appearance, and each frame's.
void collectRecords(const MetadataInput& input, const PreviewSettings& settings, PreviewPlan& plan) {
    try {
        DistinctRecords distinct = collectDistinctRecords(input);
        plan.records = std::move(distinct.records);
        plan.recordOfFrame = std::move(distinct.recordOfFrame);
    } catch (const InputError& e) {
        stop(kExitInputError, e.what());
    }
    if (plan.records.empty() && settings.chartMode) stop(kExitInputError, settings.metadataPath + ": no HDR10+ metadata in it");
}

// Chart mode: record --record, or the first --max-records.
void chooseChartRecords(const PreviewOptions& options, const PreviewSettings& settings, PreviewPlan& plan) {
    const size_t count = plan.records.size();
    if (options.record >= 0) {
        if (size_t(options.record) >= count)
            stop(kExitUsage, "--record " + std::to_string(options.record) + ": " + settings.metadataPath + " has " +
                                 std::to_string(count) + " distinct record" + (count == 1 ? "" : "s") + " (0 to " +
                                 std::to_string(count - 1) + ")");
        plan.chartRecords.push_back(size_t(options.record));
        return;
    }
    for (size_t r = 0; r < count && r < options.maxRecords; ++r) plan.chartRecords.push_back(r);
    if (count > plan.chartRecords.size())
        plan.notes.push_back("Showing the first " + std::to_string(plan.chartRecords.size()) + " of " +
                             std::to_string(count) + " distinct records (see --max-records, --record).");
}

void checkFrameCount(const PreviewOptions& options, size_t chosen) {
    if (chosen > options.maxFrames)
        stop(kExitUsage, "--frames/--every: " + std::to_string(chosen) + " frames chosen; at most " +
                             std::to_string(options.maxFrames) + " (see --max-frames)");
}

// The frames --frames asks for, ascending. The first frame past the end of the
// video stops the preview; ranges are not expanded beyond the video's length.
void chooseListedFrames(const PreviewOptions& options, const PreviewSettings& settings, PreviewPlan& plan) {
    std::vector<FrameRange> ranges = settings.chosenFrames;
    std::sort(ranges.begin(), ranges.end(), [](const FrameRange& a, const FrameRange& b) { return a.first < b.first; });
    const int64_t frameCount = int64_t(plan.recordOfFrame.size());
    const std::string& path = settings.metadataPath;
    int64_t next = 0;  // frames below it are taken
    size_t chosen = 0;
    for (const FrameRange& range : ranges) {
        for (int64_t f = std::max(range.first, next); f <= std::min(range.last, frameCount - 1); ++f) {
            if (++chosen <= options.maxFrames) plan.frames.push_back(f);
        }
        next = std::max(next, range.last + 1);
    }
    int64_t pastEnd = -1;  // the first frame asked for past the end
    for (const FrameRange& range : ranges)
        if (range.last >= frameCount && (pastEnd < 0 || std::max(range.first, frameCount) < pastEnd))
            pastEnd = std::max(range.first, frameCount);
    if (pastEnd >= 0)
        stop(kExitInputError, path + ": frame " + std::to_string(pastEnd) + " is past the end (the video has " +
                                  std::to_string(frameCount) + " frames, 0 to " + std::to_string(frameCount - 1) +
                                  ")");
    checkFrameCount(options, chosen);
}

// Video mode: the frames of --frames or --every, or the first with a record
// (frame 0 when none has one).
void chooseFrames(const PreviewOptions& options, const PreviewSettings& settings, PreviewPlan& plan) {
    if (!settings.chosenFrames.empty()) return chooseListedFrames(options, settings, plan);
    const int64_t frameCount = int64_t(plan.recordOfFrame.size());
    if (options.every > 0) {
        for (int64_t f = 0; f < frameCount; f += int64_t(options.every)) plan.frames.push_back(f);
    } else {
        const auto first = std::find_if(plan.recordOfFrame.begin(), plan.recordOfFrame.end(), [](int32_t r) { return r >= 0; });
        if (frameCount > 0)
            plan.frames.push_back(first == plan.recordOfFrame.end() ? 0 : int64_t(first - plan.recordOfFrame.begin()));
    }
    checkFrameCount(options, plan.frames.size());
}

// The start of each picture's file names.
void nameFiles(const PreviewSettings& settings, PreviewPlan& plan) {
    if (settings.chartMode)
        for (size_t r : plan.chartRecords) plan.stems.push_back("chart-r" + std::to_string(r));
    else
        for (int64_t f : plan.frames) plan.stems.push_back("frame" + std::to_string(f));
}

PreviewPlan planPreview(const PreviewOptions& options, const PreviewSettings& settings, const MetadataInput& input) {
    PreviewPlan plan;
    collectRecords(input, settings, plan);
    plan.notes = input.notes;
    if (settings.chartMode)
        chooseChartRecords(options, settings, plan);
    else
        chooseFrames(options, settings, plan);
    nameFiles(settings, plan);
    return plan;
}

// The records the pictures show, with what the library makes of each on
// every panel; ids are the records' numbers in the plan.
struct ShownRecords {
    std::vector<RecordOnPanels> records;  // in the order first shown
    std::vector<int32_t> indexOf;         // per distinct record: its place in `records`, or -1
    const RecordOnPanels& of(size_t record) const { return records[size_t(indexOf[record])]; }
};

ShownRecords analyseShown(const PreviewOptions& options, const PreviewSettings& settings, const PreviewPlan& plan,
                          unsigned layerPeak) {
    ShownRecords shown;
    shown.indexOf.assign(plan.records.size(), -1);
    auto markShown = [&](size_t r) {
        if (shown.indexOf[r] < 0) {
            shown.indexOf[r] = int32_t(shown.records.size());
            shown.records.push_back(plan.records[r]);
        }
    };
    if (settings.chartMode)
        for (size_t r : plan.chartRecords) markShown(r);
    else
        for (int64_t f : plan.frames)
            if (plan.recordOfFrame[size_t(f)] >= 0) markShown(size_t(plan.recordOfFrame[size_t(f)]));
    HostSettings host;
    host.targetDataspace = settings.target;
    host.hdrDataspace = settings.hdrDataspace;
    host.layerPeak = layerPeak;
    host.panelMin = options.panel.panelMin;
    host.jobs = std::max(1u, std::min<unsigned>(settings.jobs, unsigned(shown.records.size())));
    if (!shown.records.empty()) {
        LogCollector log;  // the library's log messages are not ours to print here
        if (!analyseOnPanels(shown.records, options.panels, host))
            stop(kExitInputError, "IDPUHdr10CommandWriter::createInstance() returned null");
    }
    for (size_t r = 0; r < plan.records.size(); ++r)
        if (shown.indexOf[r] >= 0)
            for (ReportRecord& rr : shown.records[size_t(shown.indexOf[r])].perPanel) rr.id = int32_t(r);
    return shown;
}

// The PNG files of one picture on one panel.
constexpr unsigned kFilesPerPanel = 5;

struct Timings {
    Clock::duration decode{}, convert{}, tone{}, png{};
};

// What every picture is rendered and written with.
struct PictureWriter {
    const std::vector<unsigned>& panels;
    const ColourTables& tables;
    const FastIctcp& ictcp;
    const OutputEncoder& encoder;
    PngColourTag tag;
    const OutputFolder& folder;
    unsigned jobs;
    unsigned layerPeak;  // the static path's
    unsigned panelMin;
};

// What the chart's patches read on one panel, for the page.
std::vector<PatchReading> readPatches(const TestChart& chart, const ToneSetup& setup, unsigned panel) {
    std::vector<PatchReading> readings;
    for (const ChartPatch& patch : chart.patches) {
        PatchReading reading;
        reading.patch = patch;
        const PanelPixel px = tonePixel(setup, patch.nits);
        auto onPanel = [&](const std::array<double, 3>& v) { return std::min(1.0, std::max({v[0], v[1], v[2]})) * panel; };
        reading.sourceNits = std::max({patch.nits[0], patch.nits[1], patch.nits[2]});
        reading.idealNits = onPanel(px.ideal);
        reading.tableNits = onPanel(px.table);
        reading.bt2390Nits = onPanel(px.bt2390);
        reading.clipNits = onPanel(px.clip);
        reading.deltaEItpTable = panelDeltaEItp(px.table, px.ideal, panel);
        readings.push_back(reading);
    }
    return readings;
}

// Renders one picture on every panel and writes its PNG files (five at once;
// without a record, `record` null, the static path's two: BT.2390 and clip).
void renderItem(const PqPicture& picture, const std::string& stem, const RecordOnPanels* record,
                const PictureWriter& writer, const TestChart* chart, PreviewItem& item, Timings& timings) {
    item.name = stem;
    item.width = picture.width;
    item.height = picture.height;
    for (size_t p = 0; p < writer.panels.size(); ++p) {
        ReportRecord rr;
        if (record != nullptr) {
            rr = record->perPanel[p];
        } else {
            rr.id = -1;
            rr.sourcePeak = float(writer.layerPeak);
        }
        const ToneSetup setup = record != nullptr ? toneSetupFor(rr, writer.panels[p])
                                                  : staticToneSetup(writer.layerPeak, writer.panels[p], writer.panelMin);
        const Clock::time_point start = Clock::now();
        const Renderings renderings =
            renderPicture(picture, setup, writer.tables, writer.ictcp, writer.encoder, writer.jobs);
        const Clock::time_point toned = Clock::now();
        PreviewRow row;
        row.panelPeak = writer.panels[p];
        row.record = rr;
        row.staticPath = record == nullptr;
        const std::string base = stem + "-p" + std::to_string(writer.panels[p]);
        row.idealFile = base + "-ideal.png";
        row.tableFile = base + "-table.png";
        row.bt2390File = base + "-bt2390.png";
        row.clipFile = base + "-clip.png";
        row.deltaEFile = base + "-deltae-itp.png";
        row.largestDifference = renderings.largestDifference;
        row.tableItp = renderings.tableItp;
        row.bt2390Itp = renderings.bt2390Itp;
        row.shareAboveSourcePeak = renderings.shareAboveSourcePeak;
        // The map's colours are a scale, not light: it carries no colour space.
        const std::pair<const Rgb8Picture*, const std::string*> files[kFilesPerPanel] = {
            {&renderings.ideal, &row.idealFile},   {&renderings.table, &row.tableFile},
            {&renderings.bt2390, &row.bt2390File}, {&renderings.clip, &row.clipFile},
            {&renderings.deltaEMap, &row.deltaEFile}};
        if (row.staticPath) row.idealFile = row.tableFile = row.deltaEFile = "";  // no curve to show
        parallelFor(kFilesPerPanel, std::min<unsigned>(writer.jobs, kFilesPerPanel), [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                if (!files[i].second->empty())
                    writePng(writer.folder.file(*files[i].second), *files[i].first,
                             files[i].first == &renderings.deltaEMap ? PngColourTag::None : writer.tag);
        });
        timings.tone += toned - start;
        timings.png += Clock::now() - toned;
        if (chart != nullptr) row.patches = readPatches(*chart, setup, writer.panels[p]);
        item.rows.push_back(std::move(row));
    }
}

std::string curveSummary(const _OrvaneHdrDynamicInfo& r) {
    return r.tone_mapping_flag == 1 ? "knee (" + std::to_string(r.knee_point_x) + ", " + std::to_string(r.knee_point_y) +
                                          "), " + std::to_string(r.num_bezier_curve_anchors) + " anchors"
                                    : std::string("none (the library generates one)");
}

// A picture's heading facts: the record's targeted display and own curve.
void addRecordFacts(const RecordOnPanels& r, PreviewItem& item) {
    item.facts.push_back({"targeted display", std::to_string(r.record.targeted_system_display_maximum_luminance) + " nits"});
    item.facts.push_back({"record's own curve", curveSummary(r.record)});
}

// What the render step gives the page and the summary.
struct PreviewResult {
    PreviewPageData page;
    std::string sourceText;  // where the pictures come from
    std::vector<std::string> notes;
    Timings timings;
};

// The heading's end for a record whose source peak is 0 (a black frame's
// metadata may be all zero): it is shown through the static path.
constexpr const char* kNoSourcePeak = ", whose source peak is 0: the static path";

void renderChart(const PreviewSettings& settings, const MetadataInput& input, const PreviewPlan& plan,
                 const ShownRecords& shown, const PictureWriter& writer, Progress& progress, PreviewResult& result) {
    const TestChart chart = makeTestChart();
    result.sourceText = "built-in test chart with the records of " + settings.metadataPath + " (" +
                        formatName(input.format) + ")";
    for (size_t i = 0; i < plan.chartRecords.size(); ++i) {
        const RecordOnPanels& r = shown.of(plan.chartRecords[i]);
        PreviewItem item;
        item.heading = "Chart with record " + std::to_string(plan.chartRecords[i]) + (hasSourcePeak(r) ? "" : kNoSourcePeak);
        addRecordFacts(r, item);
        renderItem(chart.picture, plan.stems[i], hasSourcePeak(r) ? &r : nullptr, writer, &chart, item, result.timings);
        result.page.items.push_back(std::move(item));
        progress.update(i + 1);
    }
}

void renderFrames(const PreviewOptions& options, const MetadataInput& input, const PreviewPlan& plan,
                  const ShownRecords& shown, const PictureWriter& writer, Progress& progress, PreviewResult& result) {
    // Frame threads keep as many frames in flight as threads and return the
    // first only when they are full; for a few frames at the start, threads
    // on the rows of each frame come sooner.
    const std::vector<int64_t>& frames = plan.frames;
    const auto threading =
        frames.back() < int64_t(writer.jobs) ? VideoDecoder::Threading::Rows : VideoDecoder::Threading::Frames;
    VideoDecoder decoder(options.input, writer.jobs, threading, options.panel.maxPixels);
    result.sourceText = options.input + ": " + decoder.description();
    Timings& timings = result.timings;
    size_t nextChosen = 0;
    YcbcrPicture picture;
    PictureConverter converter(writer.jobs);
    PqPicture signal;
    DecodedFrameInfo info;
    bool untagged = false;
    TransferRule transfer(options.input, options.assumePq);
    while (nextChosen < frames.size()) {
        const Clock::time_point start = Clock::now();
        const bool wanted = decoder.nextIndex() == frames[nextChosen];
        if (!decoder.next(wanted ? &picture : nullptr, info))
            stop(kExitInputError, options.input + ": frame " + std::to_string(frames[nextChosen]) +
                                      " is past the end of the decoded video (" +
                                      std::to_string(decoder.nextIndex()) + " pictures decoded; the metadata counted " +
                                      std::to_string(input.frames.size()) + ")");
        transfer.check(info);
        if (!wanted) {
            timings.decode += Clock::now() - start;
            continue;
        }
        const Clock::time_point decoded = Clock::now();
        untagged = untagged || !info.tags.coloursNotBt2020Reason().empty();
        converter.convert(picture, signal);
        const Clock::time_point converted = Clock::now();
        timings.decode += decoded - start;
        timings.convert += converted - decoded;
        const int64_t f = frames[nextChosen];
        const int32_t r = plan.recordOfFrame[size_t(f)];
        PreviewItem item;
        const RecordOnPanels* record = r >= 0 && hasSourcePeak(shown.of(size_t(r))) ? &shown.of(size_t(r)) : nullptr;
        if (r >= 0) {
            item.heading = "Frame " + std::to_string(f) + " — record " + std::to_string(r) + (record ? "" : kNoSourcePeak);
            addRecordFacts(shown.of(size_t(r)), item);
        } else {
            item.heading = "Frame " + std::to_string(f) + " — no dynamic record: the static path";
            item.facts.push_back({"shown", "as the panel shows HDR10: BT.2390 from the layer's static peak, " +
                                               std::to_string(writer.layerPeak) + " nits"});
        }
        item.facts.push_back({"picture", std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                                             (picture.fullRange ? ", full range" : ", limited range")});
        renderItem(signal, plan.stems[nextChosen], record, writer, nullptr, item, timings);
        result.page.items.push_back(std::move(item));
        ++nextChosen;
        progress.update(nextChosen);
    }
    if (!transfer.note().empty()) result.notes.push_back(transfer.note() + ".");
    if (untagged)
        result.notes.push_back("The video is tagged with other colours than BT.2020 with the PQ transfer; it is shown "
                               "as if it were BT.2020 PQ.");
}

std::string panelsText(const std::vector<unsigned>& panels) {
    std::string text;
    for (unsigned p : panels) text += (text.empty() ? "" : ", ") + std::to_string(p) + " nits";
    return text;
}

// Renders every picture into the output folder, then the page and the CSV
// beside them, and moves the folder into place.
PreviewResult renderAndWrite(const PreviewOptions& options, const PreviewSettings& settings, const FilmLayer& layer,
                             const PreviewPlan& plan, const ShownRecords& shown) {
    const MetadataInput& input = layer.records;
    PreviewResult result;
    result.notes = plan.notes;
    const ColourTables tables;
    const FastIctcp ictcp;
    const OutputEncoder encoder(settings.p3 ? OutputGamut::DisplayP3 : OutputGamut::Srgb, tables);
    const PngColourTag tag = settings.p3 ? PngColourTag::DisplayP3 : PngColourTag::Srgb;
    const bool showProgress = options.progress > 0 || (options.progress < 0 && isatty(2) &&
                                                       plan.stems.size() * options.panels.size() >= 4);
    try {
        OutputFolder folder(options.out, "preview");
        const PictureWriter writer{options.panels, tables, ictcp, encoder, tag, folder, settings.jobs,
                                   layer.peak.nits,  options.panel.panelMin};
        Progress progress(showProgress, "pictures", plan.stems.size());
        if (settings.chartMode)
            renderChart(settings, input, plan, shown, writer, progress, result);
        else
            renderFrames(options, input, plan, shown, writer, progress, result);
        progress.finish();
        PreviewPageData& page = result.page;
        page.title = "tonemill preview: " + (settings.chartMode ? std::string("test chart") : options.input);
        page.facts = {{"source", result.sourceText},
                      {"panels", panelsText(options.panels)},
                      {"target", dataspaceLabel(settings.target) + (settings.p3 ? " (Display P3 pictures)" : " (sRGB pictures)")},
                      {"layer", dataspaceLabel(settings.hdrDataspace) + ", static peak " + describeLayerPeak(layer.peak)},
                      {"panel minimum", std::to_string(options.panel.panelMin) + " nits"}};
        page.notes = result.notes;
        writeFile(folder.file("index.html"), [&](FILE* html) { writePreviewPage(html, page); });
        writeFile(folder.file("preview.csv"), [&](FILE* csv) { writePreviewCsv(csv, page); });
        folder.commit();
    } catch (const PictureSizeError& e) {
        stop(kExitUsage, e.what());
    } catch (const InputError& e) {  // from the decoder
        stop(kExitInputError, e.what());
    } catch (const PictureConversionError& e) {
        stop(kExitInputError, options.input + ": " + e.what());
    } catch (const std::bad_alloc&) {
        throw;  // told as memory running out, not as a file
    } catch (const std::exception& e) {  // a file not written
        stop(kExitUsage, e.what());
    }
    return result;
}

void printPreviewSummary(FILE* out, const PreviewOptions& options, const PreviewSettings& settings,
                         const PreviewPlan& plan, const ShownRecords& shown, const StaticPeak& layerPeak,
                         const PreviewResult& result, Clock::duration elapsed) {
    const size_t pictures = plan.stems.size();
    const size_t records = shown.records.size();
    fprintf(out, "tonemill preview: %s\n", result.sourceText.c_str());
    for (const std::string& note : result.notes) fprintf(out, "  note: %s\n", note.c_str());
    fprintf(out, "  panels: %s; %zu picture%s, %zu distinct record%s; the layer's static peak %s\n",
            panelsText(options.panels).c_str(), pictures, pictures == 1 ? "" : "s", records, records == 1 ? "" : "s",
            describeLayerPeak(layerPeak).c_str());
    for (const PreviewItem& item : result.page.items)
        for (const PreviewRow& row : item.rows)
            if (row.staticPath)
                fprintf(out, "  %s, panel %u: BT.2390 from the layer's static peak\n", item.heading.c_str(), row.panelPeak);
            else
                fprintf(out,
                    "  %s, panel %u: largest deviation %.6f; ΔE ITP of the table: largest %.3f, 99th percentile "
                    "%.3f, %.2f%% above 1 JND; of BT.2390: largest %.3f\n",
                    item.heading.c_str(), row.panelPeak, row.record.deviation.largest, row.tableItp.largest,
                    row.tableItp.p99, 100.0 * row.tableItp.shareAbove1, row.bt2390Itp.largest);
    for (const PreviewItem& item : result.page.items) {
        double share = 0.0;
        for (const PreviewRow& row : item.rows)
            if (row.patches.empty() && !row.staticPath) share = std::max(share, row.shareAboveSourcePeak);  // not the chart
        if (share > kAboveSourcePeakWarning)
            fprintf(out, "  warning: %s: %.1f%% of its pixels are above the curve's source peak (see tonemill analyze)\n",
                    item.heading.c_str(), 100.0 * share);
    }
    size_t files = 0;
    for (const PreviewItem& item : result.page.items)
        for (const PreviewRow& row : item.rows)
            for (const std::string* f : {&row.idealFile, &row.tableFile, &row.bt2390File, &row.clipFile, &row.deltaEFile})
                files += f->empty() ? 0 : 1;
    fprintf(out, "  wrote %s/index.html, preview.csv and %zu PNG files\n", options.out.c_str(), files);
    const Timings& t = result.timings;
    fprintf(out, "  time: %.3f s (decode %.3f, convert %.3f, tone %.3f, PNG %.3f), %u job%s\n", seconds(elapsed),
            seconds(t.decode), seconds(t.convert), seconds(t.tone), seconds(t.png), settings.jobs,
            settings.jobs == 1 ? "" : "s");
    fflush(out);
}

int runPreview(const PreviewOptions& options) {
    const Clock::time_point started = Clock::now();
    try {
        const PreviewSettings settings = checkOptions(options);
        const FilmLayer layer = readPreviewMetadata(options, settings);
        const PreviewPlan plan = planPreview(options, settings, layer.records);
        const ShownRecords shown = analyseShown(options, settings, plan, layer.peak.nits);
        const PreviewResult result = renderAndWrite(options, settings, layer, plan, shown);
        printPreviewSummary(StandardOutput::toolOut(), options, settings, plan, shown, layer.peak, result,
                            Clock::now() - started);
    } catch (const PreviewStop& s) {
        fprintf(stderr, "tonemill: %s\n", s.message.c_str());
        return s.status;
    }
    return kExitOk;
}

}  // namespace

Command registerPreview(CLI::App& app) {
    auto options = std::make_shared<PreviewOptions>();
    auto progress = std::make_shared<ProgressFlags>();
    PreviewOptions& o = *options;
    CLI::App* preview = app.add_subcommand(
        "preview",
        "Pictures through the tone mapping: curve, 33-point table, BT.2390 and clip, per panel, in index.html");
    preview->add_option("INPUT", o.input, "A video FFmpeg decodes (HEVC or AV1, any container) with HDR10+")
        ->check(readableFile());
    preview->add_flag("--chart", o.chart, "Show the built-in HDR test chart instead of video frames");
    preview->add_option("--metadata", o.metadata,
                        "The HDR10+ records to show (with --chart; with a video, its frames' instead of its own, as "
                        "analyze's measured.json)")
        ->check(readableFile());
    addFormatOption(preview, "--format", o.format, "Format of the metadata (default: from the content or the extension)");
    preview->add_option("--record", o.record, "With --chart: only distinct record K (numbered from 0)")
        ->check(wholeNumber(0, INT32_MAX));
    preview->add_option("--max-records", o.maxRecords, "With --chart: at most this many records")->capture_default_str();
    preview->add_option("--panel", o.panels, "Panel peaks in nits, one row each: NITS[,NITS...]")
        ->delimiter(',')
        ->check(panelPeak())
        ->required();
    preview->add_option("--frames", o.frames, "Frames to show: N, A-B, comma-separated (default: the first with metadata)");
    preview->add_option("--every", o.every, "Every N-th frame from frame 0")->check(wholeNumber(1, UINT32_MAX));
    preview->add_option("--max-frames", o.maxFrames, "At most this many frames")->capture_default_str();
    addPanelOptions(preview, o.panel, "Target dataspace (P3 targets give Display P3 pictures)");
    addAssumePqFlag(preview, o.assumePq);
    preview->add_option("--out,-o", o.out, "Output folder")->capture_default_str();
    preview->add_option("--jobs,-j", o.jobs, "Threads (default: every core)")->check(wholeNumber(1, 256));
    addProgressFlags(preview, *progress, "Never show it");
    return {preview, [options, progress] {
                options->progress = progress->choice();
                return runPreview(*options);
            }};
}

}  // namespace tonemill::tool
