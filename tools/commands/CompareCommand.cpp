// `tonemill compare`: the HDR10+ metadata of two files frame by frame, in
// any pairing of the formats the readers take: the shift at which they agree
// best and every field that still differs.

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/analysis/RecordAlignment.h"
#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/OutputTargets.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/MetadataComparison.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

// Filled by the parser and read once by runCompare. The order of a and b matters beyond labels:
// offsets are B's frame number minus A's, and differing values print as A's, then B's.
struct CompareOptions {
    std::string a;
    std::string b;
    InputFormat formatA = InputFormat::Auto;
    InputFormat formatB = InputFormat::Auto;
    int maxOffset = 24;
    std::string json;  // empty: none; "-": standard output
};

// Each shift costs a pass over the frames; this many is already far beyond
// what encoders and editors move metadata by.
constexpr int kLargestOffset = 100000;

// Differences shown in the summary; the JSON result lists all of them.
constexpr size_t kShownDifferences = 10;

// These strings appear in the summary and as "kind" in the JSON result, so changing one changes
// what readers of the JSON must match. The switch has no default, which lets a compiler warn when
// an enumerator is added; the return after it serves a value outside the enum.
const char* kindName(FrameDifferenceKind kind) {
    switch (kind) {
        case FrameDifferenceKind::Differs: return "differs";
        case FrameDifferenceKind::MissingInA: return "missing-in-a";
        case FrameDifferenceKind::MissingInB: return "missing-in-b";
    }
    return "differs";
}

// A container input is named by its codec and container, any other by its format. The frame count
// takes in every record slot, while the second count takes only frames that bring their own
// payload, so it can be the smaller one.
std::string describeInput(const MetadataInput& input, const FrameRecords& frames) {
    std::string kind = formatName(input.format);
    if (!input.container.empty()) kind = input.codec + " in " + input.container;
    return input.path + ": " + kind + ", " + std::to_string(frames.records.size()) + " frames, " +
           std::to_string(frames.withOwnPayload()) + " with metadata of their own";
}

// Keeps an absent field apart from one that is present but empty; both would otherwise print as
// nothing beside the arrow.
std::string shownValue(const std::optional<std::string>& value) {
    if (!value) return "(none)";
    return value->empty() ? "(empty)" : *value;
}

