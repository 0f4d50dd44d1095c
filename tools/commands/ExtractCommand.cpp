// `tonemill extract`: the HDR10+ metadata of any input (a film in a
// container, an HEVC or AV1 stream, raw payloads) as JSON in the common
// layout, one entry per frame in presentation order.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "tools/commands/Commands.h"
#include "tools/host/FileHandle.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/InputError.h"
#include "tools/input/JsonMetadataWriter.h"
#include "tools/output/Progress.h"

namespace tonemill::tool {

namespace {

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

}  // namespace

int runExtract(const ExtractOptions& options) {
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
    // Only frames before the first payload can lack one; JSON has no entry for them.
    size_t first = 0;
    while (first < input.frames.size() && input.frames[first] < 0) ++first;
    if (first > 0)
        fprintf(stderr, "tonemill: %s: the first %zu frames carry no HDR10+ metadata and are left out\n",
                options.input.c_str(), first);
    JsonMetadataDocument document;
    document.payloads = &input.payloads;
    document.frames.assign(input.frames.begin() + static_cast<ptrdiff_t>(first), input.frames.end());
    document.firstFrameIndex = first;
    document.tool = "tonemill extract";
    const std::string text = writeJsonMetadata(document);

    const bool toStdout = options.out == "-";
    FileHandle owned = toStdout ? FileHandle() : FileHandle::create(options.out, 0644);
    FILE* const file = toStdout ? StandardOutput::toolOut() : owned.get();
    int error = file ? 0 : errno;
    if (file && fwrite(text.data(), 1, text.size(), file) != text.size()) error = errno;
    const int flushed = toStdout ? (fflush(file) == 0 ? 0 : errno) : owned.close();
    if (error == 0) error = flushed;
    if (error != 0) {
        fprintf(stderr, "tonemill: %s: cannot write: %s\n", options.out.c_str(), strerror(error));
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

}  // namespace tonemill::tool
