#include "tools/common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

namespace tonemill::tool {

FileHandle::~FileHandle() { close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : mStream(std::exchange(other.mStream, nullptr)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        close();
        mStream = std::exchange(other.mStream, nullptr);
    }
    return *this;
}

FileHandle FileHandle::open(const std::filesystem::path& path, const char* mode) {
    return FileHandle(fopen(path.c_str(), mode));
}

FileHandle FileHandle::create(const std::filesystem::path& path, mode_t permissions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, permissions);
    if (fd < 0) return FileHandle();
    return adopt(fd);
}

FileHandle FileHandle::adopt(int fd) {
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return FileHandle(stream);
}

FileHandle FileHandle::temporary() { return FileHandle(tmpfile()); }

int FileHandle::descriptor() const { return mStream != nullptr ? fileno(mStream) : -1; }

int FileHandle::close() {
    FILE* const stream = std::exchange(mStream, nullptr);
    if (stream == nullptr) return 0;
    // The stream keeps only a flag for an earlier failure; errno most likely
    // still tells its reason, unless the close fails with a fresher one.
    const bool failedEarlier = ferror(stream) != 0;
    const int earlier = errno;
    if (fclose(stream) != 0) return errno != 0 ? errno : EIO;
    if (failedEarlier) return earlier != 0 ? earlier : EIO;
    return 0;
}

namespace {

// A file being written beside its target under a hidden name, removed unless
// it was moved into place.
class FileBeside {
public:
    // Creates it in the target's folder, new (O_EXCL) with `permissions`
    // before the umask. Returns -1 with errno set when it cannot be made.
    int create(const std::filesystem::path& target, mode_t permissions) {
        static std::atomic<unsigned> serial{0};
        const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            mPath = folder / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()) + "-" +
                              std::to_string(serial++));
            const int fd = ::open(mPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
            if (fd >= 0 || errno != EEXIST) {
                if (fd < 0) mPath.clear();
                return fd;
            }
        }
        mPath.clear();
        return -1;
    }
    ~FileBeside() {
        if (!mPath.empty()) unlink(mPath.c_str());
    }
    // Moves it over `target`. Returns 0 or the errno of the failure.
    int moveTo(const std::filesystem::path& target) {
        if (rename(mPath.c_str(), target.c_str()) != 0) return errno;
        mPath.clear();
        return 0;
    }

private:
    std::filesystem::path mPath;
};

std::runtime_error cannotWrite(const std::filesystem::path& path, int error) {
    return std::runtime_error(path.string() + ": cannot write: " + strerror(error));
}

void fill(FileHandle& file, const std::function<void(FILE*)>& write, const std::filesystem::path& path) {
    // The files are written in large pieces, many of them megabytes long.
    setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    write(file.get());
    if (const int error = file.close()) throw cannotWrite(path, error);
}

}  // namespace

void writeFile(const std::filesystem::path& path, const std::function<void(FILE*)>& write, mode_t permissions) {
    struct stat existing {};
    const bool exists = stat(path.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device, a pipe or a folder: written (or refused) where it is.
        FileHandle file = FileHandle::create(path, permissions);
        if (!file) throw cannotWrite(path, errno);
        fill(file, write, path);
        return;
    }
    // A link to a file replaces the file, not the link.
    std::error_code ec;
    std::filesystem::path target = path;
    if (exists && std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec)))
        target = std::filesystem::canonical(path, ec);
    if (ec) throw cannotWrite(path, ec.value());
    FileBeside beside;
    const int fd = beside.create(target, permissions);
    if (fd < 0) throw cannotWrite(path, errno);
    // A file replaced keeps its permissions.
    if (exists && fchmod(fd, existing.st_mode & 07777) != 0) {
        const int error = errno;
        ::close(fd);
        throw cannotWrite(path, error);
    }
    FileHandle file = FileHandle::adopt(fd);
    if (!file) throw cannotWrite(path, errno);
    fill(file, write, path);
    if (const int error = beside.moveTo(target)) throw cannotWrite(path, error);
}

}  // namespace tonemill::tool