// Prints from the general to the particular: inputs, shift, frame counts, then the verdict. The
// two agreeing verdicts return early, so the code after them deals only with frames that still
// differ.
void printSummary(FILE* out, const MetadataInput& a, const MetadataInput& b, const NumberedRecords& numbers,
                  const RecordAlignment& alignment, RecordDifferences& fields) {
    fprintf(out, "A: %s\n", describeInput(a, numbers.a).c_str());
    for (const std::string& note : a.notes) fprintf(out, "note: A: %s\n", note.c_str());
    fprintf(out, "B: %s\n", describeInput(b, numbers.b).c_str());
    for (const std::string& note : b.notes) fprintf(out, "note: B: %s\n", note.c_str());
    // The readers give every input a frame, so the frames at offset 0 at least overlap.
    const size_t first = alignment.firstCompared, last = first + std::max<size_t>(alignment.comparedFrames, 1) - 1;
    // With offset +2, first 0 and 10 frames compared, last is 0 + 10 - 1 = 9, and the line reads A
    // 0-9, B 2-11. The max with 1 above keeps the unsigned subtraction from wrapping at a count of
    // 0. B's bounds are computed as signed because the offset can be negative: first 3 with offset
    // -3 gives B 0.
    const int k = alignment.offset;
    fprintf(out, "offset: %+d (B's frame i%+d carries A's frame i's metadata in %zu of the %zu frames compared: A %zu-%zu, B %lld-%lld)\n",
            k, k, alignment.matchingFrames, alignment.comparedFrames, first, last, static_cast<long long>(first) + k,
            static_cast<long long>(last) + k);
    if (numbers.a.records.size() != numbers.b.records.size())
        fprintf(out, "frame counts differ: A has %zu, B %zu\n", numbers.a.records.size(), numbers.b.records.size());
    if (alignment.identical) {
        fprintf(out, "identical: the same metadata frame for frame\n");
        return;
    }
    // Reached only when the files are not identical as they stand, so the line still begins with
    // "different" although every compared frame agrees.
    if (alignment.identicalAfterOffset) {
        fprintf(out, "different: the frames compared agree after the shift by %+d%s\n", k,
                numbers.a.records.size() != numbers.b.records.size() ? ", but the frame counts differ" : "");
        return;
    }
    // Indexed by the enumerator's value. The line printed below takes slots 0, 1 and 2 as
    // differing, missing in A and missing in B, so the enum's values must keep that order.
    size_t kinds[3] = {0, 0, 0};
    for (const FrameDifference& d : alignment.differences) ++kinds[int(d.kind)];
    fprintf(out, "different: %zu of the %zu frames compared (%zu differ, %zu missing in A, %zu missing in B)\n",
            alignment.differences.size(), alignment.comparedFrames, kinds[0], kinds[1], kinds[2]);
    for (size_t i = 0; i < alignment.differences.size() && i < kShownDifferences; ++i) {
        const FrameDifference& d = alignment.differences[i];
        fprintf(out, "  A %zu / B %zu: %s", d.a, d.b, kindName(d.kind));
        // The indices d.a and d.b are frame numbers, each in its own file; the values looked up
        // are record numbers. Fields are compared by record number, and a side with kNoRecord has
        // none to show, hence the shorter line.
        const int32_t ra = numbers.a.records[d.a], rb = numbers.b.records[d.b];
        if (ra == kNoRecord || rb == kNoRecord) {
            fprintf(out, " (no metadata in %s)\n", ra == kNoRecord ? "A" : "B");
            continue;
        }
        // The first field follows a colon and later ones a semicolon, as in "differs: x: 1 -> 2;
        // y: 3 -> (none)" without the colon after each name. When no field is listed, the line
        // ends after the kind.
        const char* separator = ": ";
        for (const FieldDifference& field : fields.of(ra, rb)) {
            fprintf(out, "%s%s %s -> %s", separator, field.name.c_str(), shownValue(field.a).c_str(),
                    shownValue(field.b).c_str());
            separator = "; ";
        }
        fprintf(out, "\n");
    }
    if (alignment.differences.size() > kShownDifferences)
        fprintf(out, "  ... and %zu more\n", alignment.differences.size() - kShownDifferences);
}

// The casts pick one Json::Value constructor: where size_t and Json::UInt64 are different types,
// an uncast count would be ambiguous.
Json::Value inputJson(const MetadataInput& input, const FrameRecords& frames) {
    Json::Value value(Json::objectValue);
    value["path"] = input.path;
    value["frames"] = Json::UInt64(frames.records.size());
    value["with_metadata"] = Json::UInt64(frames.withOwnPayload());
    return value;
}

