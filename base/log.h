#pragma once

// Messages for the Android platform log, all under the tag "libtonemill".
namespace tonemill {

void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tonemill
