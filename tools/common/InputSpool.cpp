#include "tools/common/InputSpool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace tonemill::tool {

namespace {

struct Spooled {
    std::string openAs;  // /proc/self/fd/N
    dev_t device;        // the pipe or device it was read from
    ino_t inode;
};

std::mutex gMutex;
std::map<std::string, Spooled> gSpooled;  // by the name the user gave

std::string temporaryFolder() {
    const char* folder = getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

// An unnamed file for reading and writing; -1 with errno set on failure.
int anonymousFile(const std::string& folder) {
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    // A file system without O_TMPFILE: a named file, removed at once.
    std::string name = folder + "/.tonemill-input-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}

bool isStream(const struct stat& st) { return S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode); }

}  // namespace

std::string spoolIfStream(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    const bool standardInput = path == "-";
    struct stat st {};
    if (standardInput ? fstat(STDIN_FILENO, &st) != 0 : stat(path.c_str(), &st) != 0)
        return path + ": cannot read: " + strerror(errno);
    if (!isStream(st)) return "";
    for (const auto& [given, spooled] : gSpooled)
        if (given == path || (spooled.device == st.st_dev && spooled.inode == st.st_ino))
            return path + ": is the same stream as the input " + given +
                   ", already read: a run reads one input at most from standard input or a pipe";

    // Opened blocking: a named pipe waits for its writer, as a reader should.
    const int source = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return path + ": cannot read: " + strerror(errno);
    const std::string folder = temporaryFolder();
    const int copy = anonymousFile(folder);
    std::string failure;
    if (copy < 0) failure = path + ": cannot make a temporary file in " + folder + " to hold it: " + strerror(errno);
    // Chunks of 1 MB: memory stays flat whatever the input's length.
    std::vector<char> buffer(1 << 20);
    unsigned long long total = 0;
    while (failure.empty()) {
        const ssize_t n = read(source, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = path + ": cannot read: " + strerror(errno);
            break;
        }
        for (ssize_t done = 0; done < n && failure.empty();) {
            const ssize_t w = write(copy, buffer.data() + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) failure = path + ": cannot copy it into a temporary file in " + folder + ": " + strerror(errno);
            else done += w;
        }
        total += static_cast<unsigned long long>(n);
    }
    if (!standardInput) close(source);
    if (!failure.empty()) {
        if (copy >= 0) close(copy);
        return failure;
    }
    // The descriptor stays open for the run: readers open the copy by its
    // /proc name, each with its own offset.
    gSpooled[path] = {"/proc/self/fd/" + std::to_string(copy), st.st_dev, st.st_ino};
    fprintf(stderr, "note: %s: copied into an unnamed temporary file in %s to be read more than once (%llu bytes)\n",
            standardInput ? "standard input" : path.c_str(), folder.c_str(), total);
    return "";
}

std::string readablePath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gMutex);
    const auto found = gSpooled.find(path);
    if (found != gSpooled.end()) return found->second.openAs;
    return path == "-" ? "/dev/stdin" : path;
}

}  // namespace tonemill::tool
