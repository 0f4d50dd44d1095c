#include "tools/common/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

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

void writeFile(const std::filesystem::path& path, const std::function<void(FILE*)>& write, mode_t permissions) {
    auto cannotWrite = [&](int error) {
        return std::runtime_error(path.string() + ": cannot write: " + strerror(error));
    };
    FileHandle file = FileHandle::create(path, permissions);
    if (!file) throw cannotWrite(errno);
    // The files are written in large pieces, many of them megabytes long.
    setvbuf(file.get(), nullptr, _IOFBF, 1 << 20);
    write(file.get());
    if (const int error = file.close()) throw cannotWrite(error);
}

}  // namespace tonemill::tool
