#pragma once

// FFmpeg's log, owned in one place for the process's lifetime. The
// libraries' own lines (a decoder's complaints about each damaged slice, a
// demuxer's about a cut cluster) would interleave with the tool's one-line
// messages; their errors come back as return codes, which the callers
// report. So once any reader or decoder has started, FFmpeg prints nothing
// for the rest of the process, from every thread (a decoder's frame threads
// log until they are joined), and no later change of level lets lines
// through. A thread that reads a file may capture the first error FFmpeg
// logs meanwhile: demuxers tell of a cut file only there.

#include <string>

namespace tonemill::tool {

// Installs the owner, once; every reader and decoder calls it before it
// opens a file.
void silenceFfmpegLog();

// While it lives, the first line FFmpeg logs on this thread at error level
// or worse is kept (without its line end), nothing printed either way.
class FfmpegErrorCapture {
public:
    FfmpegErrorCapture();
    ~FfmpegErrorCapture();
    FfmpegErrorCapture(const FfmpegErrorCapture&) = delete;
    FfmpegErrorCapture& operator=(const FfmpegErrorCapture&) = delete;
    // Empty while nothing was logged.
    const std::string& error() const { return mError; }

private:
    std::string mError;
    std::string* mOuter;  // a capture this one is nested in, restored at the end
};

}  // namespace tonemill::tool
