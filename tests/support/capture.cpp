/*
 * Catches log messages and standard output for tests. The liblog hook is a plain function, so its
 * lines land in one list for the whole process; constructing a LogCapture empties that list, and
 * two alive at once would share their lines. Output is caught below stdio by swapping file
 * descriptor 1, which is why stdout is flushed before each swap.
 */
#include "tests/support/capture.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace tonemill::test {

namespace {

std::mutex gLogMutex;
std::vector<LogLine> gLogLines;

// Runs on whichever thread logs, hence the lock. A null tag or message is kept as an empty string.
void collect(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

LogCapture::LogCapture() {
    clear();
    __android_log_set_logger(collect);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

LogCapture::~LogCapture() {
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
}

const std::vector<LogLine>& LogCapture::lines() const { return gLogLines; }

std::vector<std::string> LogCapture::messages() const {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vector<std::string> out;
    for (const auto& line : gLogLines) out.push_back(line.message);
    return out;
}

std::vector<std::string> LogCapture::errors() const {
    std::lock_guard<std::mutex> lock(gLogMutex);
    std::vector<std::string> out;
    for (const auto& line : gLogLines)
        if (line.priority >= ANDROID_LOG_ERROR) out.push_back(line.message);
    return out;
}

void LogCapture::clear() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogLines.clear();
}

std::string captureStdout(const std::function<void()>& body) {
    fflush(stdout);
    FILE* sink = tmpfile();
    if (sink == nullptr) abort();
    const int saved = dup(1);
    dup2(fileno(sink), 1);
    body();
    // Pushes out what body printed while descriptor 1 still leads to the sink; after the next line
    // it would reach the real stdout.
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::string text;
    rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, sink)) > 0) text.append(buffer, n);
    fclose(sink);
    return text;
}

QuietStdout::QuietStdout() {
    fflush(stdout);
    mSaved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
}

QuietStdout::~QuietStdout() {
    fflush(stdout);
    dup2(mSaved, 1);
    close(mSaved);
}

// A newline ends a line rather than separating two: "a\n\nb\n" gives a, an empty line and b, and
// empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace tonemill::test
