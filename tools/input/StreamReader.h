#pragma once

// What reading the HDR10+ metadata of a video stream is, whatever the codec:
// the stream's bytes are split into the codec's units (NAL units, OBUs); some
// units carry an HDR10+ payload, some start a shown frame; every shown frame
// takes the last payload before it. The codec part (HevcReader, Av1Reader)
// splits and parses the units; what is here does the rest once: the reading
// loop with its progress, the payload bookkeeping, the frames, the notes and
// the messages that say where a unit sits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

// Looks payload bytes up without copying them into a key first.
struct PayloadBytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};
using PayloadIndex = std::unordered_map<std::string, int32_t, PayloadBytesHash, std::equal_to<>>;

// Decodes an HDR10+ payload once per distinct byte string and returns its
// index in input.payloads; FieldError when it is malformed.
int32_t internPayload(MetadataInput& input, PayloadIndex& index, const uint8_t* payload, size_t size,
                      const std::string& origin);

// The words a codec's messages use for its units and frames.
struct StreamTerms {
    const char* unit;           // "NAL unit": where a problem sits
    const char* frame;          // "picture": what takes the metadata
    const char* frames;         // "pictures"
    const char* carrier;        // "HDR10+ message": what carries one payload
    const char* otherCarriers;  // "T.35 messages of other applications": what is skipped
    const char* noFrame;        // "no picture (no slice NAL unit)": the stream holds ...
};

// The codec-independent half of a stream reader. The codec part opens each
// unit it parses, hands over the HDR10+ payloads it finds and says where a
// shown frame starts; the payloads are kept once each, and every shown frame
// takes the last payload before it (or repeats the previous frame's).
class FrameMetadataCollector {
public:
    FrameMetadataCollector(MetadataInput& input, const StreamTerms& terms) : mInput(input), mTerms(terms) {}

    // The next unit, which starts at `fileOffset`: messages name it until the next one opens.
    void openUnit(uint64_t fileOffset);
    // "NAL unit 12 at byte 345": the open unit.
    std::string where() const;
    // "PATH: frame N: FIELD: detail (NAL unit 12 at byte 345)".
    InputError fail(const std::string& field, const std::string& detail) const;

    // The open unit's HDR10+ payload: it goes to the next shown frame, and
    // replaces one already waiting. InputError when it is malformed.
    void addPayload(const uint8_t* payload, size_t size);
    // A payload of another application, skipped.
    void skipOtherPayload() { ++mOtherPayloads; }
    // A shown frame starts in the open unit.
    void addShownFrame();
    size_t frameCount() const { return mInput.frames.size(); }

    // Records that the stream ends early at `fileOffset`, for the reason `what`.
    void cutAt(uint64_t fileOffset, const std::string& what);

    // After the last unit: notes what was skipped or left over, the codec's
    // own `codecNotes` among them; InputError when the stream holds no frame.
    void finish(const std::vector<std::string>& codecNotes = {});

    MetadataInput& input() { return mInput; }
    const MetadataInput& input() const { return mInput; }

private:
    MetadataInput& mInput;
    const StreamTerms& mTerms;
    PayloadIndex mPayloadIndex;
    size_t mUnitsOpened = 0;
    uint64_t mUnitOffset = 0;
    int32_t mCurrent = -1;  // payload of the last shown frame
    int32_t mPending = -1;  // payload waiting for the next shown frame
    size_t mReplaced = 0;
    size_t mOtherPayloads = 0;
};

// The codec part of a stream reader: how the codec's bytes split into units,
// from an elementary stream or from a container's packets, and how its
// frames are ordered. Each unit is parsed into a FrameMetadataCollector.
class StreamCodec {
public:
    virtual ~StreamCodec() = default;

    // The bytes of an elementary stream as they arrive, the file's first
    // byte first; `last` (with no more bytes) after the final ones. Throws
    // InputError for a malformed unit; a stream cut short is recorded as cut.
    virtual void feedStream(const uint8_t* data, size_t size, bool last) = 0;

    // A container's codec configuration record (its extradata).
    virtual void addConfiguration(const uint8_t* data, size_t size) = 0;
    // One packet of a container, `fileOffset` of its first byte and
    // `packetIndex` (among the video packets) for messages.
    virtual void addPacket(const uint8_t* data, size_t size, uint64_t fileOffset, size_t packetIndex) = 0;

    // True when the codec shows its frames in the order it stores them
    // (then a container's timestamps need no sorting).
    virtual bool showsFramesInStreamOrder() const = 0;

    // After the last bytes: the notes, and the frames in output order unless
    // `timestampsKnown` (a container then orders them by its timestamps).
    // InputError when the stream holds no frame.
    virtual void finish(bool timestampsKnown) = 0;
};

// The reading loop of an elementary stream file: reads `path` a chunk at a
// time into `codec`, telling `progress` the bytes read, then finishes it.
// InputError when the file cannot be opened or read.
void readStreamFile(const std::string& path, ReadProgress* progress, StreamCodec& codec);

}  // namespace tonemill::tool
