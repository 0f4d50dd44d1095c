// `tonemill preview`: pictures through the display stage's tone mapping. A
// video's frames (each with its own HDR10+ record) or the built-in test chart
// (with records of any metadata input) are shown on each panel three ways —
// by the adapted curve, by the block's 33-point table, and clipped without
// tone mapping — with a map of where curve and table differ.

#include <fcntl.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "tools/commands/Commands.h"
#include "tools/host/Dataspace.h"
#include "tools/host/LibraryIo.h"
#include "tools/host/Simulator.h"
#include "tools/input/InputError.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/OutputFolder.h"
#include "tools/host/ParallelFor.h"
#include "tools/output/PngWriter.h"
#include "tools/output/PreviewPage.h"
#include "tools/output/Progress.h"
#include "tools/output/TestChart.h"
#include "tools/output/ToneRendering.h"

namespace tonemill::tool {

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Frame numbers from "N", "A-B" and commas between them.
bool parseFrameList(const std::string& text, std::set<int64_t>& frames) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::regex range(R"(\s*(\d{1,12})\s*(?:-\s*(\d{1,12})\s*)?)");
        std::smatch m;
        if (!std::regex_match(part, m, range)) return false;
        const int64_t first = std::stoll(m[1]);
        const int64_t last = m[2].matched ? std::stoll(m[2]) : first;
        if (last < first || last - first > 100000) return false;
        for (int64_t f = first; f <= last; ++f) frames.insert(f);
        at = comma + 1;
    }
    return !frames.empty();
}

// The smallest of 1, 2 and 5 times a power of ten at or above `value`: the
// difference map's white, so that the largest deviation fills most of it.
double niceScale(double value) {
    if (!(value > 0.0)) return 0.001;
    const double decade = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0})
        if (value <= step * decade * (1.0 + 1e-12)) return step * decade;
    return 10.0 * decade;
}

// A distinct record with what the library makes of it on each panel.
struct RecordOnPanels {
    _OrvaneHdrDynamicInfo record{};
    std::vector<ReportRecord> perPanel;  // same order as the panels
};

// Runs the host frame and the analysis of every record for every panel.
bool analyse(std::vector<RecordOnPanels>& records, const std::vector<unsigned>& panels, const HostSettings& base) {
    std::vector<const _OrvaneHdrDynamicInfo*> pointers;
    for (const RecordOnPanels& r : records) pointers.push_back(&r.record);
    for (unsigned panel : panels) {
        HostSettings settings = base;
        settings.panelPeak = panel;
        std::vector<HostFrameResult> host;
        std::atomic<size_t> done{0};
        if (!runHostFrames(pointers, settings, host, done, {})) return false;
        std::vector<const HostFrameResult*> hostPointers;
        for (const HostFrameResult& h : host) hostPointers.push_back(&h);
        std::vector<RecordAnalysis> analyses;
        analyseRecords(pointers, hostPointers, settings, analyses, done, {});
        for (size_t i = 0; i < records.size(); ++i) {
            ReportRecord rr;
            rr.id = static_cast<int32_t>(i);
            rr.record = records[i].record;
            rr.adapted = analyses[i].adapted;
            rr.sourcePeak = analyses[i].sourcePeak;
            rr.blockReturned = analyses[i].tableFromBlock;
            rr.table = decodeToneTable(analyses[i].tableX, analyses[i].tableY);
            rr.deviation = tableDeviation(toneCurveOf(rr.adapted), rr.table);
            records[i].perPanel.push_back(std::move(rr));
        }
    }
    return true;
}

ToneSetup setupFor(const ReportRecord& r, unsigned panel) {
    ToneSetup s;
    s.curve = toneCurveOf(r.adapted);
    s.table = r.table;
    s.sourcePeak = r.sourcePeak;
    s.panelPeak = panel;
    s.differenceScale = niceScale(r.deviation.largest);
    return s;
}

struct Timings {
    Clock::duration decode{}, convert{}, tone{}, png{};
};