// Builds the whole result in memory and returns it as text, so the caller can send the same bytes
// to a file or to standard output. Unlike the summary it names the differing fields without their
// values.
std::string resultJson(const MetadataInput& a, const MetadataInput& b, const NumberedRecords& numbers,
                       const RecordAlignment& alignment, RecordDifferences& fields) {
    Json::Value root(Json::objectValue);
    root["a"] = inputJson(a, numbers.a);
    root["b"] = inputJson(b, numbers.b);
    root["identical"] = alignment.identical;
    root["offset"] = alignment.offset;
    root["identical_after_offset"] = alignment.identicalAfterOffset;
    root["compared_frames"] = Json::UInt64(alignment.comparedFrames);
    root["matching_frames"] = Json::UInt64(alignment.matchingFrames);
    // Assigning an empty array first makes "frames" come out as [] rather than null when nothing
    // differs. The reference points into root, so the appends below land in the document.
    Json::Value& frames = root["frames"] = Json::Value(Json::arrayValue);
    for (const FrameDifference& d : alignment.differences) {
        Json::Value entry(Json::objectValue);
        entry["a"] = Json::UInt64(d.a);
        entry["b"] = Json::UInt64(d.b);
        entry["kind"] = kindName(d.kind);
        Json::Value& names = entry["fields"] = Json::Value(Json::arrayValue);
        for (const FieldDifference& field : fields.of(numbers.a.records[d.a], numbers.b.records[d.b])) names.append(field.name);
        // The reference names points into entry, so it must not be used after this move.
        frames.append(std::move(entry));
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    // The writer does not end its text with a newline, so one is added here.
    return Json::writeString(builder, root) + "\n";
}

int runCompare(const CompareOptions& options) {
    if (options.maxOffset < 0 || options.maxOffset > kLargestOffset) {
        fprintf(stderr, "tonemill: --max-offset: %d is out of range (0 to %d)\n", options.maxOffset, kLargestOffset);
        return kExitUsage;
    }
    try {
        protectInputs({options.a, options.b}, {options.json});
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: --json: %s\n", e.what());
        return kExitUsage;
    }
    MetadataInput a, b;
    try {
        a = readMetadata(options.a, options.formatA, nullptr, PayloadNeed::NoneAccepted);
        b = readMetadata(options.b, options.formatB, nullptr, PayloadNeed::NoneAccepted);
    } catch (const InputError& e) {
        // Nothing to compare: not "different" (1), an error.
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    if (a.payloads.empty() && b.payloads.empty()) {
        fprintf(stderr, "tonemill: no HDR10+ metadata in either file (%s: %zu frames, %s: %zu frames)\n",
                a.path.c_str(), a.frames.size(), b.path.c_str(), b.frames.size());
        return kExitUsage;
    }
    const NumberedRecords numbers = numberRecords(a, b);
    const RecordAlignment alignment = alignRecords(numbers.a, numbers.b, options.maxOffset);
    RecordDifferences fields(numbers);

    const bool jsonToStdout = isStandardOutput(options.json);
    printSummary(jsonToStdout ? stderr : StandardOutput::toolOut(), a, b, numbers, alignment, fields);
    if (!options.json.empty()) {
        const std::string text = resultJson(a, b, numbers, alignment, fields);
        try {
            writeFile(options.json, [&](FILE* file) { fwrite(text.data(), 1, text.size(), file); }, 0644);
        } catch (const std::runtime_error& e) {
            fprintf(stderr, "tonemill: %s\n", e.what());
            return kExitUsage;
        }
    }
    // A cut file was compared up to the cut; the result cannot be "identical".
    bool cut = false;
    for (const MetadataInput* input : {&a, &b})
        if (input->wasCut()) {
            fprintf(stderr, "tonemill: %s; only the %zu frames before it were compared\n", input->cutReason.c_str(),
                    input->frames.size());
            cut = true;
        }
    return alignment.identical && !cut ? kExitOk : kExitDifferent;
}

}  // namespace

Command registerCompare(CLI::App& app) {
    auto options = std::make_shared<CompareOptions>();
    CLI::App* compare =
        app.add_subcommand("compare", "Compare the HDR10+ metadata of two files frame by frame (exit 0: identical)");
    // A file that cannot be opened is refused before any work, as by every command (status 2).
    compare->add_option("A", options->a, "First file: any input (video, HEVC, AV1, JSON, raw T.35)")
        ->required()
        ->check(readableFile());
    compare->add_option("B", options->b, "Second file, compared with the first")->required()->check(readableFile());
    addFormatOption(compare, "--format-a", options->formatA, "Format of A (default: from the content or the extension)");
    addFormatOption(compare, "--format-b", options->formatB, "Format of B (default: from the content or the extension)");
    compare->add_option("--max-offset", options->maxOffset, "Largest shift in frames tried between A and B (0 to 100000)")
        ->capture_default_str();
    compare->add_option("--json", options->json, "Write the result as JSON to this file ('-': standard output)");
    return {compare, [options] { return runCompare(*options); }};
}

}  // namespace tonemill::tool
