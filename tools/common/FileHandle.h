#pragma once

#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <functional>

namespace tonemill::tool {

// Owns an open file as a stdio stream, and with it its descriptor: the
// destructor closes it, so no early return or exception leaks one. Every
// file the tool opens goes through a FileHandle; close() is there for
// writers, which must learn whether everything reached the file. Files are
// written through writeFile below.
class FileHandle {
public:
    FileHandle() = default;
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // fopen(3) with `mode` ("rb", "wb", ...). Empty, with errno set, when the
    // file cannot be opened.
    static FileHandle open(const std::filesystem::path& path, const char* mode);
    // Creates or truncates `path` for writing, with `permissions` (before the
    // umask) for a new file; not inherited by child processes; never through
    // a link (ELOOP). Empty, with errno set, on failure.
    static FileHandle create(const std::filesystem::path& path, mode_t permissions);
    // Takes an open descriptor for writing; on failure closes it and is
    // empty, with errno set.
    static FileHandle adopt(int fd);
    // An anonymous temporary file for reading and writing (tmpfile(3)).
    static FileHandle temporary();

    explicit operator bool() const { return mStream != nullptr; }
    FILE* get() const { return mStream; }
    int descriptor() const;

    // Flushes and closes the file now. Returns 0, or the errno of the first
    // failure: a read or write error the stream saw earlier, or the close.
    // An empty handle returns 0.
    int close();

private:
    explicit FileHandle(FILE* stream) : mStream(stream) {}
    FILE* mStream = nullptr;
};

// The one way the tool writes a file: lets `write` fill a hidden partial
// file beside `path` (PartialOutputs.h; with `permissions`, before the umask,
// for a new file; a file replaced keeps its own), and moves it over `path`
// once all of it is written, so that a failure or an interruption leaves the
// previous file as it was. Standard output ("-", /dev/stdout, see
// OutputTargets.h) is written as a stream, and so is a `path` that is a
// device or a pipe (or a link to one). Refused: a `path` that is an input of
// the run, a folder, or a link to anything else (no file is written through
// a link). Throws std::runtime_error "PATH: ..." when refused, when the file
// cannot be created, a byte did not reach it or it cannot be moved into
// place; an exception from `write` leaves through it, the partial file
// removed.
void writeFile(const std::filesystem::path& path, const std::function<void(FILE*)>& write,
               mode_t permissions = 0666);

}  // namespace tonemill::tool