// Renders one picture on every panel and writes its PNG files (four at once).
void renderItem(const PqPicture& picture, const std::string& stem, const RecordOnPanels& record,
                const std::vector<unsigned>& panels, const ColourTables& tables, const OutputEncoder& encoder,
                PngColourTag tag,
                const OutputFolder& folder, unsigned jobs, const TestChart* chart, PreviewItem& item,
                Timings& timings) {
    item.name = stem;
    item.width = picture.width;
    item.height = picture.height;
    for (size_t p = 0; p < panels.size(); ++p) {
        const ReportRecord& rr = record.perPanel[p];
        const ToneSetup setup = setupFor(rr, panels[p]);
        const Clock::time_point start = Clock::now();
        const Renderings renderings = renderPicture(picture, setup, tables, encoder, jobs);
        const Clock::time_point toned = Clock::now();
        PreviewRow row;
        row.panelPeak = panels[p];
        row.record = rr;
        const std::string base = stem + "-p" + std::to_string(panels[p]);
        row.idealFile = base + "-ideal.png";
        row.tableFile = base + "-table.png";
        row.clipFile = base + "-clip.png";
        row.differenceFile = base + "-difference.png";
        row.largestDifference = renderings.largestDifference;
        row.differenceScale = setup.differenceScale;
        const std::pair<const Rgb8Picture*, const std::string*> files[4] = {
            {&renderings.ideal, &row.idealFile},
            {&renderings.table, &row.tableFile},
            {&renderings.clip, &row.clipFile},
            {&renderings.difference, &row.differenceFile}};
        parallelFor(4, std::min(jobs, 4u), [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i)
                writePng(folder.file(*files[i].second), *files[i].first, i == 3 ? PngColourTag::None : tag);
        });
        timings.tone += toned - start;
        timings.png += Clock::now() - toned;
        if (chart != nullptr) {
            for (const ChartPatch& patch : chart->patches) {
                PatchReading reading;
                reading.patch = patch;
                const PanelPixel px = tonePixel(setup, patch.nits);
                auto onPanel = [&](const std::array<double, 3>& v) {
                    return std::min(1.0, std::max({v[0], v[1], v[2]})) * panels[p];
                };
                reading.sourceNits = std::max({patch.nits[0], patch.nits[1], patch.nits[2]});
                reading.idealNits = onPanel(px.ideal);
                reading.tableNits = onPanel(px.table);
                reading.clipNits = onPanel(px.clip);
                row.patches.push_back(reading);
            }
        }
        item.rows.push_back(std::move(row));
    }
}

// Names of files an earlier preview run wrote into `out`, so that the folder
// may be replaced.
std::vector<std::string> earlierPreviewFiles(const std::string& out) {
    std::vector<std::string> names;
    std::error_code ec;
    const std::regex ours(R"((chart-r\d+|frame\d+)-p\d+-(ideal|table|clip|difference)\.png)");
    for (const auto& entry : std::filesystem::directory_iterator(out, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::regex_match(name, ours)) names.push_back(name);
    }
    return names;
}

std::string curveSummary(const _OrvaneHdrDynamicInfo& r) {
    return r.tone_mapping_flag == 1 ? "knee (" + std::to_string(r.knee_point_x) + ", " + std::to_string(r.knee_point_y) +
                                          "), " + std::to_string(r.num_bezier_curve_anchors) + " anchors"
                                    : std::string("none (the library generates one)");
}

}  // namespace

