#include "tools/input/PictureConversion.h"

#include <zimg.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "tools/common/ParallelFor.h"

namespace tonemill::tool {

namespace {

// One thread converts a picture whole. More split it in bands of this many
// rows (a multiple of every vertical subsampling), converted on their own,
// whose rows come out as they do from the whole picture: the result is the
// same whatever the number of threads. (A band reads rows it does not show,
// which zimg takes as a resize: whole, a picture converts about a third
// faster.)
constexpr int kBandRows = 64;
// Rows read above and below a band: more than the bilinear chroma filter
// reaches, so a band's rows come out as they would from the whole picture.
constexpr int kMarginRows = 16;
// zimg wants plane addresses and strides aligned to the processor's vector
// size (32 bytes on x86-64; 64 with AVX-512): 64 covers them all.
constexpr size_t kAlignment = 64;

size_t alignUp(size_t n) { return (n + kAlignment - 1) / kAlignment * kAlignment; }

struct AlignedFree {
    void operator()(void* p) const { std::free(p); }
};
using AlignedBuffer = std::unique_ptr<uint8_t, AlignedFree>;

AlignedBuffer allocateAligned(size_t bytes) {
    void* p = std::aligned_alloc(kAlignment, alignUp(std::max<size_t>(bytes, 1)));
    if (p == nullptr) throw std::bad_alloc();
    return AlignedBuffer(static_cast<uint8_t*>(p));
}

// zimg's last error; memory running out is the machine's limit, not the
// picture's fault, and leaves as std::bad_alloc.
std::string zimgError() {
    char message[1024] = {};
    if (zimg_get_last_error(message, sizeof message) == ZIMG_ERROR_OUT_OF_MEMORY) throw std::bad_alloc();
    return message;
}

zimg_chroma_location_e zimgChromaLocation(ChromaLocation l) {
    switch (l) {
        case ChromaLocation::Center: return ZIMG_CHROMA_CENTER;
        case ChromaLocation::TopLeft: return ZIMG_CHROMA_TOP_LEFT;
        case ChromaLocation::Top: return ZIMG_CHROMA_TOP;
        case ChromaLocation::BottomLeft: return ZIMG_CHROMA_BOTTOM_LEFT;
        case ChromaLocation::Bottom: return ZIMG_CHROMA_BOTTOM;
        case ChromaLocation::Unspecified:
        case ChromaLocation::Left: break;
    }
    return ZIMG_CHROMA_LEFT;
}

// One band's geometry: which source rows it reads, and what of them it shows.
struct Band {
    int top = 0;        // first output row
    int rows = 0;       // output rows
    int sourceTop = 0;  // first source row read (a multiple of the vertical subsampling)
    int sourceRows = 0;  // rows read, padded to a multiple of the vertical subsampling
};

Band bandAt(const YcbcrPicture& in, int bandRows, int index) {
    Band b;
    b.top = index * bandRows;
    b.rows = std::min(bandRows, in.height - b.top);
    if (b.rows < bandRows && b.top > 0) {
        // A short last band is taken as a whole one ending at the bottom (its
        // top on a multiple of 4 rows), overlapping the band before: zimg
        // places chroma wrongly when a band shows only a small part of the
        // rows it reads (seen with 4:2:2 and fewer than half). The rows
        // both bands write get the same values.
        b.top = std::max(0, in.height - bandRows) / 4 * 4;
        b.rows = in.height - b.top;
    }
    b.sourceTop = std::max(0, b.top - kMarginRows);
    const int end = std::min(in.height, b.top + b.rows + kMarginRows);
    const int step = 1 << in.chromaShiftY;
    b.sourceRows = (end - b.sourceTop + step - 1) / step * step;
    return b;
}

// What a zimg graph is built for: the picture's format and the band's shape.
using GraphKey = std::tuple<int, int, int, int, int, int, int, bool, ChromaLocation>;

GraphKey keyOf(const YcbcrPicture& in, const Band& b) {
    return {in.width, b.sourceRows, b.top - b.sourceTop, b.rows, in.bitDepth, in.chromaShiftX, in.chromaShiftY,
            in.fullRange, in.chromaLocation};
}

struct Graph {
    zimg_filter_graph* graph = nullptr;
    size_t tmpBytes = 0;
    unsigned outputMask = 0;  // of the circular output buffer
    unsigned outputRows = 0;
    ~Graph() { zimg_filter_graph_free(graph); }
};

std::unique_ptr<Graph> buildGraph(const YcbcrPicture& in, const Band& b) {
    const int sourceWidth = (in.width + (1 << in.chromaShiftX) - 1) >> in.chromaShiftX << in.chromaShiftX;
    zimg_image_format source;
    zimg_image_format_default(&source, ZIMG_API_VERSION);
    source.width = unsigned(sourceWidth);
    source.height = unsigned(b.sourceRows);
    source.pixel_type = ZIMG_PIXEL_WORD;
    source.subsample_w = unsigned(in.chromaShiftX);
    source.subsample_h = unsigned(in.chromaShiftY);
    source.color_family = ZIMG_COLOR_YUV;
    source.matrix_coefficients = ZIMG_MATRIX_BT2020_NCL;
    source.transfer_characteristics = ZIMG_TRANSFER_ST2084;
    source.color_primaries = ZIMG_PRIMARIES_BT2020;
    source.depth = unsigned(in.bitDepth);
    source.pixel_range = in.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    source.chroma_location = zimgChromaLocation(in.chromaLocation);
    source.active_region.left = 0.0;
    source.active_region.top = double(b.top - b.sourceTop);
    source.active_region.width = double(in.width);
    source.active_region.height = double(b.rows);

    zimg_image_format target;
    zimg_image_format_default(&target, ZIMG_API_VERSION);
    target.width = unsigned(in.width);
    target.height = unsigned(b.rows);
    target.pixel_type = ZIMG_PIXEL_WORD;
    target.color_family = ZIMG_COLOR_RGB;
    target.matrix_coefficients = ZIMG_MATRIX_RGB;
    target.transfer_characteristics = ZIMG_TRANSFER_ST2084;
    target.color_primaries = ZIMG_PRIMARIES_BT2020;
    target.depth = 16;
    target.pixel_range = ZIMG_RANGE_FULL;

    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_BILINEAR;  // luma: only whole-row shifts, where it is exact
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    params.dither_type = ZIMG_DITHER_NONE;
    params.cpu_type = ZIMG_CPU_AUTO;

    auto g = std::make_unique<Graph>();
    g->graph = zimg_filter_graph_build(&source, &target, &params);
    if (g->graph == nullptr) throw PictureConversionError("the picture cannot be converted: " + zimgError());
    unsigned buffering = 0;
    if (zimg_filter_graph_get_tmp_size(g->graph, &g->tmpBytes) != ZIMG_ERROR_SUCCESS ||
        zimg_filter_graph_get_output_buffering(g->graph, &buffering) != ZIMG_ERROR_SUCCESS)
        throw PictureConversionError("the picture cannot be converted: " + zimgError());
    g->outputMask = zimg_select_buffer_mask(buffering);
    g->outputRows = g->outputMask == ZIMG_BUFFER_MAX ? unsigned(b.rows) : g->outputMask + 1;
    return g;
}

// Where zimg writes a band's R, G and B rows (a circular buffer), where they
// go (the interleaved picture, or the reader of rows), and which rows are
// the band's to give (from `firstToGive` on: those above belong to the band
// before).
struct PackTarget {
    const zimg_image_buffer* buffer;
    int width;
    int top;
    PqPicture* out;
    const PictureConverter::RowOut* rowOut;
    int firstToGive;
    // For the reader of rows, when zimg hands a row over in pieces: it may
    // write one piece of every row before the next piece of the first (as it
    // does on very wide bands), so the circular buffer no longer holds the
    // row's first pieces when its last comes. Such rows are gathered here,
    // R, G and B planes of the band's rows, and given once the band is done.
    std::vector<uint16_t>* pieces;
    std::vector<uint8_t>* inPieces;  // per band row: 1 once gathered in `pieces`
    // What the row's reader or an allocation threw: zimg is told the
    // callback failed (no exception crosses its C interface) and the caller
    // throws it again.
    std::exception_ptr failure;
};

int packRowsOrThrow(const PackTarget& t, unsigned i, unsigned left, unsigned right) {
    const uint16_t* planes[3];
    for (int p = 0; p < 3; ++p)
        planes[p] = reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(t.buffer->plane[p].data) +
                                                      ptrdiff_t(i & t.buffer->plane[p].mask) * t.buffer->plane[p].stride);
    const int y = t.top + int(i);
    const unsigned end = std::min(right, unsigned(t.width));
    if (t.out == nullptr) {
        if (y < t.firstToGive) return 0;
        if (left == 0 && end == unsigned(t.width) && (*t.inPieces)[i] == 0) {
            (*t.rowOut)(y, planes[0], planes[1], planes[2]);  // the whole row at once
            return 0;
        }
        if (t.pieces->empty()) t.pieces->assign(t.inPieces->size() * size_t(t.width) * 3, 0);
        (*t.inPieces)[i] = 1;
        for (int p = 0; p < 3; ++p)
            std::copy(planes[p] + left, planes[p] + end,
                      t.pieces->data() + (size_t(i) * 3 + size_t(p)) * size_t(t.width) + left);
        return 0;
    }
    uint16_t* row = &t.out->rgb[size_t(y) * size_t(t.width) * 3];
    for (unsigned x = left; x < end; ++x) {
        row[3 * x] = planes[0][x];
        row[3 * x + 1] = planes[1][x];
        row[3 * x + 2] = planes[2][x];
    }
    return 0;
}

int packRows(void* user, unsigned i, unsigned left, unsigned right) {
    PackTarget& t = *static_cast<PackTarget*>(user);
    try {
        return packRowsOrThrow(t, i, left, right);
    } catch (...) {
        t.failure = std::current_exception();
        return 1;
    }
}

void checkFormat(const YcbcrPicture& in) {
    if (in.bitDepth < 8 || in.bitDepth > 16 || in.chromaShiftX < 0 || in.chromaShiftX > 2 || in.chromaShiftY < 0 ||
        in.chromaShiftY > 2)
        throw PictureConversionError("the picture cannot be converted: " + std::to_string(in.bitDepth) +
                                     "-bit samples, chroma subsampled by 2^" + std::to_string(in.chromaShiftX) +
                                     " x 2^" + std::to_string(in.chromaShiftY));
}

}  // namespace

