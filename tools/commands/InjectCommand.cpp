// `tonemill inject`: puts HDR10+ metadata into a video stream that has none
// (an HEVC Annex-B stream, an AV1 IVF file or OBU stream), one payload per
// frame in presentation order; how the test streams of this project are made.

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/commands/Commands.h"
#include "tools/host/FileHandle.h"
#include "tools/host/LibraryIo.h"
#include "tools/input/Hdr10PlusInjector.h"
#include "tools/input/InputError.h"

namespace tonemill::tool {

int runInject(const InjectOptions& options) {
    std::vector<uint8_t> out;
    size_t written = 0;
    size_t frames = 0;
    try {
        const MetadataInput metadata = readMetadata(options.metadata, options.metadataFormat);
        frames = metadata.frames.size();
        const std::vector<uint8_t> video = readFileBytes(options.video);
        InputFormat format = options.videoFormat;
        if (format == InputFormat::Auto) format = detectFormat(options.video, video);
        out = injectHdr10Plus(options.video, video, format, metadata, &written);
    } catch (const InputError& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitInputError;
    }
    FileHandle file = FileHandle::create(options.out, 0644);
    int error = file ? 0 : errno;
    if (file && fwrite(out.data(), 1, out.size(), file.get()) != out.size()) error = errno;
    if (const int closed = file.close(); error == 0) error = closed;
    if (error != 0) {
        fprintf(stderr, "tonemill: %s: cannot write: %s\n", options.out.c_str(), strerror(error));
        return kExitUsage;
    }
    fprintf(StandardOutput::toolOut(), "wrote %s: %zu frames given HDR10+ metadata (%zu in %s)\n",
            options.out.c_str(), written, frames, options.metadata.c_str());
    return kExitOk;
}

}  // namespace tonemill::tool
