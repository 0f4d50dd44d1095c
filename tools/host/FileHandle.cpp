/*
 * Owns one stdio stream and closes it once, through close() or the destructor. An empty handle
 * holds null: a failed open, a moved-from handle and a closed one look the same, and the reason
 * for a failed open is left in errno.
 */
#include "tools/host/FileHandle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
        // Closing the descriptor may change errno, and the caller needs the reason fdopen() gave.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return FileHandle(stream);
}

FileHandle FileHandle::temporary() { return FileHandle(tmpfile()); }

int FileHandle::descriptor() const { return mStream != nullptr ? fileno(mStream) : -1; }

int FileHandle::close() {
    // Emptied first, so a second call, such as the destructor's, finds null and returns 0.
    FILE* const stream = std::exchange(mStream, nullptr);
    if (stream == nullptr) return 0;
    // The stream keeps only a flag for an earlier failure; errno most likely
    // still tells its reason, unless the close fails with a fresher one.
    const bool failedEarlier = ferror(stream) != 0;
    // Saved before fclose(), which can overwrite it.
    const int earlier = errno;
    if (fclose(stream) != 0) return errno != 0 ? errno : EIO;
    if (failedEarlier) return earlier != 0 ? earlier : EIO;
    return 0;
}

}  // namespace tonemill::tool
