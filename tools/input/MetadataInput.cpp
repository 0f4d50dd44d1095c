#include "tools/input/MetadataInput.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/input/InputFile.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

const char* formatName(InputFormat format) {
    switch (format) {
        case InputFormat::Json: return "json";
        case InputFormat::Hevc: return "hevc";
        case InputFormat::Raw: return "raw";
        case InputFormat::Av1: return "av1";
        case InputFormat::Container: return "container";
        case InputFormat::Auto: break;
    }
    return "auto";
}

FileHandle openInputFile(const std::string& path, uint64_t* size) {
    FileHandle file = FileHandle::open(readablePath(path), "rb");
    if (!file) throw InputError(path + ": cannot open: " + strerror(errno));
    struct stat info {};
    const bool known = fstat(file.descriptor(), &info) == 0;
    // An input is read more than once (its first bytes tell the format, the
    // frames are read after; a video is decoded apart and sought in), and a
    // pipe gives each byte once: what a second read got would be frames
    // without their start.
    if (known && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)))
        throw InputError(path + ": is a pipe; the tool reads an input more than once and seeks in it: save it to a "
                                "file and give that");
    if (size) *size = known && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    return file;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    uint64_t size = 0;
    const FileHandle file = openInputFile(path, &size);
    std::vector<uint8_t> bytes;
    // The size merely saves reallocations; the loop below reads until fread gives nothing, so a
    // pipe with size 0 is still read whole.
    bytes.reserve(static_cast<size_t>(size));
    uint8_t buffer[1 << 16];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file.get())) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end and on failure; ferror tells the two apart, so a partial
    // read is not returned as the whole file.
    if (ferror(file.get())) throw InputError(path + ": cannot read: " + strerror(errno));
    return bytes;
}

namespace {

// Ignores the case of `text` but not of `suffix`, which must be given in lower case: "A.MKV" ends
// with ".mkv". The cast to unsigned char is needed because tolower is undefined for negative
// values other than EOF.
bool endsWith(const std::string& text, const std::string& suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        const char c = text[text.size() - suffix.size() + i];
        if (static_cast<char>(tolower(static_cast<unsigned char>(c))) != suffix[i]) return false;
    }
    return true;
}

}  // namespace

namespace {

// Signatures of the containers FFmpeg reads for us.
bool looksLikeContainer(const std::vector<uint8_t>& b) {
    auto at = [&](size_t offset, const char* text) {
        const size_t n = strlen(text);
        return b.size() >= offset + n && memcmp(b.data() + offset, text, n) == 0;
    };
    if (at(0, "DKIF")) return true;                                   // IVF
    if (at(0, "\x1A\x45\xDF\xA3")) return true;                     // EBML: Matroska, WebM
    if (at(4, "ftyp") || at(4, "moov") || at(4, "mdat") || at(4, "free")) return true;  // MP4, MOV
    // MPEG-TS (188-byte packets) or M2TS (192: a 4-byte timestamp first).
    for (size_t packet : {size_t(188), size_t(192)}) {
        // Asks for the sync byte 0x47 at three packet starts, as one alone could be chance:
        // offsets 0, 188 and 376 for 188-byte packets, 4, 196 and 388 for 192. That takes at least
        // 377 or 389 bytes.
        const size_t first = packet == 188 ? 0 : 4;
        if (b.size() >= first + 2 * packet + 1 && b[first] == 0x47 && b[first + packet] == 0x47 &&
            b[first + 2 * packet] == 0x47)
            return true;
    }
    return false;
}

}  // namespace

