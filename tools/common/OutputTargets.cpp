#include "tools/common/OutputTargets.h"

#include "tools/common/InputSpool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace fs = std::filesystem;

namespace tonemill::tool {

namespace {

std::atomic<int> gStandardOutput{STDOUT_FILENO};

// A name of descriptor `fd` of this process, as /dev and /proc give them.
bool namesDescriptor(const std::string& path, int fd, const char* device) {
    const std::string n = std::to_string(fd);
    return path == device || path == "/dev/fd/" + n || path == "/proc/self/fd/" + n ||
           path == "/proc/" + std::to_string(getpid()) + "/fd/" + n;
}

struct Input {
    dev_t device;
    ino_t inode;
    std::string path;
};

std::mutex gInputsMutex;
std::vector<Input> gInputs;

std::vector<Input> inputs() {
    std::lock_guard<std::mutex> lock(gInputsMutex);
    return gInputs;
}

}  // namespace

int standardOutputDescriptor() { return gStandardOutput.load(); }
void setStandardOutputDescriptor(int fd) { gStandardOutput.store(fd); }

bool isStandardOutput(const std::string& path) {
    return path == "-" || namesDescriptor(fs::path(path).lexically_normal().string(), 1, "/dev/stdout");
}

bool isStandardInput(const std::string& path) {
    return path == "-" || namesDescriptor(fs::path(path).lexically_normal().string(), 0, "/dev/stdin");
}

fs::path withoutTrailingSlash(fs::path path) {
    while (path.filename().empty() && path.has_parent_path() && path.parent_path() != path)
        path = path.parent_path();
    return path;
}

void protectInputs(const std::vector<std::string>& paths, const std::vector<std::string>& outputs) {
    {
        std::lock_guard<std::mutex> lock(gInputsMutex);
        for (const std::string& path : paths) {
            struct stat st {};
            // A spooled input is its copy; standard input counts when it is a file.
            if (path.empty() || stat(readablePath(path).c_str(), &st) != 0) continue;
            if (isStandardInput(path) && !S_ISREG(st.st_mode)) continue;
            gInputs.push_back({st.st_dev, st.st_ino, path});
        }
    }
    for (const std::string& output : outputs)
        if (!output.empty() && !isStandardOutput(output)) refuseOutputOverInput(output);
}

void refuseOutputOverInput(const fs::path& output) {
    struct stat st {};
    if (stat(output.c_str(), &st) != 0) return;
    for (const Input& input : inputs())
        if (input.device == st.st_dev && input.inode == st.st_ino)
            throw std::runtime_error(output.string() + ": is the input " + input.path +
                                     " (the same file); an output never replaces an input: choose another");
}

void refuseFolderOverInput(const fs::path& folder) {
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return;
    for (const Input& input : inputs()) {
        // The input's folders up to the root, as they are on disk (links
        // resolved), against the folder.
        std::error_code ec;
        const fs::path real = fs::canonical(readablePath(input.path), ec);  // "-": the file behind it
        if (ec) continue;
        for (fs::path p = real; !p.empty(); p = p.parent_path()) {
            struct stat up {};
            if (stat(p.c_str(), &up) == 0 && up.st_dev == st.st_dev && up.st_ino == st.st_ino)
                throw std::runtime_error(folder.string() + ": holds the input " + input.path +
                                         ", which replacing the folder would remove; choose another --out");
            if (p == p.parent_path()) break;
        }
    }
}

}  // namespace tonemill::tool
