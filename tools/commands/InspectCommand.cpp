// `tonemill inspect`: every field of every frame's metadata, one per line.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/InputError.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

struct InspectOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    std::string frames;  // as parseFramesOption takes it, or empty for all
    bool record = false;
};

int runInspect(const InspectOptions& options) {
    FILE* out = StandardOutput::toolOut();
    std::vector<FrameRange> chosen;
    try {
        if (!options.frames.empty()) chosen = parseFramesOption(options.frames, true);
    } catch (const std::invalid_argument& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    const auto shown = [&](size_t f) {
        return chosen.empty() || std::any_of(chosen.begin(), chosen.end(), [f](const FrameRange& r) {
                   return int64_t(f) >= r.first && int64_t(f) <= r.last;
               });
    };
    int64_t last = -1;  // the last frame shown
    for (const FrameRange& r : chosen) last = std::max(last, r.last);
    MetadataInput input;
    try {
        input = readMetadata(options.input, options.format);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    std::string kind = formatName(input.format);
    if (!input.container.empty()) kind = input.codec + " in " + input.container;
    fprintf(out, "%s: %s, %zu frames, %zu HDR10+ payloads\n", input.path.c_str(), kind.c_str(),
            input.frames.size(), input.payloads.size());
    for (const std::string& note : input.notes) fprintf(out, "note: %s\n", note.c_str());
    int32_t previous = -1;
    for (size_t f = 0; f < input.frames.size() && (chosen.empty() || int64_t(f) <= last); ++f) {
        const int32_t p = input.frames[f];
        const bool repeated = p >= 0 && p == previous;
        previous = p;
        if (!shown(f)) continue;
        if (p < 0) {
            fprintf(out, "frame %zu: no HDR10+ metadata\n", f);
            continue;
        }
        fprintf(out, "frame %zu: payload %d (first at %s)%s\n", f, p, input.payloads.origin(size_t(p)).c_str(),
                repeated ? ", the same as the previous frame" : "");
        const std::string fields = options.record ? describeRecord(toRecord(input.payloads[size_t(p)]), "  ")
                                                  : describeFields(input.payloads[size_t(p)], "  ");
        fwrite(fields.data(), 1, fields.size(), out);
    }
    fflush(out);
    if (input.wasCut()) {
        fprintf(stderr, "tonemill: %s; only the %zu frames before it are shown\n", input.cutReason.c_str(),
                input.frames.size());
        return kExitInputError;
    }
    // The frames asked for that the input has were shown; the rest is told.
    const std::string past = framesPastTheEnd(options.frames, chosen, int64_t(input.frames.size()));
    if (!past.empty()) {
        fprintf(stderr, "tonemill: %s\n", past.c_str());
        return kExitInputError;
    }
    return kExitOk;
}

}  // namespace

Command registerInspect(CLI::App& app) {
    auto options = std::make_shared<InspectOptions>();
    CLI::App* inspect = app.add_subcommand("inspect", "Print every metadata field of every frame");
    inspect->add_option("INPUT", options->input, "HDR10+ JSON, HEVC Annex-B stream or raw T.35 payloads")
        ->required()
        ->check(readableFile());
    addFormatOption(inspect, "--format", options->format, "Input format (default: from the content or the extension)");
    inspect->add_option("--frames", options->frames, "Only these frames: N, A-B, comma-separated (0,12,40-47)");
    inspect->add_flag("--record", options->record, "Print the 312-byte host record's fields instead of the payload's");
    return {inspect, [options] { return runInspect(*options); }};
}

}  // namespace tonemill::tool
