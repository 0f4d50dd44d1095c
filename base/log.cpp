/*
 * Both functions pass their variadic arguments on as a va_list to __android_log_vprint and differ
 * only in priority; they share no state beyond the constant tag.
 */
#include "base/log.h"

#include <android/log.h>

#include <cstdarg>

namespace tonemill {

namespace {
constexpr const char* kTag = "libtonemill";
}

void logError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_ERROR, kTag, format, args);
    va_end(args);
}

void logDebug(const char* format, ...) {
    va_list args;
    va_start(args, format);
    __android_log_vprint(ANDROID_LOG_DEBUG, kTag, format, args);
    va_end(args);
}

}  // namespace tonemill
