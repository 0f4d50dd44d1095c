#pragma once

#include <filesystem>

#include "tools/common/Picture.h"

namespace tonemill::tool {

// What a PNG file says about its colours.
enum class PngColourTag {
    Srgb,       // an sRGB chunk
    DisplayP3,  // cHRM with the Display P3 primaries and gAMA for the sRGB curve
    None,       // nothing (false-colour pictures)
};

// Writes an 8-bit RGB PNG with libpng. Fast deflate settings by default: the
// pictures are large and looked at once. Throws std::runtime_error naming the
// file when it cannot be written.
void writePng(const std::filesystem::path& path, const Rgb8Picture& picture, PngColourTag tag,
              int compressionLevel = 1);

}  // namespace tonemill::tool
