#include "tools/output/PngWriter.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/common/FileHandle.h"

namespace tonemill::tool {

namespace {

// libpng reports errors by longjmp; everything between setjmp and the end of
// this function is plain data, so nothing needs unwinding. Returns libpng's
// message, or an empty string on success.
std::string writeRows(FILE* file, const Rgb8Picture& picture, png_bytep* rows, PngColourTag tag, int level) {
    static thread_local char message[256];
    message[0] = '\0';
    png_structp png = png_create_write_struct(
        PNG_LIBPNG_VER_STRING, nullptr,
        [](png_structp p, png_const_charp text) {
            snprintf(message, sizeof message, "%s", text);
            png_longjmp(p, 1);
        },
        // Warnings (memory running short, before the error that stops the
        // write) would be lines of libpng's own on standard error.
        [](png_structp, png_const_charp) {});
    if (png == nullptr) return "libpng could not start";
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return "libpng could not start";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return message[0] ? message : "libpng failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(picture.width), png_uint_32(picture.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (tag == PngColourTag::Srgb) {
        png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    } else if (tag == PngColourTag::DisplayP3) {
        png_set_gAMA(png, info, 1.0 / 2.2);
        png_set_cHRM(png, info, 0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060);
    }
    png_set_compression_level(png, level);
    // The Sub filter alone: most of the gain of adaptive filtering on smooth
    // pictures for a fraction of its time.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_strategy(png, Z_RLE);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return "";
}

}  // namespace

void writePng(const std::filesystem::path& path, const Rgb8Picture& picture, PngColourTag tag,
              int compressionLevel) {
    // The row pointers are computed from width and height, so the buffer must match them exactly:
    // 4 x 2 pixels need 24 bytes.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != size_t(picture.width) * size_t(picture.height) * 3)
        throw std::runtime_error(path.string() + ": cannot write an empty or malformed picture");
    std::vector<png_bytep> rows(size_t(picture.height));
    for (int y = 0; y < picture.height; ++y)
        rows[size_t(y)] = const_cast<png_bytep>(picture.pixel(0, y));
    writeFile(path, [&](FILE* file) {
        const std::string failure = writeRows(file, picture, rows.data(), tag, compressionLevel);
        if (!failure.empty()) throw std::runtime_error(path.string() + ": cannot write: " + failure);
    });
}

}  // namespace tonemill::tool
