#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/common/FileHandle.h"

namespace tonemill::tool {

// Opens `path` for reading, or throws InputError naming it. `size` receives
// the file's size (0 when it is not a regular file).
FileHandle openInputFile(const std::string& path, uint64_t* size = nullptr);

// Fills up to n bytes at the buffer and returns how many, 0 at the end.
using ChunkRead = std::function<size_t(uint8_t* buffer, size_t n)>;
// Chunks of bytes in memory, as a file would give them.
ChunkRead chunksOf(const std::vector<uint8_t>& bytes);
// Chunks of an open file; InputError naming the byte where reading failed.
ChunkRead chunksOf(const std::string& path, const FileHandle& file);

}  // namespace tonemill::tool