struct PictureConverter::Graphs {
    std::map<GraphKey, std::unique_ptr<Graph>> byKey;
};

PictureConverter::PictureConverter(unsigned jobs) : mGraphs(new Graphs), mJobs(std::max(1u, jobs)) {}

PictureConverter::~PictureConverter() = default;

void PictureConverter::convert(const YcbcrPicture& in, PqPicture& out) {
    const size_t chromaSamples = size_t(std::max(in.chromaWidth(), 0)) * size_t(std::max(in.chromaHeight(), 0));
    if (in.width > 0 && in.height > 0 &&
        (in.y.size() < size_t(in.width) * size_t(in.height) || in.cb.size() < chromaSamples ||
         in.cr.size() < chromaSamples))
        throw PictureConversionError("the picture's planes are smaller than its size");
    convert(in, planesOf(in), out);
}

void PictureConverter::convert(const YcbcrPicture& in, const YcbcrPlanes& planes, PqPicture& out) {
    if (in.width <= 0 || in.height <= 0) {
        out.width = out.height = 0;
        out.rgb.clear();
        return;
    }
    checkFormat(in);
    out.width = in.width;
    out.height = in.height;
    out.rgb.resize(size_t(in.width) * size_t(in.height) * 3);
    convertBands(in, planes, &out, nullptr);
}

