#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tonemill::test {

// One message sent to the platform log.
struct LogLine {
    int priority;
    std::string tag;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// Collects platform log messages through liblog's own logger hook, with the
// minimum priority lowered so that debug messages arrive, for the lifetime of
// the object.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const std::vector<LogLine>& lines() const;
    std::vector<std::string> messages() const;
    // Messages at error priority (ANDROID_LOG_ERROR) and above.
    std::vector<std::string> errors() const;
    void clear();
};

// Runs `body` with file descriptor 1 redirected to a temporary file and
// returns everything written to stdout meanwhile.
std::string captureStdout(const std::function<void()>& body);

// Points file descriptor 1 at /dev/null while it lives: the library's trace
// lines are dropped. Touches no heap.
class QuietStdout {
public:
    QuietStdout();
    ~QuietStdout();
    QuietStdout(const QuietStdout&) = delete;
    QuietStdout& operator=(const QuietStdout&) = delete;

private:
    int mSaved;
};

// Splits captured output into lines (without their newlines).
std::vector<std::string> splitLines(const std::string& text);

}  // namespace tonemill::test
