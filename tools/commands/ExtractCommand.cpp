// `tonemill extract`: the HDR10+ metadata of any input (a film in a
// container, an HEVC or AV1 stream, raw payloads) as JSON in the common
// layout, one entry per frame in presentation order.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/OutputTargets.h"
#include "tools/common/Progress.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/JsonMetadataWriter.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

struct ExtractOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    std::string out;
    int progress = -1;  // -1: when stderr is a terminal
};

class ProgressBar : public ReadProgress {
public:
    explicit ProgressBar(bool enabled) : mEnabled(enabled) {}
    void bytesRead(uint64_t done, uint64_t total) override {
        if (!mEnabled || total == 0) return;
        if (!mBar) mBar.emplace(true, "reading", static_cast<size_t>(total));
        mBar->update(static_cast<size_t>(std::min(done, total)));
    }
    void finish() {
        if (mBar) mBar->finish();
    }

private:
    bool mEnabled;
    std::optional<Progress> mBar;
};

int runExtract(const ExtractOptions& options) {
    try {
        protectInputs({options.input}, {options.out});
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    MetadataInput input;
    ProgressBar progress(options.progress == 1 || (options.progress < 0 && isatty(STDERR_FILENO)));
    try {
        input = readMetadata(options.input, options.format, &progress);
    } catch (const InputError& e) {
        progress.finish();
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    progress.finish();
    // Only frames before the first payload can lack one; JSON has no entry for
    // them. That is a note with the others, not a failure: standard error
    // keeps one line for a failure (a cut after them).
    size_t first = 0;
    while (first < input.frames.size() && input.frames[first] < 0) ++first;
    if (first > 0)
        input.notes.insert(input.notes.begin(),
                           first == 1 ? std::string("the first frame carries no HDR10+ metadata and is left out")
                                      : "the first " + std::to_string(first) +
                                            " frames carry no HDR10+ metadata and are left out");
    // The JSON is written entry by entry as it is made; what stays in memory
    // is one payload index per frame and the distinct payloads.
    JsonMetadataDocument document;
    document.payloads = &input.payloads;
    input.frames.erase(input.frames.begin(), input.frames.begin() + static_cast<ptrdiff_t>(first));
    document.frames = std::move(input.frames);
    document.firstFrameIndex = first;
    document.tool = "tonemill extract";

    const bool toStdout = isStandardOutput(options.out);
    try {
        writeFile(options.out, [&](FILE* file) {
            writeJsonMetadata(document, [&](const std::string& piece) { fwrite(piece.data(), 1, piece.size(), file); });
        }, 0644);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    FILE* log = toStdout ? stderr : StandardOutput::toolOut();
    for (const std::string& note : input.notes) fprintf(log, "note: %s\n", note.c_str());
    fprintf(log, "wrote %s: %zu frames, %zu distinct HDR10+ payloads\n", options.out.c_str(), document.frames.size(),
            input.payloads.size());
    if (input.wasCut()) {
        fprintf(stderr, "tonemill: %s; the frames before it were written\n", input.cutReason.c_str());
        return kExitInputError;
    }
    return kExitOk;
}

}  // namespace

Command registerExtract(CLI::App& app) {
    auto options = std::make_shared<ExtractOptions>();
    auto progress = std::make_shared<ProgressFlags>();
    CLI::App* extract = app.add_subcommand("extract", "Write the HDR10+ metadata of a file as JSON, frame by frame");
    extract->add_option("INPUT", options->input, "Video file (MKV, MP4, TS, IVF, AV1 OBU, HEVC) or metadata file")
        ->required()
        ->check(readableFile());
    addFormatOption(extract, "--format", options->format, "Input format (default: from the content or the extension)");
    extract->add_option("--out,-o", options->out, "JSON file to write ('-': standard output)")->required();
    addProgressFlags(extract, *progress, "Never show it (default: when standard error is a terminal)");
    return {extract, [options, progress] {
                options->progress = progress->choice();
                return runExtract(*options);
            }};
}

}  // namespace tonemill::tool