// Content goes before the name, so an AV1 stream named "x.json" is still taken as AV1; the
// extension decides when no signature fits, as for an empty file. Auto as the result means that
// neither told. The start code test takes 00 00 01 and 00 00 00 01, while an MP4 opening with the
// box size 00 00 00 20 passes on to the container test.
InputFormat detectFormat(const std::string& path, const std::vector<uint8_t>& bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n'))
        ++i;
    if (i < bytes.size() && (bytes[i] == '{' || bytes[i] == '[')) return InputFormat::Json;
    if (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 &&
        (bytes[2] == 1 || (bytes.size() >= 4 && bytes[2] == 0 && bytes[3] == 1)))
        return InputFormat::Hevc;
    if (hasHdr10PlusHeader(bytes.data(), bytes.size())) return InputFormat::Raw;
    if (looksLikeContainer(bytes)) return InputFormat::Container;
    // A low-overhead AV1 stream opens with a temporal delimiter OBU with obu_size 0.
    if (bytes.size() >= 2 && bytes[0] == 0x12 && bytes[1] == 0x00) return InputFormat::Av1;
    if (endsWith(path, ".json")) return InputFormat::Json;
    if (endsWith(path, ".hevc") || endsWith(path, ".h265") || endsWith(path, ".265") ||
        endsWith(path, ".hvc"))
        return InputFormat::Hevc;
    if (endsWith(path, ".t35") || endsWith(path, ".bin") || endsWith(path, ".raw"))
        return InputFormat::Raw;
    if (endsWith(path, ".obu") || endsWith(path, ".av1")) return InputFormat::Av1;
    for (const char* extension : {".mkv", ".webm", ".mp4", ".m4v", ".mov", ".ts", ".m2ts", ".mts", ".ivf"})
        if (endsWith(path, extension)) return InputFormat::Container;
    return InputFormat::Auto;
}

std::vector<uint8_t> readFileHead(const std::string& path, size_t bytes) {
    const FileHandle file = openInputFile(path);
    std::vector<uint8_t> head(bytes);
    head.resize(fread(head.data(), 1, bytes, file.get()));
    return head;
}

void requireHdr10PlusPayloads(const MetadataInput& input) {
    if (input.payloads.empty())
        throw InputError(input.path + ": no HDR10+ metadata in " + std::to_string(input.frames.size()) + " frames");
}

MetadataInput readMetadata(const std::string& path, InputFormat format, ReadProgress* progress, PayloadNeed need) {
    // A format named by the caller skips detection. The Auto case in the switch is thus reached
    // when detection itself gave no answer.
    if (format == InputFormat::Auto) format = detectFormat(path, readFileHead(path, 4096));
    MetadataInput input;
    switch (format) {
        case InputFormat::Json: input = readJsonFile(path); break;
        case InputFormat::Raw: input = readRawFile(path); break;
        case InputFormat::Hevc: input = readHevcFile(path, progress); break;
        case InputFormat::Av1: input = readAv1File(path, progress); break;
        case InputFormat::Container: input = readContainerFile(path, progress); break;
        case InputFormat::Auto:
            throw InputError(path + ": cannot tell the input format from the content or the extension "
                                    "(HDR10+ JSON, HEVC Annex-B, raw T.35 payloads, an AV1 OBU stream or a "
                                    "video file); name it with --format");
    }
    // JSON is left out of this check, and so is raw, whose reader throws by itself when it finds
    // no payload.
    const bool video = format == InputFormat::Hevc || format == InputFormat::Av1 || format == InputFormat::Container;
    if (video && need == PayloadNeed::Required) requireHdr10PlusPayloads(input);
    size_t multiWindow = 0;
    for (const Hdr10PlusMetadata& payload : input.payloads) multiWindow += payload.num_windows > 1;
    if (multiWindow)
        input.notes.push_back(std::to_string(multiWindow) +
                              " payloads describe more than one processing window; window 0 (the whole "
                              "picture) is what the host record carries");
    return input;
}

