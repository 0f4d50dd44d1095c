#include "tools/common/FileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tools/common/OutputTargets.h"
#include "tools/common/PartialOutputs.h"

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, permissions);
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

std::runtime_error cannotWrite(const std::filesystem::path& path, int error) {
    return std::runtime_error(path.string() + ": cannot write: " + strerror(error));
}

void fill(FileHandle& file, const std::function<void(FILE*)>& write, const std::filesystem::path& path) {
    if (!file) throw cannotWrite(path, errno);
    // The files are written in large pieces, many of them megabytes long.
    setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    write(file.get());
    if (const int error = file.close()) throw cannotWrite(path, error);
}

// A device or a pipe, written where it is. Opened without creating or
// truncating anything, and checked once open: a regular file put there
// meanwhile is not written over.
void writeStream(const std::filesystem::path& path, const std::function<void(FILE*)>& write) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw cannotWrite(path, errno);
    struct stat opened {};
    if (fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode)) {
        ::close(fd);
        throw std::runtime_error(path.string() + ": cannot write: it changed while it was opened");
    }
    FileHandle file = FileHandle::adopt(fd);
    fill(file, write, path);
}

}  // namespace

void writeFile(const std::filesystem::path& path, const std::function<void(FILE*)>& write, mode_t permissions) {
    if (isStandardOutput(path.string())) {
        FileHandle file = FileHandle::adopt(fcntl(standardOutputDescriptor(), F_DUPFD_CLOEXEC, 0));
        fill(file, write, path);
        return;
    }
    refuseOutputOverInput(path);
    struct stat existing {};
    const bool exists = lstat(path.c_str(), &existing) == 0;
    if (exists && S_ISLNK(existing.st_mode)) {
        // A link to a device or a pipe (/dev/stderr) is written through;
        // a link to anything else is refused: the tool writes beside a
        // file and moves its own over it, which would replace the link, and
        // writing through it would replace what someone aimed it at.
        struct stat aimed {};
        if (stat(path.c_str(), &aimed) == 0 && !S_ISREG(aimed.st_mode) && !S_ISDIR(aimed.st_mode))
            return writeStream(path, write);
        throw std::runtime_error(path.string() +
                                 ": is a symbolic link; the tool writes no file through a link: give its target, "
                                 "or remove it");
    }
    if (exists && S_ISDIR(existing.st_mode)) throw cannotWrite(path, EISDIR);
    if (exists && !S_ISREG(existing.st_mode)) return writeStream(path, write);
    PartialPath beside = PartialPath::create(path, PartialPath::Kind::File, permissions);
    FileHandle file = FileHandle::adopt(beside.takeDescriptor());
    // A file replaced keeps its permissions.
    if (file && exists && fchmod(file.descriptor(), existing.st_mode & 07777) != 0) throw cannotWrite(path, errno);
    fill(file, write, path);
    beside.moveOver(path);
}

}  // namespace tonemill::tool
