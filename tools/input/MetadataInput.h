#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"

namespace tonemill::tool {

enum class InputFormat { Auto, Json, Hevc, Raw };

const char* formatName(InputFormat format);

// The HDR10+ metadata of a stream, frame by frame. Payloads are kept in the
// order they first appear; frames refer to them by index. The binary readers
// keep identical payloads once; the JSON reader keeps one per entry.
struct MetadataInput {
    std::string path;
    InputFormat format = InputFormat::Auto;
    std::vector<Hdr10PlusMetadata> payloads;
    // Where each payload was found ("SceneInfo[3]", "NAL unit 12 at byte 345").
    std::vector<std::string> payloadOrigins;
    // Per frame (picture in stream order, or JSON entry): index into
    // `payloads`, or -1 for a picture before the first metadata.
    std::vector<int32_t> frames;
    // Things worth telling that are not errors (skipped payloads, extra windows).
    std::vector<std::string> notes;
};

// Reads a whole file. Throws InputError when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);

// The format told by the content (JSON text, an Annex-B start code, the HDR10+
// T.35 header), else by the extension; Auto when neither tells.
InputFormat detectFormat(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads and decodes the metadata of `path`. Throws InputError naming the file,
// the frame and the field for anything malformed.
MetadataInput readMetadata(const std::string& path, InputFormat format = InputFormat::Auto);

// The readers behind readMetadata, for bytes already in memory.
MetadataInput readJsonMetadata(const std::string& path, const std::vector<uint8_t>& bytes);
MetadataInput readHevcMetadata(const std::string& path, const std::vector<uint8_t>& bytes);
MetadataInput readRawMetadata(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tonemill::tool
