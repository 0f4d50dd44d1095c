// `tonemill simulate`: plays a host that shows an HDR10+ stream on a panel,
// frame by frame, through the shared library's public interface, and writes
// the blocks, the per-frame tables and a report.
//
// The steps, each a function with a plain struct between them: plan (which
// frames and records: planSimulation below, tools/common/SimulationPlan), run
// (the library's host frames and per-record analysis: tools/host/Simulator,
// tools/common/SimulationRun), analyse (scenes, tables and deviations:
// tools/output/SimulationAnalysis), write (the output folder:
// tools/output/SimulationOutput) and summarise (tools/output/SimulationSummary).
// This file registers the options, reads the input and tells what went wrong.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tonemill/Hdr10Lut.h"
#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/commands/PanelRecords.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/common/OutputTargets.h"
#include "tools/common/SimulationPlan.h"
#include "tools/host/Dataspace.h"
#include "tools/host/LibraryIo.h"
#include "tools/host/Simulator.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/PresetTransfers.h"
#include "tools/output/OutputFolder.h"
#include "tools/output/SimulationAnalysis.h"
#include "tools/output/SimulationOutput.h"
#include "tools/output/SimulationSummary.h"

namespace tonemill::tool {

namespace {

struct SimulateOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    unsigned int panelPeak = 500;
    unsigned int panelMin = 0;
    std::string target = "srgb";
    std::string hdrDataspace = "bt2020-pq";
    unsigned int layerPeak = 0;  // 0: a film's static metadata (staticPeakOf), else 1000
    std::vector<std::string> staticLayers;  // "DATASPACE[:NITS]"
    std::string preset;
    std::string out = "tonemill-out";
    unsigned int jobs = 1;
    bool noCache = false;
    std::string traces;  // empty: discard, "-": standard output
    size_t reportRecords = 100;
    int progress = -1;  // -1: when stderr is a terminal and the input is long
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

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

// The host settings from the options; false, after a message, for a value
// that does not parse.
bool hostSettingsOf(const SimulateOptions& options, HostSettings& settings) {
    settings.panelPeak = options.panelPeak;
    settings.panelMin = options.panelMin;
    settings.layerPeak = options.layerPeak;
    settings.jobs = std::max(1u, options.jobs);
    const auto target = parseDataspace(options.target);
    if (!target) {
        fprintf(stderr, "tonemill: --target: '%s' is not a dataspace name or number\n", options.target.c_str());
        return false;
    }
    settings.targetDataspace = *target;
    const auto hdrDataspace = parseDataspace(options.hdrDataspace);
    if (!hdrDataspace) {
        fprintf(stderr, "tonemill: --layer-dataspace: '%s' is not a dataspace name or number\n",
                options.hdrDataspace.c_str());
        return false;
    }
    settings.hdrDataspace = *hdrDataspace;
    if (options.staticLayers.size() > 15) {
        fprintf(stderr, "tonemill: --layer: at most 15 static layers (indices 1 to 15)\n");
        return false;
    }
    for (const std::string& spec : options.staticLayers) {
        StaticLayer layer{};
        if (!parseStaticLayer(spec, layer)) {
            fprintf(stderr, "tonemill: --layer: '%s' is not DATASPACE or DATASPACE:NITS\n", spec.c_str());
            return false;
        }
        settings.staticLayers.push_back(layer);
    }
    return true;
}

SimulationSetup setupOf(const SimulateOptions& options, const HostSettings& settings, const MetadataInput& input,
                        const StaticPeak& peak) {
    SimulationSetup setup;
    setup.input = options.input;
    setup.format = formatName(input.format);
    setup.inputNotes = input.notes;
    setup.panel = std::to_string(settings.panelPeak) + " nits peak, " + std::to_string(settings.panelMin) +
                  " nits minimum";
    setup.target = dataspaceLabel(settings.targetDataspace);
    setup.layers = "0: " + std::string(input.payloads.empty() ? "without HDR10+ " : "HDR10+ ") +
                   dataspaceLabel(settings.hdrDataspace) + ", " + describeLayerPeak(peak);
    for (size_t s = 0; s < settings.staticLayers.size(); ++s)
        setup.layers += "; " + std::to_string(s + 1) + ": " + dataspaceLabel(settings.staticLayers[s].dataspace) +
                        ", " + std::to_string(settings.staticLayers[s].peak) + " nits";
    setup.preset = options.preset;
    setup.out = options.out;
    setup.jobs = settings.jobs;
    setup.reportRecords = options.reportRecords;
    return setup;
}

// The plan step: the input's payloads as host records (identical records are
// kept once, numbered by first appearance) and the frames to simulate. Throws
// InputError, naming the first frame that shows it, for a record the host
// cannot hand over (15 anchors).
SimulationPlan planSimulation(const MetadataInput& input, bool hostFramePerFrame) {
    SimulationPlan plan;
    plan.hostFramePerFrame = hostFramePerFrame;

    // Payloads stored once (a JSON file's equal entries share one) are made
    // into records once.
    const PayloadList& payloads = input.payloads;
    const std::vector<Hdr10PlusMetadata>& stored = payloads.distinct();
    std::vector<int64_t> firstFrameOfSlot(stored.size(), -1);
    for (size_t f = 0; f < input.frames.size(); ++f) {
        const int32_t p = input.frames[f];
        if (p < 0) continue;
        const size_t slot = payloads.slotOf(size_t(p));
        if (firstFrameOfSlot[slot] < 0) firstFrameOfSlot[slot] = int64_t(f);
    }

    // Payloads to host records; identical records are evaluated once.
    std::vector<int32_t> recordOfSlot(stored.size(), -1);
    std::vector<_OrvaneHdrDynamicInfo>& records = plan.records;
    std::unordered_map<std::string_view, int32_t> known;
    records.reserve(stored.size());
    known.reserve(stored.size());
    for (size_t slot = 0; slot < stored.size(); ++slot) {
        if (firstFrameOfSlot[slot] < 0) continue;  // not shown by any frame
        const _OrvaneHdrDynamicInfo record = toRecord(stored[slot]);
        if (record.num_bezier_curve_anchors > 14)
            throw InputError(describeInputProblem(input.path, firstFrameOfSlot[slot], "num_bezier_curve_anchors",
                                                  "15 anchors; the host record takes at most 14, so this "
                                                  "metadata cannot be handed to the library"));
        records.push_back(record);
        // Keys point into `records`, whose storage was reserved up front and never moves.
        const std::string_view key(reinterpret_cast<const char*>(&records.back()), sizeof(_OrvaneHdrDynamicInfo));
        const auto [it, inserted] = known.emplace(key, static_cast<int32_t>(records.size() - 1));
        if (!inserted) records.pop_back();
        recordOfSlot[slot] = it->second;
    }

    plan.frameNumbers.reserve(input.frames.size());
    plan.frameRecord.reserve(input.frames.size());
    for (size_t f = 0; f < input.frames.size(); ++f) {
        if (input.frames[f] < 0) {
            ++plan.framesWithoutMetadata;
            continue;
        }
        plan.frameNumbers.push_back(int64_t(f));
        plan.frameRecord.push_back(recordOfSlot[payloads.slotOf(size_t(input.frames[f]))]);
    }
    return plan;
}

// Where the library's traces go while the host frames run: a file, the real
// standard output, or nowhere. With the traces on standard output, the
// summary goes to standard error so that the two never mix.
struct TraceOutput {
    FileHandle file;  // the --traces file, or /dev/null
    int descriptor = -1;
    bool onStandardOutput = false;
};

// False, after a message, when the --traces file cannot be created.
bool openTraceOutput(const std::string& path, TraceOutput& traces) {
    traces.onStandardOutput = isStandardOutput(path);
    if (traces.onStandardOutput) {
        traces.descriptor = StandardOutput::realStdoutFd();
        return true;
    }
    traces.file = path.empty() ? FileHandle::open("/dev/null", "we") : FileHandle::create(path, 0644);
    if (!traces.file && !path.empty()) {
        fprintf(stderr, "tonemill: --traces: %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    traces.descriptor = traces.file.descriptor();
    return true;
}

// Loads the preset into the library's global store, its output going to
// `libraryOutput`; its log messages go to standard error. False when the
// library could not open it.
bool loadPreset(const std::string& path, int libraryOutput) {
    LogCollector log;
    bool loaded = false;
    StandardOutput::withLibraryOutput(libraryOutput, [&] { loaded = gHdr10Lut.load(readablePath(path).c_str()); });
    for (const LogMessage& m : log.messages())
        fprintf(stderr, "tonemill: --preset %s: %s %s: %s\n", path.c_str(), LogCollector::priorityLetter(m.priority),
                m.tag.c_str(), m.text.c_str());
    if (!loaded) fprintf(stderr, "tonemill: --preset %s: the library could not open it\n", path.c_str());
    return loaded;
}

// A preset without tables for the target's or a layer's transfer is the
// usual reason for no block: says which transfers it has.
void printPresetTransfers(FILE* out, const std::string& preset) {
    if (!preset.empty())
        fprintf(out, "  preset %s: %s\n", preset.c_str(), describePresetTransfers(readPresetTransfers(preset)).c_str());
}

// A film without HDR10+ (HDR10): every frame is shown through the panel's
// static path, the same host frame (layer 0 with its static metadata alone,
// nothing that changes from frame to frame). Writes its block once per
// frame to blocks.bin; says in one line what the static path needs when
// getParams() gives no block.
int runStaticPath(const SimulateOptions& options, const HostSettings& settings, const SimulationSetup& setup,
                  const MetadataInput& input, int libraryOutput, FILE* summaryOut) {
    HostFrameResult host;
    bool created = false;
    std::vector<LogMessage> messages;
    {
        LogCollector log;
        const int error =
            StandardOutput::withLibraryOutput(libraryOutput, [&] { created = runStaticHostFrame(settings, host); });
        messages = log.messages();
        if (error != 0) {
            fprintf(stderr, "tonemill: --traces: %s: cannot write: %s\n", options.traces.c_str(), strerror(error));
            return kExitUsage;
        }
    }
    if (!created) {
        fprintf(stderr, "tonemill: IDPUHdr10CommandWriter::createInstance() returned null\n");
        return kExitInputError;
    }
    const size_t frames = input.frames.size();
    try {
        OutputFolder folder(options.out, "simulate");
        writeFile(folder.file("blocks.bin"), [&](FILE* file) {
            for (size_t f = 0; f < frames; ++f) fwrite(&host.block, sizeof host.block, 1, file);
        });
        folder.commit();
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    fprintf(summaryOut, "tonemill simulate: %s (%s): %zu frames without HDR10+, shown through the panel's static path\n",
            setup.input.c_str(), setup.format.c_str(), frames);
    for (const std::string& note : setup.inputNotes) fprintf(summaryOut, "  note: %s\n", note.c_str());
    fprintf(summaryOut, "  panel: %s; target: %s\n  layers: %s\n", setup.panel.c_str(), setup.target.c_str(),
            setup.layers.c_str());
    for (const LogMessage& m : messages)
        fprintf(summaryOut, "  library: %s %s: %s\n", LogCollector::priorityLetter(m.priority), m.tag.c_str(),
                m.text.c_str());
    if (host.blockReturned)
        fprintf(summaryOut, "  getParams(): a block, the same for every frame (the static path's tables, from %s)\n",
                options.preset.empty() ? "the library's store" : options.preset.c_str());
    else
        fprintf(summaryOut,
                "  getParams(): no block: the static path takes its EOTF and OETF from presets%s; give --preset FILE "
                "with an EOTF for %s at %u nits and an OETF for %s at %u nits (blocks.bin holds zeros)\n",
                (options.preset.empty() ? std::string(", and none is loaded") : " that " + options.preset + " lacks").c_str(),
                dataspaceLabel(settings.hdrDataspace).c_str(), settings.layerPeak,
                dataspaceLabel(settings.targetDataspace).c_str(), settings.panelPeak);
    if (!host.blockReturned) printPresetTransfers(summaryOut, options.preset);
    fprintf(summaryOut, "  wrote %s/blocks.bin: %zu blocks of %zu bytes\n", options.out.c_str(), frames,
            sizeof host.block);
    fflush(summaryOut);
    return host.blockReturned ? kExitOk : kExitNoBlock;
}

int runSimulate(const SimulateOptions& options) {
    const Clock::time_point started = Clock::now();
    HostSettings settings;
    if (!hostSettingsOf(options, settings)) return kExitUsage;
    try {
        protectInputs({options.input, options.preset}, {options.traces});
        OutputFolder::checkReplaceable(options.out);
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }

    TraceOutput traces;
    if (!openTraceOutput(options.traces, traces)) return kExitUsage;
    const int libraryOutput = traces.descriptor;
    FILE* const summaryOut = traces.onStandardOutput ? stderr : StandardOutput::toolOut();

    MetadataInput input;
    SimulationPlan plan;
    try {
        input = readMetadata(options.input, options.format, nullptr, PayloadNeed::NoneAccepted);
        plan = planSimulation(input, options.noCache);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    if (input.wasCut() && input.payloads.empty()) {
        fprintf(stderr, "tonemill: %s\n", input.cutReason.c_str());
        return kExitInputError;
    }
    const StaticPeak peak = layerPeakOfInput(options.layerPeak, input);
    settings.layerPeak = peak.nits;
    const SimulationSetup setup = setupOf(options, settings, input, peak);
    const Clock::time_point read = Clock::now();
    const bool showProgress =
        options.progress > 0 || (options.progress < 0 && isatty(2) && plan.frameCount() >= 10000);

    if (!options.preset.empty() && !loadPreset(options.preset, libraryOutput)) return kExitInputError;
    if (input.payloads.empty() && isVideo(input.format))
        return runStaticPath(options, settings, setup, input, libraryOutput, summaryOut);

    SimulationRun run;
    try {
        run = runSimulation(plan, settings, libraryOutput, showProgress);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    traces.file.close();
    if (run.libraryOutputError != 0) {
        fprintf(stderr, "tonemill: --traces: %s: cannot write: %s\n", options.traces.c_str(),
                strerror(run.libraryOutputError));
        return kExitUsage;
    }
    const Clock::time_point ran = Clock::now();

    const SimulationAnalysis analysis =
        analyseSimulation(plan, run, {double(settings.panelPeak), double(settings.panelMin), double(settings.layerPeak)});
    const Clock::time_point analysed = Clock::now();

    try {
        writeSimulationOutputs(setup, plan, run, analysis, showProgress);
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    const Clock::time_point written = Clock::now();

    SimulationTimes times;
    times.read = seconds(started, read);
    times.curves = run.recordSeconds + seconds(ran, analysed);
    times.hostFrames = seconds(read, ran) - run.recordSeconds;
    times.write = seconds(analysed, written);
    times.total = seconds(started, written);
    printSimulationSummary(summaryOut, setup, plan, run, analysis, times);
    if (analysis.framesWithoutBlock > 0) printPresetTransfers(summaryOut, options.preset);
    if (input.wasCut()) {  // the frames before the cut were simulated; the run still fails
        fprintf(stderr, "tonemill: %s; only the frames before it were simulated\n", input.cutReason.c_str());
        return kExitInputError;
    }
    return analysis.framesWithoutBlock ? kExitNoBlock : kExitOk;
}

}  // namespace

Command registerSimulate(CLI::App& app) {
    auto options = std::make_shared<SimulateOptions>();
    auto progress = std::make_shared<ProgressFlags>();
    SimulateOptions& o = *options;
    CLI::App* simulate = app.add_subcommand(
        "simulate", "Show HDR10+ metadata on a simulated panel: blocks.bin, frames.csv and report.html");
    simulate->add_option("INPUT", o.input, "HDR10+ JSON, HEVC Annex-B stream or raw T.35 payloads")
        ->required()
        ->check(readableFile());
    addFormatOption(simulate, "--format", o.format, "Input format (default: from the content or the extension)");
    simulate->add_option("--panel", o.panelPeak, "Panel peak luminance in nits")->check(panelPeak())->capture_default_str();
    simulate->add_option("--panel-min", o.panelMin, "Panel minimum luminance in nits")->capture_default_str();
    simulate->add_option("--target", o.target, "Target dataspace: " + dataspaceHelp())
        ->check(dataspace())
        ->capture_default_str();
    simulate->add_option("--layer-dataspace", o.hdrDataspace, "Dataspace of the HDR10+ layer (layer 0)")
        ->check(dataspace())
        ->capture_default_str();
    simulate->add_option("--layer-peak", o.layerPeak,
                         "Static peak luminance of layer 0, nits (default: a film's MaxCLL or mastering display "
                         "peak, else 1000)")
        ->check(wholeNumber(1, 10000));
    simulate->add_option("--layer", o.staticLayers,
                         "A further layer without HDR10+ metadata, DATASPACE[:NITS] (default 1000 nits); "
                         "repeat for layers 1, 2, ...");
    simulate->add_option("--preset", o.preset, "Preset file for the library's global store")
        ->check(readableFile());
    simulate->add_option("--out,-o", o.out, "Output folder")->capture_default_str();
    simulate->add_option("--jobs,-j", o.jobs, "Writers running on as many threads")
        ->capture_default_str()
        ->check(wholeNumber(1, 256));
    simulate->add_flag("--no-cache", o.noCache, "Run every frame through the writer, not each distinct record once");
    simulate->add_option("--traces", o.traces, "Keep the library's trace lines in FILE ('-': standard output)");
    simulate->add_option("--report-records", o.reportRecords, "Distinct records drawn in report.html")
        ->capture_default_str();
    addProgressFlags(simulate, *progress,
                     "Never show it (default: shown when standard error is a terminal and the input is long)");
    return {simulate, [options, progress] {
                options->progress = progress->choice();
                return runSimulate(*options);
            }};
}

}  // namespace tonemill::tool
