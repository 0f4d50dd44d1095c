#include "tools/common/PartialOutputs.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/Progress.h"

namespace fs = std::filesystem;

namespace tonemill::tool {

namespace {

constexpr const char* kPartialMark = ".tonemill-partial-";

struct Entry {
    fs::path path;
    fs::path target;
    PartialPath::Kind kind;
};

// Everything begun and not finished, and the lock that keeps it still while
// an interruption removes it: creating, moving and removing a partial path
// hold it, so the interruption sees each one either whole or gone. Never
// destroyed: the interruption's thread may use it while the process ends.
struct Registry {
    std::recursive_mutex mutex;
    std::vector<Entry> entries;
};
Registry& registry() {
    static Registry* const r = new Registry();
    return *r;
}

bool isOurPartialFolder(const fs::path& folder) {
    std::lock_guard<std::recursive_mutex> lock(registry().mutex);
    for (const Entry& e : registry().entries)
        if (e.kind == PartialPath::Kind::Folder && e.path == folder) return true;
    return false;
}

void forget(const fs::path& path) {
    std::vector<Entry>& entries = registry().entries;
    for (auto it = entries.begin(); it != entries.end(); ++it)
        if (it->path == path) {
            entries.erase(it);
            return;
        }
}

void removePath(const fs::path& path, PartialPath::Kind kind) {
    std::error_code ec;
    if (kind == PartialPath::Kind::Folder)
        fs::remove_all(path, ec);
    else
        fs::remove(path, ec);
}

// Whether `name` is one this tool gives a partial file or folder.
bool isPartialName(const std::string& name) {
    return name.size() > 1 && name[0] == '.' &&
           (name.find(kPartialMark) != std::string::npos || name.find(kOldOutputMark) != std::string::npos);
}

// Removes, from a folder locked against other runs, the partial files and
// folders no live process holds: those of a run that was killed (SIGKILL,
// a crash, a lost machine), whose locks went with it.
void removeLeftovers(const fs::path& folder) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!isPartialName(name)) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // Only what this tool makes: regular files and folders, never a link.
        const bool ours = fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
        if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0)
            removePath(entry.path(), S_ISDIR(st.st_mode) ? PartialPath::Kind::Folder : PartialPath::Kind::File);
        ::close(fd);
    }
}

// The folders this thread has locked, so that a nested lock of the same one
// does not wait for itself.
thread_local std::set<std::string> tLockedFolders;

// Runs `body(locked)` with `folder` flocked, `locked` false where the file
// system refuses to lock a folder (or it cannot be opened: `body` then meets
// the error itself).
void lockFolder(const fs::path& given, const std::function<void(bool)>& body) {
    const fs::path folder = given.empty() ? fs::path(".") : given;
    if (tLockedFolders.count(folder.string()) > 0) return body(true);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int locked = fd >= 0 ? -1 : 0;
    while (fd >= 0 && (locked = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct Release {
        int fd;
        std::string folder;
        bool held;
        ~Release() {
            if (held) tLockedFolders.erase(folder);
            if (fd >= 0) ::close(fd);  // and with it the lock
        }
    } release{fd, folder.string(), fd >= 0 && locked == 0};
    if (release.held) tLockedFolders.insert(folder.string());
    body(release.held);
}

// As writeFile and OutputFolder have always said it.
std::runtime_error cannotCreate(const fs::path& target, PartialPath::Kind kind, int error) {
    if (kind == PartialPath::Kind::File) return std::runtime_error(target.string() + ": cannot write: " + strerror(error));
    return std::runtime_error(folderOf(target).string() + ": cannot create a folder there: " + strerror(error));
}

}  // namespace

PartialPath::~PartialPath() {
    if (!mPath.empty()) {
        std::lock_guard<std::recursive_mutex> lock(registry().mutex);
        removePath(mPath, mKind);
        forget(mPath);
    }
    if (mLock >= 0) ::close(mLock);
}

PartialPath::PartialPath(PartialPath&& other) noexcept
    : mPath(std::exchange(other.mPath, {})), mKind(other.mKind),
      mLock(std::exchange(other.mLock, -1)) {}

PartialPath& PartialPath::operator=(PartialPath&& other) noexcept {
    if (this != &other) {
        PartialPath gone(std::move(*this));
        mPath = std::exchange(other.mPath, {});
        mKind = other.mKind;
        mLock = std::exchange(other.mLock, -1);
    }
    return *this;
}

PartialPath PartialPath::create(const fs::path& target, Kind kind, mode_t permissions) {
    static std::atomic<unsigned> serial{0};
    const fs::path folder = folderOf(target);
    PartialPath made;
    int error = 0;
    auto make = [&] {
        std::lock_guard<std::recursive_mutex> lock(registry().mutex);
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path path = folder / ("." + target.filename().string() + kPartialMark + std::to_string(getpid()) +
                                            "-" + std::to_string(serial++));
            int fd = -1;
            if (kind == Kind::File) {
                // Read and write: a lock on a network file system needs a
                // descriptor open for writing.
                fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
            } else if (mkdir(path.c_str(), 0777) == 0) {
                fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    error = errno;
                    rmdir(path.c_str());
                    errno = error;
                }
            }
            if (fd < 0) {
                if (errno == EEXIST) continue;
                error = errno;
                return;
            }
            flock(fd, LOCK_EX | LOCK_NB);  // new: nobody else holds it; where locks fail, no later run removes it
            made.mPath = path;
            made.mKind = kind;
            made.mLock = fd;
            registry().entries.push_back({path, target, kind});
            return;
        }
        error = EEXIST;
    };
    // A partial file inside a partial folder of this run needs no lock: no
    // other run looks there.
    if (isOurPartialFolder(folder))
        make();
    else
        lockFolder(folder, [&](bool locked) {
            if (locked) removeLeftovers(folder);
            make();
        });
    if (made.mPath.empty()) throw cannotCreate(target, kind, error);
    return made;
}