int runPreview(const PreviewOptions& options) {
    FILE* const out = StandardOutput::toolOut();
    const Clock::time_point started = Clock::now();
    const bool chartMode = options.chart;
    auto usage = [](const std::string& text) {
        fprintf(stderr, "tonemill: %s\n", text.c_str());
        return kExitUsage;
    };
    if (chartMode && options.metadata.empty()) return usage("--chart needs --metadata FILE (the records to show)");
    if (chartMode && !options.input.empty())
        return usage("--chart shows the built-in chart; give the metadata with --metadata, not as INPUT");
    if (!chartMode && options.input.empty()) return usage("give a video INPUT, or --chart with --metadata FILE");
    if (!chartMode && !options.metadata.empty())
        return usage("--metadata goes with --chart; a video's frames use their own HDR10+ records");
    if (options.panels.empty()) return usage("--panel: give at least one panel peak in nits");
    for (unsigned p : options.panels)
        if (p == 0 || p > 10000) return usage("--panel: " + std::to_string(p) + " is not a panel peak (1 to 10000 nits)");
    if (!options.frames.empty() && options.every > 0) return usage("--frames and --every exclude each other");
    if (chartMode && (!options.frames.empty() || options.every > 0))
        return usage("--frames and --every choose video frames; with --chart use --record");
    const auto target = parseDataspace(options.target);
    if (!target) return usage("--target: '" + options.target + "' is not a dataspace name or number");
    const auto hdrDataspace = parseDataspace(options.hdrDataspace);
    if (!hdrDataspace) return usage("--layer-dataspace: '" + options.hdrDataspace + "' is not a dataspace name or number");
    std::set<int64_t> chosenFrames;
    if (!options.frames.empty() && !parseFrameList(options.frames, chosenFrames))
        return usage("--frames: '" + options.frames + "' is not a list of frame numbers and ranges (0,12,40-47)");
    const unsigned jobs = options.jobs > 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const bool p3 = (*target & HAL_DATASPACE_STANDARD_MASK) == HAL_DATASPACE_STANDARD_DCI_P3;
    const OutputGamut gamut = p3 ? OutputGamut::DisplayP3 : OutputGamut::Srgb;

    // The metadata: the video's own, or the --metadata file's.
    const std::string metadataPath = chartMode ? options.metadata : options.input;
    MetadataInput input;
    try {
        input = readMetadata(metadataPath, options.format);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    if (input.wasCut()) {
        fprintf(stderr, "tonemill: %s\n", input.cutReason.c_str());
        return kExitInputError;
    }

    // Distinct records, numbered by first appearance, and the frames to show.
    std::vector<RecordOnPanels> records;
    std::vector<int32_t> recordOfFrame(input.frames.size(), -1);
    {
        std::map<std::string, int32_t> known;
        for (size_t f = 0; f < input.frames.size(); ++f) {
            if (input.frames[f] < 0) continue;
            const _OrvaneHdrDynamicInfo record = toRecord(input.payloads[size_t(input.frames[f])]);
            const std::string key(reinterpret_cast<const char*>(&record), sizeof record);
            const auto [it, inserted] = known.emplace(key, int32_t(records.size()));
            if (inserted) {
                if (record.num_bezier_curve_anchors > 14) {
                    fprintf(stderr, "tonemill: %s\n",
                            describeInputProblem(input.path, int64_t(f), "num_bezier_curve_anchors",
                                                 "15 anchors; the host record takes at most 14")
                                .c_str());
                    return kExitInputError;
                }
                records.push_back({record, {}});
            }
            recordOfFrame[f] = it->second;
        }
    }
    if (records.empty()) {
        fprintf(stderr, "tonemill: %s: no HDR10+ metadata in it%s\n", metadataPath.c_str(),
                chartMode ? "" : "; to see the chart with records from elsewhere use --chart --metadata FILE");
        return kExitInputError;
    }

    std::vector<std::string> notes = input.notes;
    std::vector<size_t> chartRecords;  // chart mode: the records to show
    std::vector<int64_t> frames;       // video mode: the frames to show, ascending
    if (chartMode) {
        if (options.record >= 0) {
            if (size_t(options.record) >= records.size())
                return usage("--record " + std::to_string(options.record) + ": " + metadataPath + " has " +
                             std::to_string(records.size()) + " distinct record" + (records.size() == 1 ? "" : "s") +
                             " (0 to " + std::to_string(records.size() - 1) + ")");
            chartRecords.push_back(size_t(options.record));
        } else {
            for (size_t r = 0; r < records.size() && r < options.maxRecords; ++r) chartRecords.push_back(r);
            if (records.size() > chartRecords.size())
                notes.push_back("Showing the first " + std::to_string(chartRecords.size()) + " of " +
                                std::to_string(records.size()) + " distinct records (see --max-records, --record).");
        }
    } else {
        const int64_t frameCount = int64_t(input.frames.size());
        if (options.every > 0) {
            for (int64_t f = 0; f < frameCount; f += int64_t(options.every)) chosenFrames.insert(f);
        } else if (chosenFrames.empty()) {
            for (int64_t f = 0; f < frameCount; ++f)
                if (recordOfFrame[size_t(f)] >= 0) {
                    chosenFrames.insert(f);
                    break;
                }
        }
        for (int64_t f : chosenFrames) {
            if (f >= frameCount) {
                fprintf(stderr, "tonemill: %s: frame %lld is past the end (the video has %lld frames, 0 to %lld)\n",
                        metadataPath.c_str(), static_cast<long long>(f), static_cast<long long>(frameCount),
                        static_cast<long long>(frameCount - 1));
                return kExitInputError;
            }
            if (recordOfFrame[size_t(f)] < 0) {
                if (options.every > 0) continue;  // pictures before the first record
                fprintf(stderr, "tonemill: %s: frame %lld has no HDR10+ metadata (it comes before the first record)\n",
                        metadataPath.c_str(), static_cast<long long>(f));
                return kExitInputError;
            }
            frames.push_back(f);
        }
        if (frames.size() > options.maxFrames)
            return usage("--frames/--every: " + std::to_string(frames.size()) + " frames chosen; at most " +
                         std::to_string(options.maxFrames) + " (see --max-frames)");
    }

    // The output files are known now.
    std::vector<unsigned> panels = options.panels;
    std::vector<std::string> fileNames = {"index.html", "preview.csv"};
    auto stemOf = [&](bool chart, int64_t n) { return (chart ? "chart-r" : "frame") + std::to_string(n); };
    std::vector<std::string> stems;
    if (chartMode)
        for (size_t r : chartRecords) stems.push_back(stemOf(true, int64_t(r)));
    else
        for (int64_t f : frames) stems.push_back(stemOf(false, f));
    for (const std::string& stem : stems)
        for (unsigned p : panels)
            for (const char* kind : {"ideal", "table", "clip", "difference"})
                fileNames.push_back(stem + "-p" + std::to_string(p) + "-" + kind + ".png");
    for (std::string& earlier : earlierPreviewFiles(options.out)) fileNames.push_back(std::move(earlier));
    try {
        OutputFolder::checkReplaceable(options.out, fileNames);
    } catch (const std::exception& e) {
        return usage(e.what());
    }

    // What the library makes of the records shown, on every panel.
    std::vector<RecordOnPanels> shown;
    std::vector<int32_t> shownIndex(records.size(), -1);
    auto markShown = [&](size_t r) {
        if (shownIndex[r] < 0) {
            shownIndex[r] = int32_t(shown.size());
            shown.push_back(records[r]);
        }
    };
    if (chartMode)
        for (size_t r : chartRecords) markShown(r);
    else
        for (int64_t f : frames) markShown(size_t(recordOfFrame[size_t(f)]));
    HostSettings settings;
    settings.targetDataspace = *target;
    settings.hdrDataspace = *hdrDataspace;
    settings.layerPeak = options.layerPeak;
    settings.jobs = std::min<unsigned>(jobs, unsigned(shown.size()));
    {
        LogCollector log;  // the library's log messages are not ours to print here
        if (!analyse(shown, panels, settings)) {
            fprintf(stderr, "tonemill: IDPUHdr10CommandWriter::createInstance() returned null\n");
            return kExitInputError;
        }
    }
    for (size_t r = 0; r < records.size(); ++r)
        if (shownIndex[r] >= 0)
            for (ReportRecord& rr : shown[size_t(shownIndex[r])].perPanel) rr.id = int32_t(r);
    for (const RecordOnPanels& r : shown)
        if (!(r.perPanel.front().sourcePeak > 0.0f)) {
            fprintf(stderr, "tonemill: %s: record %d has a source peak of %g nits; nothing to normalise to\n",
                    metadataPath.c_str(), r.perPanel.front().id, double(r.perPanel.front().sourcePeak));
            return kExitInputError;
        }

    PreviewPageData page;
    const ColourTables tables;
    const OutputEncoder encoder(gamut, tables);
    const PngColourTag tag = p3 ? PngColourTag::DisplayP3 : PngColourTag::Srgb;
    std::string panelText;
    for (unsigned p : panels) panelText += (panelText.empty() ? "" : ", ") + std::to_string(p) + " nits";
    Timings timings;
    const bool showProgress = options.progress > 0 || (options.progress < 0 && isatty(2) && stems.size() * panels.size() >= 4);
    std::string sourceText;
    try {
        OutputFolder folder(options.out, fileNames);
        Progress progress(showProgress, "pictures", stems.size());
        auto recordFacts = [&](const RecordOnPanels& r, PreviewItem& item) {
            item.facts.push_back({"targeted display", std::to_string(r.record.targeted_system_display_maximum_luminance) + " nits"});
            item.facts.push_back({"record's own curve", curveSummary(r.record)});
        };
        if (chartMode) {
            const TestChart chart = makeTestChart();
            sourceText = "built-in test chart with the records of " + metadataPath + " (" + formatName(input.format) + ")";
            for (size_t i = 0; i < chartRecords.size(); ++i) {
                const RecordOnPanels& r = shown[size_t(shownIndex[chartRecords[i]])];
                PreviewItem item;
                item.heading = "Chart with record " + std::to_string(chartRecords[i]);
                recordFacts(r, item);
                renderItem(chart.picture, stems[i], r, panels, tables, encoder, tag, folder, jobs, &chart, item, timings);
                page.items.push_back(std::move(item));
                progress.update(i + 1);
            }
        } else {
            // Frame threads keep as many frames in flight as threads and return
            // the first only when they are full; for a few frames at the start,
            // threads on the rows of each frame come sooner.
            const auto threading = frames.back() < int64_t(jobs) ? VideoDecoder::Threading::Rows
                                                                 : VideoDecoder::Threading::Frames;
            VideoDecoder decoder(options.input, jobs, threading);
            sourceText = options.input + ": " + decoder.description();
            size_t nextChosen = 0;
            YcbcrPicture picture;
            DecodedFrameInfo info;
            bool untagged = false;
            while (nextChosen < frames.size()) {
                const Clock::time_point start = Clock::now();
                const bool wanted = decoder.nextIndex() == frames[nextChosen];
                if (!decoder.next(wanted ? &picture : nullptr, info)) {
                    fprintf(stderr,
                            "tonemill: %s: frame %lld is past the end of the decoded video (%lld pictures decoded; "
                            "the metadata counted %zu)\n",
                            options.input.c_str(), static_cast<long long>(frames[nextChosen]),
                            static_cast<long long>(decoder.nextIndex()), input.frames.size());
                    return kExitInputError;
                }
                if (!wanted) {
                    timings.decode += Clock::now() - start;
                    continue;
                }
                const Clock::time_point decoded = Clock::now();
                untagged = untagged || !info.bt2020Pq;
                const PqPicture signal = ycbcrToPq(picture, jobs);
                const Clock::time_point converted = Clock::now();
                timings.decode += decoded - start;
                timings.convert += converted - decoded;
                const int64_t f = frames[nextChosen];
                const int32_t r = recordOfFrame[size_t(f)];
                PreviewItem item;
                item.heading = "Frame " + std::to_string(f) + " — record " + std::to_string(r);
                recordFacts(shown[size_t(shownIndex[size_t(r)])], item);
                item.facts.push_back({"picture", std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                                                     (picture.fullRange ? ", full range" : ", limited range")});
                renderItem(signal, stems[nextChosen], shown[size_t(shownIndex[size_t(r)])], panels, tables, encoder, tag, folder,
                           jobs, nullptr, item, timings);
                page.items.push_back(std::move(item));
                ++nextChosen;
                progress.update(nextChosen);
            }
            if (untagged)
                notes.push_back("The video is tagged with other colours than BT.2020 with the PQ transfer; it is shown "
                                "as if it were BT.2020 PQ.");
        }
        progress.finish();
        page.title = "tonemill preview: " + (chartMode ? std::string("test chart") : options.input);
        page.facts = {{"source", sourceText},
                      {"panels", panelText},
                      {"target", dataspaceLabel(*target) + (p3 ? " (Display P3 pictures)" : " (sRGB pictures)")},
                      {"HDR10+ layer", dataspaceLabel(*hdrDataspace) + ", " + std::to_string(options.layerPeak) + " nits"}};
        page.notes = notes;
        const auto htmlPath = folder.file("index.html");
        FILE* html = fopen(htmlPath.c_str(), "wb");
        if (html == nullptr) throw std::runtime_error(htmlPath.string() + ": cannot write: " + strerror(errno));
        writePreviewPage(html, page);
        const bool failed = ferror(html) != 0;
        if (fclose(html) != 0 || failed) throw std::runtime_error(htmlPath.string() + ": cannot write");
        const auto csvPath = folder.file("preview.csv");
        FILE* csv = fopen(csvPath.c_str(), "wb");
        if (csv == nullptr) throw std::runtime_error(csvPath.string() + ": cannot write: " + strerror(errno));
        writePreviewCsv(csv, page);
        const bool csvFailed = ferror(csv) != 0;
        if (fclose(csv) != 0 || csvFailed) throw std::runtime_error(csvPath.string() + ": cannot write");
        folder.commit();
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }

    fprintf(out, "tonemill preview: %s\n", sourceText.c_str());
    for (const std::string& note : notes) fprintf(out, "  note: %s\n", note.c_str());
    fprintf(out, "  panels: %s; %zu picture%s, %zu distinct record%s\n", panelText.c_str(), stems.size(),
            stems.size() == 1 ? "" : "s", shown.size(), shown.size() == 1 ? "" : "s");
    for (const PreviewItem& item : page.items)
        for (const PreviewRow& row : item.rows)
            fprintf(out, "  %s, panel %u: largest deviation %.6f, largest pixel difference %.6f\n",
                    item.heading.c_str(), row.panelPeak, row.record.deviation.largest, row.largestDifference);
    fprintf(out, "  wrote %s/index.html, preview.csv and %zu PNG files\n", options.out.c_str(), stems.size() * panels.size() * 4);
    fprintf(out, "  time: %.3f s (decode %.3f, convert %.3f, tone %.3f, PNG %.3f), %u job%s\n",
            seconds(Clock::now() - started), seconds(timings.decode), seconds(timings.convert), seconds(timings.tone),
            seconds(timings.png), jobs, jobs == 1 ? "" : "s");
    fflush(out);
    return kExitOk;
}

}  // namespace tonemill::tool
