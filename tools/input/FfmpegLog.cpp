#include "tools/input/FfmpegLog.h"

#include <cstdarg>

extern "C" {
#include <libavutil/log.h>
}

namespace tonemill::tool {

namespace {

thread_local std::string* tCapturedError = nullptr;

void keepFirstErrorOnly(void* context, int level, const char* format, va_list args) {
    std::string* captured = tCapturedError;
    if (captured == nullptr || level > AV_LOG_ERROR || !captured->empty()) return;
    char line[512];
    int printPrefix = 0;
    av_log_format_line(context, level, format, args, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    *captured = text.empty() ? "damaged data" : text;
}

}  // namespace

void silenceFfmpegLog() {
    static const bool installed = [] {
        // The level too, for code of FFmpeg's that asks it before it formats a line.
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(keepFirstErrorOnly);
        return true;
    }();
    (void)installed;
}

FfmpegErrorCapture::FfmpegErrorCapture() : mOuter(tCapturedError) {
    silenceFfmpegLog();
    tCapturedError = &mError;
}

FfmpegErrorCapture::~FfmpegErrorCapture() { tCapturedError = mOuter; }

}  // namespace tonemill::tool