int PartialPath::takeDescriptor() const { return mLock >= 0 ? fcntl(mLock, F_DUPFD_CLOEXEC, 0) : -1; }

void PartialPath::moveOver(const fs::path& target, const std::function<void()>& beforeMove,
                           const std::function<void()>& afterMove) {
    auto move = [&] {
        {
            // The check, the previous output moved aside and the rename are
            // one step for an interruption too.
            std::lock_guard<std::recursive_mutex> lock(registry().mutex);
            if (beforeMove) beforeMove();
            if (rename(mPath.c_str(), target.c_str()) != 0)
                throw std::runtime_error(target.string() + ": cannot write: " + strerror(errno));
            forget(mPath);
            mPath.clear();
        }
        if (afterMove) afterMove();
    };
    const fs::path folder = folderOf(target);
    if (isOurPartialFolder(folder))
        move();
    else
        lockFolder(folder, [&](bool) { move(); });
    if (mLock >= 0) ::close(mLock);
    mLock = -1;
}

fs::path folderOf(const fs::path& target) {
    return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

void withFolderLocked(const fs::path& folder, const std::function<void()>& body) {
    lockFolder(folder, [&](bool) { body(); });
}

namespace {

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void writeToStandardError(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// On the interruption's thread: removes what the run began, says so, and
// ends the process by the signal. The registry stays locked to the end, so
// no thread begins or finishes a file meanwhile.
[[noreturn]] void endInterrupted(int signal) {
    registry().mutex.lock();
    std::vector<Entry>& entries = registry().entries;
    std::string targets;
    std::set<fs::path> folders;
    for (const Entry& e : entries)
        if (e.kind == PartialPath::Kind::Folder) folders.insert(e.path);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        removePath(it->path, it->kind);
        // Files inside a folder of the run belong to the folder's target.
        if (folders.count(folderOf(it->path)) == 0) targets += (targets.empty() ? "" : ", ") + it->target.string();
    }
    // A progress bar's line is ended where it stands.
    std::string text = Progress::lineOpen() ? "\n" : "";
    text += std::string("tonemill: interrupted by ") + signalName(signal);
    text += targets.empty() ? "\n" : ": " + targets + " not written (the partial output removed)\n";
    writeToStandardError(text);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    raise(signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + signal);  // should the signal not end it
}

void* takeSignals(void* set) {
    int signal = 0;
    while (sigwait(static_cast<const sigset_t*>(set), &signal) != 0) {
    }
    endInterrupted(signal);
}

}  // namespace

void takeInterruptions() {
    ::signal(SIGPIPE, SIG_IGN);
    static sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    // Blocked in every thread (threads started later inherit the mask), and
    // taken by one of its own: whatever the others are doing, the clean-up
    // runs on a thread that is free to take locks and remove folders. Its
    // stack is small (the default would take 8 MB of the address space, which
    // a limit such as `ulimit -v` counts); should it not start, the signals
    // keep their default action.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 256 << 10);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, takeSignals, &set) != 0) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    pthread_attr_destroy(&attributes);
}

}  // namespace tonemill::tool
