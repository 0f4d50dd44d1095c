#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tonemill::tool {

// The library prints its trace lines to standard output. The tool keeps them
// apart from its own output: from start() on, the tool writes to a duplicate
// of the real standard output (toolOut()), and file descriptor 1, which the
// library writes to, points at /dev/null unless a caller aims it elsewhere for
// a while.
class StandardOutput {
public:
    // Takes the real standard output for the tool and silences descriptor 1.
    static void start();
    // The tool's own standard output (the real one, whatever descriptor 1 holds).
    static FILE* toolOut();
    // Flushes and closes the tool's standard output at the end of a run.
    // Returns 0, or the errno of the first write that did not get there
    // (EIO when it is no longer known): a full disk, a closed pipe.
    static int finish();
    // Runs `body` with descriptor 1 aimed at `fd` (the library's output goes
    // there), then back at /dev/null. Returns 0, or the errno of a write of
    // the library's output that failed (EIO when it is no longer known).
    static int withLibraryOutput(int fd, const std::function<void()>& body);
    // Descriptor of the real standard output, for library output meant for it.
    static int realStdoutFd();
};

// One message the library sent to the platform log.
struct LogMessage {
    int priority;
    std::string tag;
    std::string text;
};

// Collects platform log messages (all priorities) while it lives, from any
// thread; restores liblog's stderr logger afterwards.
class LogCollector {
public:
    LogCollector();
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    std::vector<LogMessage> messages() const;
    void clear();
    // "E" for error, "D" for debug, ...
    static const char* priorityLetter(int priority);
};

}  // namespace tonemill::tool
