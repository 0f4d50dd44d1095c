#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/MetadataInput.h"
#include "tools/input/StreamReader.h"

namespace tonemill::tool {

// OBU types this reader tells apart.
enum Av1ObuType : unsigned {
    kObuSequenceHeader = 1,
    kObuTemporalDelimiter = 2,
    kObuFrameHeader = 3,
    kObuTileGroup = 4,
    kObuMetadata = 5,
    kObuFrame = 6,
    kObuRedundantFrameHeader = 7,
    kObuPadding = 15,
};

// An OBU's header: obu_type, the optional extension byte and obu_size.
struct ObuHeader {
    unsigned type = 0;
    bool hasExtension = false;
    unsigned temporalId = 0;
    unsigned spatialId = 0;
    size_t headerSize = 0;   // header, extension and the leb128 size field
    size_t payloadSize = 0;  // obu_size, or the rest of the buffer without a size field
};

// leb128() of at most 8 bytes; FieldError `field` when it runs past `size`
// bytes or past 8 bytes, or exceeds 2^32 - 1.
uint64_t readLeb128(const uint8_t* data, size_t size, size_t* used, const char* field);

// The fields of the OBU header at `data`, whose `size` bytes need hold only
// the header; without obu_has_size_field the OBU takes the rest of them.
// FieldError for a forbidden bit or a header cut short.
ObuHeader readObuHeaderFields(const uint8_t* data, size_t size);

// Parses the OBU header at `data` as readObuHeaderFields does, and also
// refuses an obu_size running past the `size` bytes.
ObuHeader parseObuHeader(const uint8_t* data, size_t size);

// The HDR10+ payload of a metadata OBU (payload after the header): the T.35
// bytes of metadata_type 4 (ITU-T T.35) when they hold an HDR10+ payload,
// else empty. Checks the trailing bits after the payload's last field.
struct Av1T35 {
    bool isT35 = false;
    bool isHdr10Plus = false;
    const uint8_t* payload = nullptr;  // from the country code on
    size_t size = 0;
};
Av1T35 findHdr10PlusInMetadataObu(const uint8_t* data, size_t size);

// Whether a frame header OBU (its payload `data`) shows a frame: with
// show_existing_frame = 1, or show_frame = 1. FieldError when cut short.
// Only for sequences without reduced_still_picture_header, whose frames are
// all shown.
bool av1FrameHeaderShowsFrame(const uint8_t* data, size_t size);

// The AV1 part of a stream reader: collects the HDR10+ metadata of an AV1
// stream OBU by OBU. A metadata OBU applies to the next shown frame
// (show_frame = 1 or show_existing_frame = 1); hidden frames carry none; a
// shown frame without its own repeats the last.
class Av1MetadataParser : public StreamCodec {
public:
    explicit Av1MetadataParser(MetadataInput& input) : mFrames(input, kTerms) {}

    // Every OBU of `data` (a temporal unit, a packet or a piece of a
    // low-overhead stream holding whole OBUs); `fileOffset` of data[0] for
    // messages. Throws InputError for a malformed OBU.
    void addObus(const uint8_t* data, size_t size, uint64_t fileOffset);

    // The configOBUs of an av1C record: a sequence header is used, a
    // metadata OBU is ignored (the format forbids it there; some muxers copy
    // one) and noted.
    void addConfigObus(const uint8_t* data, size_t size);

    // A low-overhead stream: every OBU carries obu_size. An OBU that the
    // stream's end cuts short is recorded as the cut.
    void feedStream(const uint8_t* data, size_t size, bool last) override;
    // An av1C record (4 bytes, then configOBUs), or bare configOBUs.
    void addConfiguration(const uint8_t* data, size_t size) override;
    // A packet holds whole OBUs.
    void addPacket(const uint8_t* data, size_t size, uint64_t fileOffset, size_t packetIndex) override;
    // A shown frame is shown when it comes.
    bool showsFramesInStreamOrder() const override { return true; }
    // Adds the notes; throws when there is no shown frame or no metadata.
    void finish(bool timestampsKnown) override;

private:
    static const StreamTerms kTerms;

    bool addStreamObu(const uint8_t* data, size_t size, bool last, uint64_t fileOffset, size_t* used);
    void addObu(const ObuHeader& header, const uint8_t* payload, uint64_t fileOffset);
    void onSequenceHeader(const uint8_t* data, size_t size);
    void onFrameHeader(const uint8_t* data, size_t size);
    void onMetadata(const uint8_t* data, size_t size);

    FrameMetadataCollector mFrames;
    std::vector<uint8_t> mStream;  // feedStream's bytes of OBUs not yet whole
    uint64_t mStreamOffset = 0;    // file offset of mStream[0]
    bool mSequenceSeen = false;
    bool mReducedStillPictureHeader = false;
    size_t mHiddenFrames = 0;
};

}  // namespace tonemill::tool