void PictureConverter::convertRows(const YcbcrPicture& in, const YcbcrPlanes& planes, const RowOut& rowOut) {
    if (in.width <= 0 || in.height <= 0) return;
    checkFormat(in);
    convertBands(in, planes, nullptr, &rowOut);
}

void PictureConverter::convertBands(const YcbcrPicture& in, const YcbcrPlanes& planes, PqPicture* out,
                                    const RowOut* rowOut) {
    const int bandRows = mJobs == 1 ? in.height : kBandRows;
    const int bands = (in.height + bandRows - 1) / bandRows;
    std::vector<const Graph*> graphOfBand(static_cast<size_t>(bands), nullptr);
    for (int b = 0; b < bands; ++b) {
        const Band band = bandAt(in, bandRows, b);
        std::unique_ptr<Graph>& g = mGraphs->byKey[keyOf(in, band)];
        if (!g) g = buildGraph(in, band);
        graphOfBand[size_t(b)] = g.get();
    }

    // The planes are handed to zimg where they are when their rows are
    // aligned as it needs; otherwise (and when the width must be padded to
    // the chroma subsampling) a band's rows are copied first.
    const int sourceWidth = (in.width + (1 << in.chromaShiftX) - 1) >> in.chromaShiftX << in.chromaShiftX;
    const int chromaWidth = in.chromaWidth();
    const auto aligned = [](const void* p, size_t stride) {
        return reinterpret_cast<uintptr_t>(p) % kAlignment == 0 && stride % kAlignment == 0;
    };
    bool direct = sourceWidth == in.width && in.height % (1 << in.chromaShiftY) == 0;
    for (int p = 0; p < 3; ++p) direct = direct && planes.stride[p] > 0 && aligned(planes.data[p], size_t(planes.stride[p]));

    parallelFor(size_t(bands), std::min(mJobs, unsigned(bands)), [&](size_t first, size_t end) {
        AlignedBuffer tmp, output, copy;
        size_t tmpBytes = 0, outputBytes = 0, copyBytes = 0;
        std::vector<uint16_t> pieces;   // rows handed over in pieces, for convertRows
        std::vector<uint8_t> inPieces;
        const size_t outputStride = alignUp(size_t(in.width) * 2);
        for (size_t b = first; b < end; ++b) {
            const Band band = bandAt(in, bandRows, int(b));
            const Graph& g = *graphOfBand[b];
            if (g.tmpBytes > tmpBytes) tmp = allocateAligned(tmpBytes = g.tmpBytes);
            if (size_t(g.outputRows) * outputStride * 3 > outputBytes)
                output = allocateAligned(outputBytes = size_t(g.outputRows) * outputStride * 3);

            zimg_image_buffer_const source;
            std::memset(&source, 0, sizeof source);
            source.version = ZIMG_API_VERSION;
            const int chromaTop = band.sourceTop >> in.chromaShiftY;
            const auto rowOf = [&](int p, int row) {
                return reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(planes.data[p]) +
                                                         ptrdiff_t(row) * planes.stride[p]);
            };
            if (direct) {
                for (int p = 0; p < 3; ++p) {
                    source.plane[p].data = rowOf(p, p == 0 ? band.sourceTop : chromaTop);
                    source.plane[p].stride = planes.stride[p];
                    source.plane[p].mask = ZIMG_BUFFER_MAX;
                }
            } else {
                // Padded to the subsampled size by repeating the last column
                // and row, as the filter does at the picture's edge.
                const size_t lumaStride = alignUp(size_t(sourceWidth) * 2);
                const size_t chromaStride = alignUp(size_t(chromaWidth) * 2);
                const int chromaRows = band.sourceRows >> in.chromaShiftY;
                const size_t need = lumaStride * size_t(band.sourceRows) + 2 * chromaStride * size_t(chromaRows);
                if (need > copyBytes) copy = allocateAligned(copyBytes = need);
                uint8_t* at = copy.get();
                for (int p = 0; p < 3; ++p) {
                    const int width = p == 0 ? in.width : chromaWidth;
                    const int paddedWidth = p == 0 ? sourceWidth : chromaWidth;
                    const int height = p == 0 ? in.height : in.chromaHeight();
                    const int rows = p == 0 ? band.sourceRows : chromaRows;
                    const int top = p == 0 ? band.sourceTop : chromaTop;
                    const size_t stride = p == 0 ? lumaStride : chromaStride;
                    for (int r = 0; r < rows; ++r) {
                        const uint16_t* from = rowOf(p, std::min(top + r, height - 1));
                        uint16_t* to = reinterpret_cast<uint16_t*>(at + size_t(r) * stride);
                        std::copy(from, from + width, to);
                        std::fill(to + width, to + paddedWidth, from[width - 1]);
                    }
                    source.plane[p].data = at;
                    source.plane[p].stride = ptrdiff_t(stride);
                    source.plane[p].mask = ZIMG_BUFFER_MAX;
                    at += stride * size_t(rows);
                }
            }
            zimg_image_buffer target;
            std::memset(&target, 0, sizeof target);
            target.version = ZIMG_API_VERSION;
            for (int p = 0; p < 3; ++p) {
                target.plane[p].data = output.get() + size_t(p) * size_t(g.outputRows) * outputStride;
                target.plane[p].stride = ptrdiff_t(outputStride);
                target.plane[p].mask = g.outputMask;
            }
            pieces.clear();
            inPieces.assign(size_t(band.rows), 0);
            PackTarget pack{&target, in.width, band.top, out, rowOut, int(b) * bandRows, &pieces, &inPieces, {}};
            if (zimg_filter_graph_process(g.graph, &source, &target, tmp.get(), nullptr, nullptr, packRows, &pack) !=
                ZIMG_ERROR_SUCCESS) {
                if (pack.failure) std::rethrow_exception(pack.failure);
                throw PictureConversionError("the picture cannot be converted: " + zimgError());
            }
            for (size_t i = 0; i < inPieces.size(); ++i) {
                if (inPieces[i] == 0) continue;
                const uint16_t* rgb = pieces.data() + i * 3 * size_t(in.width);
                (*rowOut)(band.top + int(i), rgb, rgb + in.width, rgb + 2 * size_t(in.width));
            }
        }
    });
}

PqPicture ycbcrToPq(const YcbcrPicture& in, unsigned jobs) {
    PictureConverter converter(jobs);
    PqPicture out;
    converter.convert(in, out);
    return out;
}

}  // namespace tonemill::tool
