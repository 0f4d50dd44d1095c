// `tonemill simulate`: plays a host that shows an HDR10+ stream on a panel,
// frame by frame, through the shared library's public interface, and writes
// the blocks, the per-frame tables and a report.
//
// The steps, each a function with a plain struct between them: plan (which
// frames and records, tools/host/SimulationPlan), run (the library's host
// frames and per-record analysis, tools/host/Simulator), analyse (scenes,
// tables and deviations, tools/output/SimulationAnalysis), write (the output
// folder, tools/output/SimulationOutput) and summarise
// (tools/output/SimulationSummary). This file reads the options and the
// input and tells what went wrong.

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include "tonemill/Hdr10Lut.h"
#include "tools/commands/Commands.h"
#include "tools/host/Dataspace.h"
#include "tools/host/FileHandle.h"
#include "tools/host/LibraryIo.h"
#include "tools/host/SimulationPlan.h"
#include "tools/host/Simulator.h"
#include "tools/input/InputError.h"
#include "tools/output/OutputFolder.h"
#include "tools/output/SimulationAnalysis.h"
#include "tools/output/SimulationOutput.h"
#include "tools/output/SimulationSummary.h"

namespace tonemill::tool {

namespace {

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

SimulationSetup setupOf(const SimulateOptions& options, const HostSettings& settings, const MetadataInput& input) {
    SimulationSetup setup;
    setup.input = options.input;
    setup.format = formatName(input.format);
    setup.inputNotes = input.notes;
    setup.panel = std::to_string(settings.panelPeak) + " nits peak, " + std::to_string(settings.panelMin) +
                  " nits minimum";
    setup.target = dataspaceLabel(settings.targetDataspace);
    setup.layers = "0: HDR10+ " + dataspaceLabel(settings.hdrDataspace) + ", " + std::to_string(settings.layerPeak) +
                   " nits";
    for (size_t s = 0; s < settings.staticLayers.size(); ++s)
        setup.layers += "; " + std::to_string(s + 1) + ": " + dataspaceLabel(settings.staticLayers[s].dataspace) +
                        ", " + std::to_string(settings.staticLayers[s].peak) + " nits";
    setup.preset = options.preset;
    setup.out = options.out;
    setup.jobs = settings.jobs;
    setup.reportRecords = options.reportRecords;
    return setup;
}

// Loads the preset into the library's global store, its output going to
// `libraryOutput`; its log messages go to standard error. False when the
// library could not open it.
bool loadPreset(const std::string& path, int libraryOutput) {
    LogCollector log;
    bool loaded = false;
    StandardOutput::withLibraryOutput(libraryOutput, [&] { loaded = gHdr10Lut.load(path.c_str()); });
    for (const LogMessage& m : log.messages())
        fprintf(stderr, "tonemill: --preset %s: %s %s: %s\n", path.c_str(), LogCollector::priorityLetter(m.priority),
                m.tag.c_str(), m.text.c_str());
    if (!loaded) fprintf(stderr, "tonemill: --preset %s: the library could not open it\n", path.c_str());
    return loaded;
}

}  // namespace

int runSimulate(const SimulateOptions& options) {
    const Clock::time_point started = Clock::now();
    HostSettings settings;
    if (!hostSettingsOf(options, settings)) return kExitUsage;
    try {
        OutputFolder::checkReplaceable(options.out, simulationOutputFiles());
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }

    // Where the library's traces go while the host frames run: a file, the
    // real standard output, or nowhere. With the traces on standard output,
    // the summary goes to standard error so that the two never mix.
    FileHandle traceFile;
    FileHandle discarded;
    int libraryOutput = -1;
    const bool tracesOnStdout = options.traces == "-";
    if (tracesOnStdout) {
        libraryOutput = StandardOutput::realStdoutFd();
    } else if (!options.traces.empty()) {
        traceFile = FileHandle::create(options.traces, 0644);
        if (!traceFile) {
            fprintf(stderr, "tonemill: --traces: %s: %s\n", options.traces.c_str(), strerror(errno));
            return kExitUsage;
        }
        libraryOutput = traceFile.descriptor();
    } else {
        discarded = FileHandle::open("/dev/null", "we");
        libraryOutput = discarded.descriptor();
    }
    FILE* const summaryOut = tracesOnStdout ? stderr : StandardOutput::toolOut();

    MetadataInput input;
    SimulationPlan plan;
    try {
        input = readMetadata(options.input, options.format);
        plan = planSimulation(input, options.noCache);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    const Clock::time_point read = Clock::now();
    const bool showProgress =
        options.progress > 0 || (options.progress < 0 && isatty(2) && plan.frameCount() >= 10000);

    if (!options.preset.empty() && !loadPreset(options.preset, libraryOutput)) return kExitInputError;

    SimulationRun run;
    try {
        run = runSimulation(plan, settings, libraryOutput, showProgress);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    traceFile.close();
    const Clock::time_point ran = Clock::now();

    const SimulationAnalysis analysis = analyseSimulation(plan, run);
    const Clock::time_point analysed = Clock::now();

    const SimulationSetup setup = setupOf(options, settings, input);
    try {
        writeSimulationOutputs(setup, plan, run, analysis, showProgress);
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    const Clock::time_point written = Clock::now();

    SimulationTimes times;
    times.read = seconds(started, read);
    times.curves = run.recordSeconds + seconds(ran, analysed);
    times.hostFrames = seconds(read, ran) - run.recordSeconds;
    times.write = seconds(analysed, written);
    times.total = seconds(started, written);
    printSimulationSummary(summaryOut, setup, plan, run, analysis, times);
    if (input.wasCut()) {  // the frames before the cut were simulated; the run still fails
        fprintf(stderr, "tonemill: %s; only the frames before it were simulated\n", input.cutReason.c_str());
        return kExitInputError;
    }
    return analysis.framesWithoutBlock ? kExitNoBlock : kExitOk;
}

}  // namespace tonemill::tool