namespace {

// Raw payloads as `read` hands over the file's bytes (`read(buffer, n)` fills
// up to n bytes and returns how many, 0 at the end). They are decoded from a
// window of the file that always holds a whole payload, so memory stays flat
// in the file's length.
MetadataInput readRawPayloads(const std::string& path, const ChunkRead& read) {
    // Far above the syntax's longest payload (three windows, two 25x25 peak
    // luminance arrays: some 2 KB); a chunk is read whenever fewer remain.
    constexpr size_t kLongestPayload = 1 << 16;
    constexpr size_t kChunk = 1 << 20;
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Raw;
    std::unordered_map<std::string, int32_t> payloadIndex;
    std::vector<uint8_t> window;
    size_t at = 0;            // in `window`
    uint64_t windowStart = 0;  // the file's byte offset of window[0]
    bool fileEnded = false;
    // Tops the window up once fewer than 65536 unread bytes remain. With 1048576 bytes held and
    // `at` at 1000000, 48576 remain: the used part is dropped, windowStart grows by 1000000, `at`
    // returns to 0 and a chunk is appended. windowStart must take `at` in before the reset, or the
    // byte positions in messages would be wrong.
    auto refill = [&] {
        if (fileEnded || window.size() - at >= kLongestPayload) return;
        window.erase(window.begin(), window.begin() + static_cast<ptrdiff_t>(at));
        windowStart += at;
        at = 0;
        while (!fileEnded && window.size() < kLongestPayload) {
            const size_t had = window.size();
            window.resize(had + kChunk);
            const size_t n = read(window.data() + had, kChunk);
            // Cuts off what the read did not fill, so stale zero bytes are not taken for padding.
            // A short read is not the end; a read of 0 is.
            window.resize(had + n);
            fileEnded = n == 0;
        }
    };
    for (;;) {
        refill();
        if (at == window.size()) break;
        // Payloads end on a byte boundary; zero bytes between them are padding.
        if (window[at] == 0) {
            ++at;
            continue;
        }
        const uint64_t position = windowStart + at;
        // Each payload in the file counts as one frame, repeats included, so the frames read so
        // far give this one's number, from 0.
        const int64_t frame = static_cast<int64_t>(input.frames.size());
        size_t used = 0;
        Hdr10PlusMetadata metadata;
        try {
            metadata = decodeHdr10PlusPayload(window.data() + at, window.size() - at, &used);
        } catch (const FieldError& e) {
            throw InputError(describeInputProblem(path, frame, e.field(),
                                                  std::string(e.what()) + " (payload at byte " +
                                                      std::to_string(position) + ")"));
        }
        // Files repeat the same payload frame after frame: keep each distinct one once.
        const std::string key(reinterpret_cast<const char*>(window.data() + at), used);
        auto known = payloadIndex.find(key);
        if (known == payloadIndex.end()) {
            input.payloads.push_back(std::move(metadata), "payload at byte " + std::to_string(position));
            known = payloadIndex.emplace(key, static_cast<int32_t>(input.payloads.size() - 1)).first;
        }
        input.frames.push_back(known->second);
        at += used;
    }
    if (input.payloads.empty())
        throw InputError(path + ": no HDR10+ payload in the file (it is empty or all zero bytes)");
    return input;
}

}  // namespace

MetadataInput readRawMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    return readRawPayloads(path, chunksOf(bytes));
}

MetadataInput readRawFile(const std::string& path) {
    const FileHandle handle = openInputFile(path);
    return readRawPayloads(path, chunksOf(path, handle));
}

ChunkRead chunksOf(const std::vector<uint8_t>& bytes) {
    // Holds `bytes` by reference, so the vector must outlive the reader. The position lives in the
    // closure, and each call goes on where the last one stopped.
    return [&bytes, given = size_t(0)](uint8_t* buffer, size_t n) mutable {
        n = std::min(n, bytes.size() - given);
        // Skipped at the end, where n is 0; an empty vector's data() may be null, which memcpy
        // does not allow even for no bytes.
        if (n) memcpy(buffer, bytes.data() + given, n);
        given += n;
        return n;
    };
}

ChunkRead chunksOf(const std::string& path, const FileHandle& file) {
    // `path` and `file` are held by reference and must outlive the reader.
    return [&path, &file, done = uint64_t(0)](uint8_t* buffer, size_t n) mutable {
        n = fread(buffer, 1, n, file.get());
        // Bytes that came in before a failure are handed over first; the error is thrown by a call
        // that gets none, and `done` then counts what was delivered.
        if (n == 0 && ferror(file.get()))
            throw InputError(path + ": cannot read at byte " + std::to_string(done) + ": " + strerror(errno));
        done += n;
        return n;
    };
}

}  // namespace tonemill::tool
