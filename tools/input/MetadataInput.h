#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"
#include "tools/input/PayloadList.h"

namespace tonemill::tool {

// Json, Hevc (Annex-B) and Raw (T.35 payloads) are metadata or elementary
// streams; Av1 is a low-overhead OBU stream (.obu); Container is any file
// FFmpeg demuxes (Matroska/WebM, MP4/MOV, MPEG-TS/M2TS, IVF) holding HEVC or AV1.
enum class InputFormat { Auto, Json, Hevc, Raw, Av1, Container };

const char* formatName(InputFormat format);

// A video stream or file (HEVC, AV1, a container), not a metadata file.
inline bool isVideo(InputFormat format) { return format != InputFormat::Json && format != InputFormat::Raw; }

// The HDR10+ metadata of a stream, frame by frame. Payloads are numbered in
// the order they first appear; frames refer to them by number. The binary
// readers number identical payloads once; the JSON reader numbers one per
// entry (stored once when equal).
struct MetadataInput {
    std::string path;
    InputFormat format = InputFormat::Auto;
    PayloadList payloads;
    // Per frame (picture in stream order, or JSON entry): number in
    // `payloads`, or -1 for a picture before the first metadata.
    std::vector<int32_t> frames;
    // Video streams only: per frame (same index as `frames`), whether the
    // frame carries a payload of its own rather than repeating the last one.
    // Empty for JSON and raw payloads, where every frame has its own.
    std::vector<bool> ownPayload;
    bool hasOwnPayload(size_t frame) const {
        return frames[frame] >= 0 && (ownPayload.empty() || ownPayload[frame]);
    }
    // Things worth telling that are not errors (skipped payloads, extra windows).
    std::vector<std::string> notes;

    // Video files only: the video codec ("hevc", "av1") and, for containers,
    // the demuxer ("matroska,webm", "mov,mp4,m4a,3gp,3g2,mj2", "mpegts", "ivf").
    std::string codec;
    std::string container;
    // Containers only: per frame (same index as `frames`, presentation order)
    // the packet's pts in `timeBase` units; empty for other inputs. The n-th
    // picture a decoder outputs carries frames[n].
    std::vector<int64_t> framePts;
    int timeBaseNum = 0;
    int timeBaseDen = 1;

    // Set when the file ends early or is damaged past some point: the frames
    // above are those read before it, and `cutReason` says where
    // ("FILE: cut at byte N: ..."). Callers must report it and fail.
    std::string cutReason;
    bool wasCut() const { return !cutReason.empty(); }
};

// How readMetadata reports progress: the bytes read so far and the file's size.
struct ReadProgress {
    virtual ~ReadProgress() = default;
    virtual void bytesRead(uint64_t done, uint64_t total) = 0;
};

// Reads a whole file (small metadata files only; video is streamed). Throws
// InputError when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);
// The first `bytes` bytes of a file (fewer when it is shorter).
std::vector<uint8_t> readFileHead(const std::string& path, size_t bytes);

// The format told by the content (JSON text, an Annex-B start code, the HDR10+
// T.35 header, a container's signature, an AV1 temporal delimiter), else by the
// extension; Auto when neither tells. `bytes` may be just the file's head.
InputFormat detectFormat(const std::string& path, const std::vector<uint8_t>& bytes);

// Whether a video file without any HDR10+ payload is refused (what reading
// metadata needs) or read all the same, as strictly otherwise (what `inject`
// needs to know a stream it will write into).
enum class PayloadNeed { Required, NoneAccepted };

// Reads and decodes the metadata of `path`, streaming video files. Throws
// InputError naming the file, the frame and the field for anything malformed;
// a file cut short returns what came before with `cutReason` set.
MetadataInput readMetadata(const std::string& path, InputFormat format = InputFormat::Auto,
                           ReadProgress* progress = nullptr, PayloadNeed need = PayloadNeed::Required);

// For the video readers once a stream is read: InputError "PATH: no HDR10+
// metadata in N frames" when `input` holds no payload.
void requireHdr10PlusPayloads(const MetadataInput& input);

// The readers behind readMetadata, for bytes already in memory.
MetadataInput readJsonMetadata(const std::string& path, const std::vector<uint8_t>& bytes);
MetadataInput readHevcMetadata(const std::string& path, const std::vector<uint8_t>& bytes);
MetadataInput readRawMetadata(const std::string& path, const std::vector<uint8_t>& bytes);
MetadataInput readAv1Metadata(const std::string& path, const std::vector<uint8_t>& bytes);

// Streaming readers of video files; they accept a stream without HDR10+
// (readMetadata refuses it unless told otherwise).
MetadataInput readHevcFile(const std::string& path, ReadProgress* progress);
MetadataInput readAv1File(const std::string& path, ReadProgress* progress);
MetadataInput readContainerFile(const std::string& path, ReadProgress* progress);
// HDR10+ JSON and raw T.35 payloads read a chunk at a time.
MetadataInput readJsonFile(const std::string& path);
MetadataInput readRawFile(const std::string& path);

}  // namespace tonemill::tool
