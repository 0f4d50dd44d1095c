// `tonemill inspect`: every field of every frame's metadata, one per line.

#include <charconv>
#include <cstdio>
#include <memory>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/InputError.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

// The frames text stays unparsed here; runInspect turns it into numbers.
struct InspectOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    std::string frames;  // "N" or "A-B" or empty for all
    bool record = false;
};

// Empty text leaves first and last untouched, so the caller must set them to the full range
// beforehand. "5" gives 5 to 5 and "3-7" gives 3 to 7, while "7-3", "3-" and "-5" are refused.
// After a refusal first may already have been overwritten.
bool parseRange(const std::string& text, size_t& first, size_t& last) {
    if (text.empty()) return true;
    const size_t dash = text.find('-');
    // The whole string must be digits: from_chars stops at the first other character, so "12x", or
    // the "2-3" left over from "1-2-3", fails the end test. A number too large for size_t fails
    // through ec.
    auto number = [](const std::string& s, size_t& out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return !s.empty() && ec == std::errc() && end == s.data() + s.size();
    };
    if (dash == std::string::npos) {
        if (!number(text, first)) return false;
        last = first;
        return true;
    }
    return number(text.substr(0, dash), first) && number(text.substr(dash + 1), last) && first <= last;
}

// The range is parsed before the file is read, so a mistyped one is reported at once with
// kExitUsage.
int runInspect(const InspectOptions& options) {
    FILE* out = StandardOutput::toolOut();
    size_t first = 0, last = SIZE_MAX;
    if (!parseRange(options.frames, first, last)) {
        fprintf(stderr, "tonemill: --frames: '%s' is not N or A-B\n", options.frames.c_str());
        return kExitUsage;
    }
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
    // Starts at frame 0 even when the range begins later, so that previous is right at its first
    // frame: with --frames 5, frame 5 can still be reported as the same as frame 4.
    for (size_t f = 0; f < input.frames.size() && f <= last; ++f) {
        const int32_t p = input.frames[f];
        // Without the p >= 0 test, two frames in a row without metadata would count as a repeat,
        // since both hold a negative index.
        const bool repeated = p >= 0 && p == previous;
        previous = p;
        if (f < first) continue;
        if (p < 0) {
            fprintf(out, "frame %zu: no HDR10+ metadata\n", f);
            continue;
        }
        fprintf(out, "frame %zu: payload %d (first at %s)%s\n", f, p, input.payloads.origin(size_t(p)).c_str(),
                repeated ? ", the same as the previous frame" : "");
        // Either the payload's own fields, or those of the host record converted from it.
        const std::string fields = options.record ? describeRecord(toRecord(input.payloads[size_t(p)]), "  ")
                                                  : describeFields(input.payloads[size_t(p)], "  ");
        fwrite(fields.data(), 1, fields.size(), out);
    }
    // A range that only ends too late needs no message: 90-200 of 100 frames shows 90 to 99. The
    // empty test keeps size() - 1 from wrapping.
    if (first >= input.frames.size() && !input.frames.empty())
        fprintf(stderr, "tonemill: --frames: the input has frames 0 to %zu only\n", input.frames.size() - 1);
    // Flushed before the message below, so the listing comes first when both streams share a
    // terminal.
    fflush(out);
    if (input.wasCut()) {
        fprintf(stderr, "tonemill: %s; only the %zu frames before it are shown\n", input.cutReason.c_str(),
                input.frames.size());
        return kExitInputError;
    }
    return kExitOk;
}

}  // namespace

// ExistingFile makes the parser refuse a missing INPUT, before runInspect is called.
Command registerInspect(CLI::App& app) {
    auto options = std::make_shared<InspectOptions>();
    CLI::App* inspect = app.add_subcommand("inspect", "Print every metadata field of every frame");
    inspect->add_option("INPUT", options->input, "HDR10+ JSON, HEVC Annex-B stream or raw T.35 payloads")
        ->required()
        ->check(CLI::ExistingFile);
    addFormatOption(inspect, "--format", options->format, "Input format (default: from the content or the extension)");
    inspect->add_option("--frames", options->frames, "Only frame N or frames A-B");
    inspect->add_flag("--record", options->record, "Print the 312-byte host record's fields instead of the payload's");
    return {inspect, [options] { return runInspect(*options); }};
}

}  // namespace tonemill::tool
