#include "tools/host/LibraryIo.h"

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/common/OutputTargets.h"

namespace tonemill::tool {

namespace {

FILE* gToolOut = nullptr;
int gRealStdout = -1;
int gToolOutError = 0;  // errno of the first write to the tool's standard output that failed

// Writes to the tool's standard output, keeping the reason of a failure
// until the end of the run (the stream keeps only a flag).
ssize_t writeToolOut(void*, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // write() may take fewer bytes than asked, so the loop goes on from done.
        const ssize_t n = write(gRealStdout, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (gToolOutError == 0) gToolOutError = n < 0 ? errno : EIO;
            return done > 0 ? ssize_t(done) : -1;
        }
        done += size_t(n);
    }
    return ssize_t(done);
}

int closeToolOut(void*) { return close(gRealStdout); }
int gNull = -1;

std::mutex gLogMutex;
std::vector<LogMessage>* gLogSink = nullptr;

// May run on any thread that logs, hence the lock; with no collector alive the sink is null and
// the message is dropped.
void collect(const struct __android_logger_data* data, const char* message) {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLogSink != nullptr)
        gLogSink->push_back({data->priority, data->tag ? data->tag : "", message ? message : ""});
}

}  // namespace

void StandardOutput::start() {
    if (gToolOut != nullptr) return;
    fflush(stdout);
    gRealStdout = dup(1);
    gNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (gRealStdout < 0 || gNull < 0) {
        perror("tonemill: cannot set up standard output");
        exit(2);
    }
    gToolOut = fopencookie(nullptr, "w", {nullptr, writeToolOut, nullptr, closeToolOut});
    if (gToolOut == nullptr) {
        perror("tonemill: cannot set up standard output");
        exit(2);
    }
    dup2(gNull, 1);
    setStandardOutputDescriptor(gRealStdout);
}

FILE* StandardOutput::toolOut() { return gToolOut != nullptr ? gToolOut : stdout; }

int StandardOutput::finish() {
    FILE* const out = toolOut();
    int error = fflush(out) == 0 ? 0 : errno != 0 ? errno : EIO;
    if (out == gToolOut) {
        gToolOut = nullptr;
        if (fclose(out) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        gRealStdout = -1;
        setStandardOutputDescriptor(STDOUT_FILENO);
        if (gToolOutError != 0) error = gToolOutError;
    } else if (error == 0 && ferror(out)) {
        error = EIO;
    }
    return error;
}

int StandardOutput::realStdoutFd() { return gRealStdout >= 0 ? gRealStdout : 1; }

int StandardOutput::withLibraryOutput(int fd, const std::function<void()>& body) {
    // Flushed before the switch, or earlier text would land in fd.
    fflush(stdout);
    if (gToolOut != nullptr) fflush(gToolOut);
    // Drops an old error flag, so that ferror() below speaks for body alone.
    clearerr(stdout);
    dup2(fd, 1);
    body();
    // Buffered library text must reach fd before descriptor 1 goes back to /dev/null.
    int error = fflush(stdout) == 0 ? 0 : errno != 0 ? errno : EIO;
    if (error == 0 && ferror(stdout)) error = EIO;  // a write during `body` failed
    clearerr(stdout);
    if (gNull >= 0) dup2(gNull, 1);
    return error;
}

LogCollector::LogCollector() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gLogSink = new std::vector<LogMessage>();
    __android_log_set_logger(collect);
    __android_log_set_minimum_priority(ANDROID_LOG_VERBOSE);
}

LogCollector::~LogCollector() {
    // The callback is taken out before its list is deleted; a call already under way then finds a
    // null sink once it gets the lock.
    __android_log_set_logger(__android_log_stderr_logger);
    __android_log_set_minimum_priority(ANDROID_LOG_DEFAULT);
    std::lock_guard<std::mutex> lock(gLogMutex);
    delete gLogSink;
    gLogSink = nullptr;
}

std::vector<LogMessage> LogCollector::messages() const {
    std::lock_guard<std::mutex> lock(gLogMutex);
    return gLogSink ? *gLogSink : std::vector<LogMessage>{};
}

void LogCollector::clear() {
    std::lock_guard<std::mutex> lock(gLogMutex);
    if (gLogSink) gLogSink->clear();
}

const char* LogCollector::priorityLetter(int priority) {
    switch (priority) {
        case ANDROID_LOG_VERBOSE: return "V";
        case ANDROID_LOG_DEBUG: return "D";
        case ANDROID_LOG_INFO: return "I";
        case ANDROID_LOG_WARN: return "W";
        case ANDROID_LOG_ERROR: return "E";
        case ANDROID_LOG_FATAL: return "F";
        default: return "?";
    }
}

}  // namespace tonemill::tool
