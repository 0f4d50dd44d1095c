// `tonemill inject`: puts HDR10+ metadata into a video stream that has none
// (an HEVC Annex-B stream, an AV1 IVF file or OBU stream), one payload per
// frame in presentation order; how the test streams of this project are made.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/OutputTargets.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/Hdr10PlusInjector.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

struct InjectOptions {
    std::string video;
    InputFormat videoFormat = InputFormat::Auto;
    std::string metadata;
    InputFormat metadataFormat = InputFormat::Auto;
    std::string out;
};

// Inject writes into IVF among the containers; anything else is refused
// before the whole file is read.
bool canInjectInto(const std::string& path, InputFormat format) {
    if (format == InputFormat::Hevc || format == InputFormat::Av1) return true;
    if (format != InputFormat::Container) return false;
    const std::vector<uint8_t> head = readFileHead(path, 4);
    return head.size() == 4 && memcmp(head.data(), "DKIF", 4) == 0;
}

int runInject(const InjectOptions& options) {
    try {
        protectInputs({options.video, options.metadata}, {options.out});
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    std::vector<uint8_t> out;
    size_t written = 0;
    size_t frames = 0;
    try {
        const MetadataInput metadata = readMetadata(options.metadata, options.metadataFormat);
        frames = metadata.frames.size();
        InputFormat format = options.videoFormat;
        if (format == InputFormat::Auto) format = detectFormat(options.video, readFileHead(options.video, 4096));
        if (!canInjectInto(options.video, format))
            throw InputError(options.video + ": HDR10+ can be put into an HEVC Annex-B stream, an IVF file or an AV1 OBU stream");
        // The video is read as strictly as `inspect` reads it (only a stream
        // without HDR10+ is accepted), so no stream the readers refuse is written.
        const MetadataInput stream = readMetadata(options.video, format, nullptr, PayloadNeed::NoneAccepted);
        if (stream.wasCut()) {
            fprintf(stderr, "tonemill: %s; nothing was written\n", stream.cutReason.c_str());
            return kExitInputError;
        }
        out = injectHdr10Plus(options.video, readFileBytes(options.video), format, metadata, &written);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    if (written == 0) {
        fprintf(stderr, "tonemill: %s: no frame of it was given HDR10+ metadata (%zu frames in %s); nothing was written\n",
                options.video.c_str(), frames, options.metadata.c_str());
        return kExitUsage;
    }
    try {
        // An empty vector's data() may be null, which fwrite must not be given.
        writeFile(options.out, [&](FILE* file) { if (!out.empty()) fwrite(out.data(), 1, out.size(), file); }, 0644);
    } catch (const std::runtime_error& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    // With the video on standard output, the summary goes to standard error.
    fprintf(isStandardOutput(options.out) ? stderr : StandardOutput::toolOut(),
            "wrote %s: %zu frames given HDR10+ metadata (%zu in %s)\n",
            options.out.c_str(), written, frames, options.metadata.c_str());
    return kExitOk;
}

}  // namespace

Command registerInject(CLI::App& app) {
    auto options = std::make_shared<InjectOptions>();
    InjectOptions& o = *options;
    CLI::App* inject = app.add_subcommand(
        "inject", "Put HDR10+ metadata into an HEVC stream, an IVF file or an AV1 OBU stream that has none");
    inject->add_option("VIDEO", o.video, "HEVC Annex-B stream, AV1 in IVF or AV1 OBU stream")
        ->required()
        ->check(readableFile());
    inject->add_option("--metadata,-m", o.metadata, "Metadata for its frames in presentation order (any input)")
        ->required()
        ->check(readableFile());
    addFormatOption(inject, "--format", o.videoFormat, "Format of VIDEO (default: from the content or the extension)");
    addFormatOption(inject, "--metadata-format", o.metadataFormat, "Format of the metadata file");
    inject->add_option("--out,-o", o.out, "File to write ('-': standard output)")->required();
    return {inject, [options] { return runInject(*options); }};
}

}  // namespace tonemill::tool
