#pragma once

#include <cstdint>
#include <string>

#include "tools/common/FileHandle.h"

namespace tonemill::tool {

// Opens `path` for reading, or throws InputError naming it. `size` receives
// the file's size (0 when it is not a regular file).
FileHandle openInputFile(const std::string& path, uint64_t* size = nullptr);

}  // namespace tonemill::tool
