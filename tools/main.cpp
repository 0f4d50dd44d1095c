// tonemill: a host simulator and metadata tool for libtonemill. It links the
// shared library as a display stack does and uses only its exported names.

#include <CLI/CLI.hpp>

#include <map>

#include "tools/commands/Commands.h"
#include "tools/host/Dataspace.h"
#include "tools/host/LibraryIo.h"

using namespace tonemill::tool;

namespace {

const std::map<std::string, InputFormat> kFormats = {
    {"auto", InputFormat::Auto}, {"json", InputFormat::Json}, {"hevc", InputFormat::Hevc}, {"raw", InputFormat::Raw},
    {"obu", InputFormat::Av1}, {"av1", InputFormat::Av1}, {"container", InputFormat::Container},
    {"mkv", InputFormat::Container}, {"webm", InputFormat::Container}, {"mp4", InputFormat::Container},
    {"mov", InputFormat::Container}, {"ts", InputFormat::Container}, {"m2ts", InputFormat::Container},
    {"ivf", InputFormat::Container}};

std::string dataspaceHelp() {
    std::string names;
    for (const std::string& n : dataspaceNames()) names += (names.empty() ? "" : ", ") + n;
    return "a name (" + names + ") or a number (decimal or 0x hex)";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tonemill: plays a display host for libtonemill and reads HDR10+ metadata"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "tonemill 0.1");

    SimulateOptions sim;
    CLI::App* simulate = app.add_subcommand(
        "simulate", "Show HDR10+ metadata on a simulated panel: blocks.bin, frames.csv and report.html");
    simulate->add_option("INPUT", sim.input, "HDR10+ JSON, HEVC Annex-B stream or raw T.35 payloads")
        ->required()
        ->check(CLI::ExistingFile);
    simulate->add_option("--format", sim.format, "Input format (default: from the content or the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    simulate->add_option("--panel", sim.panelPeak, "Panel peak luminance in nits")->capture_default_str();
    simulate->add_option("--panel-min", sim.panelMin, "Panel minimum luminance in nits")->capture_default_str();
    simulate->add_option("--target", sim.target, "Target dataspace: " + dataspaceHelp())->capture_default_str();
    simulate->add_option("--layer-dataspace", sim.hdrDataspace, "Dataspace of the HDR10+ layer (layer 0)")
        ->capture_default_str();
    simulate->add_option("--layer-peak", sim.layerPeak, "Static peak luminance of the HDR10+ layer, nits")
        ->capture_default_str();
    simulate->add_option("--layer", sim.staticLayers,
                         "A further layer without HDR10+ metadata, DATASPACE[:NITS] (default 1000 nits); "
                         "repeat for layers 1, 2, ...");
    simulate->add_option("--preset", sim.preset, "Preset file for the library's global store")
        ->check(CLI::ExistingFile);
    simulate->add_option("--out,-o", sim.out, "Output folder")->capture_default_str();
    simulate->add_option("--jobs,-j", sim.jobs, "Writers running on as many threads")
        ->capture_default_str()
        ->check(CLI::Range(1u, 256u));
    simulate->add_flag("--no-cache", sim.noCache,
                       "Run every frame through the writer, not each distinct record once");
    simulate->add_option("--traces", sim.traces, "Keep the library's trace lines in FILE ('-': standard output)");
    simulate->add_option("--report-records", sim.reportRecords, "Distinct records drawn in report.html")
        ->capture_default_str();
    bool forceProgress = false, noProgress = false;
    simulate->add_flag("--progress", forceProgress, "Always show a progress bar on standard error");
    simulate->add_flag("--no-progress", noProgress,
                       "Never show it (default: shown when standard error is a terminal and the input is long)");

    InspectOptions ins;
    CLI::App* inspect = app.add_subcommand("inspect", "Print every metadata field of every frame");
    inspect->add_option("INPUT", ins.input, "HDR10+ JSON, HEVC Annex-B stream or raw T.35 payloads")
        ->required()
        ->check(CLI::ExistingFile);
    inspect->add_option("--format", ins.format, "Input format (default: from the content or the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    inspect->add_option("--frames", ins.frames, "Only frame N or frames A-B");
    inspect->add_flag("--record", ins.record, "Print the 312-byte host record's fields instead of the payload's");

    std::string presetPath;
    CLI::App* preset = app.add_subcommand("preset", "Preset files");
    preset->require_subcommand(1);
    CLI::App* check = preset->add_subcommand(
        "check", "Load a preset file through the library and print its messages and tables");
    check->add_option("FILE", presetPath, "Preset file (JSON)")->required();

    SynthOptions syn;
    CLI::App* synth = app.add_subcommand("synth", "Write synthetic HDR10+ metadata for examples and timing");
    synth->add_option("OUT", syn.out, "File to write (.json, .hevc or .t35)")->required();
    synth->add_option("--format", syn.format, "Output format (default: from the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    synth->add_option("--frames", syn.frames, "Number of frames")->capture_default_str();
    synth->add_option("--records", syn.records, "Number of distinct records (one scene each)")->capture_default_str();
    synth->add_option("--curves", syn.curves, "Records with their own curve: none, all or mixed")
        ->capture_default_str();
    synth->add_option("--seed", syn.seed, "Random seed")->capture_default_str();
    synth->add_flag("--sei-on-change", syn.seiOnChangeOnly, "HEVC: an SEI only where the metadata changes");

    ExtractOptions ext;
    CLI::App* extract = app.add_subcommand("extract", "Write the HDR10+ metadata of a file as JSON, frame by frame");
    extract->add_option("INPUT", ext.input, "Video file (MKV, MP4, TS, IVF, AV1 OBU, HEVC) or metadata file")
        ->required()
        ->check(CLI::ExistingFile);
    extract->add_option("--format", ext.format, "Input format (default: from the content or the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    extract->add_option("--out,-o", ext.out, "JSON file to write ('-': standard output)")->required();
    bool extractProgress = false, extractNoProgress = false;
    extract->add_flag("--progress", extractProgress, "Always show a progress bar on standard error");
    extract->add_flag("--no-progress", extractNoProgress, "Never show it (default: when standard error is a terminal)");

    InjectOptions inj;
    CLI::App* inject = app.add_subcommand(
        "inject", "Put HDR10+ metadata into an HEVC stream, an IVF file or an AV1 OBU stream that has none");
    inject->add_option("VIDEO", inj.video, "HEVC Annex-B stream, AV1 in IVF or AV1 OBU stream")
        ->required()
        ->check(CLI::ExistingFile);
    inject->add_option("--metadata,-m", inj.metadata, "Metadata for its frames in presentation order (any input)")
        ->required()
        ->check(CLI::ExistingFile);
    inject->add_option("--format", inj.videoFormat, "Format of VIDEO (default: from the content or the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    inject->add_option("--metadata-format", inj.metadataFormat, "Format of the metadata file")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    inject->add_option("--out,-o", inj.out, "File to write")->required();

    PreviewOptions pre;
    CLI::App* preview = app.add_subcommand(
        "preview", "Pictures through the tone mapping: curve, 33-point table and clip, per panel, in index.html");
    preview->add_option("INPUT", pre.input, "A video FFmpeg decodes (HEVC or AV1, any container) with HDR10+")
        ->check(CLI::ExistingFile);
    preview->add_flag("--chart", pre.chart, "Show the built-in HDR test chart instead of video frames");
    preview->add_option("--metadata", pre.metadata, "With --chart: the HDR10+ metadata whose records are shown")
        ->check(CLI::ExistingFile);
    preview->add_option("--format", pre.format, "Format of the metadata (default: from the content or the extension)")
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
    preview->add_option("--record", pre.record, "With --chart: only distinct record K (numbered from 0)")
        ->check(CLI::NonNegativeNumber);
    preview->add_option("--max-records", pre.maxRecords, "With --chart: at most this many records")
        ->capture_default_str();
    preview->add_option("--panel", pre.panels, "Panel peaks in nits, one row each: NITS[,NITS...]")
        ->delimiter(',')
        ->required();
    preview->add_option("--frames", pre.frames, "Frames to show: N, A-B, comma-separated (default: the first with metadata)");
    preview->add_option("--every", pre.every, "Every N-th frame from frame 0")->check(CLI::PositiveNumber);
    preview->add_option("--max-frames", pre.maxFrames, "At most this many frames")->capture_default_str();
    preview->add_option("--target", pre.target, "Target dataspace (P3 targets give Display P3 pictures): " + dataspaceHelp())
        ->capture_default_str();
    preview->add_option("--layer-dataspace", pre.hdrDataspace, "Dataspace of the HDR10+ layer")->capture_default_str();
    preview->add_option("--layer-peak", pre.layerPeak, "Static peak luminance of the HDR10+ layer, nits")
        ->capture_default_str();
    preview->add_option("--out,-o", pre.out, "Output folder")->capture_default_str();
    preview->add_option("--jobs,-j", pre.jobs, "Threads (default: every core)")->check(CLI::Range(1u, 256u));
    bool previewProgress = false, previewNoProgress = false;
    preview->add_flag("--progress", previewProgress, "Always show a progress bar on standard error");
    preview->add_flag("--no-progress", previewNoProgress, "Never show it");

    CLI11_PARSE(app, argc, argv);

    // From here on the library's standard output is kept apart from ours.
    StandardOutput::start();
    if (*simulate) {
        sim.progress = forceProgress ? 1 : noProgress ? 0 : -1;
        return runSimulate(sim);
    }
    if (*inspect) return runInspect(ins);
    if (*check) return runPresetCheck(presetPath);
    if (*synth) return runSynth(syn);
    if (*preview) {
        pre.progress = previewProgress ? 1 : previewNoProgress ? 0 : -1;
        return runPreview(pre);
    }
    if (*extract) {
        ext.progress = extractProgress ? 1 : extractNoProgress ? 0 : -1;
        return runExtract(ext);
    }
    if (*inject) return runInject(inj);
    return kExitUsage;
}
