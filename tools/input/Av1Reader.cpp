// HDR10+ metadata from AV1: metadata OBUs of metadata_type 4 (ITU-T T.35)
// whose payload opens with the HDR10+ header, one before each shown frame.
// Only the sequence header's reduced_still_picture_header and the first bits
// of each frame header (show_existing_frame, show_frame) are parsed: enough
// to tell shown frames from hidden ones.

#include "tools/input/Av1Reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/input/BitReader.h"
#include "tools/common/InputError.h"
#include "tools/input/InputFile.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

namespace {

constexpr uint64_t kMetadataTypeItutT35 = 4;

}  // namespace

uint64_t readLeb128(const uint8_t* data, size_t size, size_t* used, const char* field) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= size) throw FieldError(field, "the data ends inside this leb128 value");
        value |= uint64_t(data[i] & 0x7f) << (7 * i);
        if (!(data[i] & 0x80)) {
            if (value > 0xFFFFFFFFu) throw FieldError(field, std::to_string(value) + " is larger than 2^32 - 1");
            *used = i + 1;
            return value;
        }
    }
    throw FieldError(field, "a leb128 value longer than 8 bytes");
}

ObuHeader readObuHeaderFields(const uint8_t* data, size_t size) {
    if (size < 1) throw FieldError("obu_header", "the data ends before the OBU header");
    ObuHeader h;
    if (data[0] & 0x80) throw FieldError("obu_forbidden_bit", "is 1; this is not a valid AV1 OBU");
    h.type = (data[0] >> 3) & 0x0f;
    h.hasExtension = (data[0] & 0x04) != 0;
    const bool hasSize = (data[0] & 0x02) != 0;
    h.headerSize = 1;
    if (h.hasExtension) {
        if (size < 2) throw FieldError("obu_extension_header", "the data ends inside the OBU header");
        h.temporalId = data[1] >> 5;
        h.spatialId = (data[1] >> 3) & 3;
        h.headerSize = 2;
    }
    if (hasSize) {
        size_t used = 0;
        h.payloadSize = readLeb128(data + h.headerSize, size - h.headerSize, &used, "obu_size");
        h.headerSize += used;
    } else {
        h.payloadSize = size - h.headerSize;
    }
    return h;
}

ObuHeader parseObuHeader(const uint8_t* data, size_t size) {
    const ObuHeader h = readObuHeaderFields(data, size);
    if (h.payloadSize > size - h.headerSize)
        throw FieldError("obu_size", std::to_string(h.payloadSize) + " bytes announced, only " +
                                         std::to_string(size - h.headerSize) + " left");
    return h;
}

Av1T35 findHdr10PlusInMetadataObu(const uint8_t* data, size_t size) {
    Av1T35 result;
    size_t used = 0;
    const uint64_t type = readLeb128(data, size, &used, "metadata_type");
    if (type != kMetadataTypeItutT35) return result;
    result.isT35 = true;
    const uint8_t* t35 = data + used;
    const size_t t35Size = size - used;
    if (!hasHdr10PlusHeader(t35, t35Size)) return result;
    size_t payloadBytes = 0;
    decodeHdr10PlusPayload(t35, t35Size, &payloadBytes);
    // trailing_bits(): the payload's last field is padded to a byte with zero
    // bits, then a 0x80 byte and possibly zero bytes. The payload itself may
    // end in 0x00, so the end is where its syntax ends, not the last 0x80.
    size_t pos = payloadBytes;
    if (pos < t35Size && t35[pos] != 0x80)
        throw FieldError("trailing_bits", "0x" + std::string(1, "0123456789ABCDEF"[t35[pos] >> 4]) +
                                              std::string(1, "0123456789ABCDEF"[t35[pos] & 15]) +
                                              " after the HDR10+ payload where 0x80 belongs");
    for (size_t i = pos + 1; i < t35Size; ++i)
        if (t35[i] != 0) throw FieldError("trailing_bits", "non-zero bytes after the trailing 0x80");
    result.isHdr10Plus = true;
    result.payload = t35;
    result.size = payloadBytes;
    return result;
}

std::string Av1MetadataParser::where() const {
    return "OBU " + std::to_string(mObuIndex) + " at byte " + std::to_string(mObuOffset);
}

InputError Av1MetadataParser::fail(const std::string& field, const std::string& detail) const {
    return InputError(describeInputProblem(mInput.path, static_cast<int64_t>(mInput.frames.size()), field,
                                           detail + " (" + where() + ")"));
}

void Av1MetadataParser::addObus(const uint8_t* data, size_t size, uint64_t fileOffset) {
    size_t pos = 0;
    while (pos < size) {
        ObuHeader header;
        try {
            header = parseObuHeader(data + pos, size - pos);
        } catch (const FieldError& e) {
            mObuOffset = fileOffset + pos;
            throw fail(e.field(), e.what());
        }
        addObu(header, data + pos + header.headerSize, fileOffset + pos);
        pos += header.headerSize + header.payloadSize;
    }
}

void Av1MetadataParser::addConfigObus(const uint8_t* data, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        ObuHeader header;
        try {
            header = parseObuHeader(data + pos, size - pos);
        } catch (const FieldError& e) {
            throw InputError(mInput.path + ": av1C configOBUs: " + e.field() + ": " + e.what());
        }
        const uint8_t* payload = data + pos + header.headerSize;
        if (header.type == kObuSequenceHeader) {
            onSequenceHeader(payload, header.payloadSize);
        } else if (header.type == kObuMetadata) {
            try {
                if (findHdr10PlusInMetadataObu(payload, header.payloadSize).isHdr10Plus)
                    mInput.notes.push_back(
                        "the av1C record's configOBUs hold an HDR10+ metadata OBU (a muxer's copy of the first "
                        "frame's); it was ignored: metadata belongs to the frames");
            } catch (const FieldError&) {
                mInput.notes.push_back("a malformed metadata OBU in the av1C record's configOBUs was ignored");
            }
        }
        pos += header.headerSize + header.payloadSize;
    }
}

void Av1MetadataParser::addObu(const ObuHeader& header, const uint8_t* payload, uint64_t fileOffset) {
    mObuOffset = fileOffset;
    struct Advance {
        size_t& index;
        ~Advance() { ++index; }
    } advance{mObuIndex};
    switch (header.type) {
        case kObuSequenceHeader: onSequenceHeader(payload, header.payloadSize); break;
        case kObuFrameHeader:
        case kObuFrame: onFrameHeader(payload, header.payloadSize); break;
        case kObuMetadata: onMetadata(payload, header.payloadSize); break;
        default: break;  // redundant frame headers repeat one already counted
    }
}

void Av1MetadataParser::onSequenceHeader(const uint8_t* data, size_t size) {
    try {
        BitReader in(data, size);
        const unsigned profile = in.read(3, "seq_profile");
        if (profile > 2) throw FieldError("seq_profile", std::to_string(profile) + " is out of range (0 to 2)");
        in.skip(1, "still_picture");
        mReducedStillPictureHeader = in.read(1, "reduced_still_picture_header") != 0;
        mSequenceSeen = true;
    } catch (const FieldError& e) {
        throw fail(e.field(), e.what());
    }
}

void Av1MetadataParser::onFrameHeader(const uint8_t* data, size_t size) {
    if (!mSequenceSeen)
        throw fail("sequence_header_obu", "a frame header comes before any sequence header");
    bool shown = true;
    if (!mReducedStillPictureHeader) {
        try {
            BitReader in(data, size);
            const bool showExisting = in.read(1, "show_existing_frame") != 0;
            if (!showExisting) {
                in.skip(2, "frame_type");
                shown = in.read(1, "show_frame") != 0;
            }
        } catch (const FieldError& e) {
            throw fail(e.field(), e.what());
        }
    }
    if (!shown) {
        ++mHiddenFrames;  // its metadata, if any, waits for the next shown frame
        return;
    }
    if (mPending >= 0) {
        mCurrent = mPending;
        mPending = -1;
    }
    mInput.frames.push_back(mCurrent);
}

void Av1MetadataParser::onMetadata(const uint8_t* data, size_t size) {
    Av1T35 t35;
    try {
        t35 = findHdr10PlusInMetadataObu(data, size);
    } catch (const FieldError& e) {
        throw fail(e.field(), e.what());
    }
    if (!t35.isHdr10Plus) {
        ++mOtherMetadata;
        return;
    }
    int32_t index;
    try {
        index = internPayload(mInput, mPayloadIndex, t35.payload, t35.size, where());
    } catch (const FieldError& e) {
        throw fail(e.field(), e.what());
    }
    if (mPending >= 0) ++mReplaced;
    mPending = index;
}

void Av1MetadataParser::finish() {
    MetadataInput& input = mInput;
    if (mPending >= 0) input.notes.push_back("HDR10+ metadata after the last shown frame was ignored");
    if (mHiddenFrames)
        input.notes.push_back(std::to_string(mHiddenFrames) +
                              " hidden frames (show_frame = 0) were not counted; frames are the shown ones");
    if (mOtherMetadata)
        input.notes.push_back(std::to_string(mOtherMetadata) + " metadata OBUs of other kinds were skipped");
    if (mReplaced)
        input.notes.push_back(std::to_string(mReplaced) +
                              " shown frames carried more than one HDR10+ metadata OBU; the last one was used");
    if (input.frames.empty()) throw InputError(input.path + ": the stream holds no shown frame");
    requireHdr10PlusPayloads(input);
}

namespace {

MetadataInput startAv1Input(const std::string& path) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Av1;
    input.codec = "av1";
    return input;
}

}  // namespace

MetadataInput readAv1Metadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    MetadataInput input = startAv1Input(path);
    Av1MetadataParser parser(input);
    parser.addObus(bytes.data(), bytes.size(), 0);
    parser.finish();
    return input;
}

MetadataInput readAv1File(const std::string& path, ReadProgress* progress) {
    uint64_t total = 0;
    const FileHandle handle = openInputFile(path, &total);
    FILE* const file = handle.get();
    MetadataInput input = startAv1Input(path);
    Av1MetadataParser parser(input);
    // A low-overhead stream: every OBU carries obu_size, so each is read whole
    // on its own (header, at most an extension byte and 8 size bytes first).
    std::vector<uint8_t> obu;
    uint64_t offset = 0;
    uint64_t lastReport = 0;
    for (;;) {
        uint8_t head[10];
        const size_t got = fread(head, 1, 2, file);
        if (got == 0) break;
        size_t have = got;
        auto cut = [&](const std::string& what) {
            input.cutReason = path + ": cut at byte " + std::to_string(offset) + ": " + what;
        };
        if (!(head[0] & 0x02)) {
            throw InputError(describeInputProblem(path, static_cast<int64_t>(input.frames.size()), "obu_has_size_field",
                                                  "is 0 in OBU at byte " + std::to_string(offset) +
                                                      "; a low-overhead AV1 stream gives every OBU its size"));
        }
        const size_t sizeStart = (head[0] & 0x04) ? 2 : 1;
        // Read leb128 bytes one by one up to its end.
        while (have < sizeStart + 8 && (have <= sizeStart || (head[have - 1] & 0x80))) {
            if (fread(head + have, 1, 1, file) != 1) break;
            ++have;
        }
        ObuHeader header;
        try {
            header = readObuHeaderFields(head, have);
        } catch (const FieldError& e) {
            if (feof(file)) {
                cut("the file ends inside an OBU header");
                break;
            }
            throw InputError(describeInputProblem(path, static_cast<int64_t>(input.frames.size()), e.field(),
                                                  std::string(e.what()) + " (OBU at byte " + std::to_string(offset) + ")"));
        }
        obu.resize(header.payloadSize);
        const size_t read = header.payloadSize ? fread(obu.data(), 1, header.payloadSize, file) : 0;
        if (read != header.payloadSize) {
            if (ferror(file)) break;
            cut("the OBU there announces " + std::to_string(header.payloadSize) + " bytes, the file holds " +
                std::to_string(read));
            break;
        }
        const size_t announced = header.payloadSize;
        parser.addObu(header, obu.data(), offset);
        offset += header.headerSize + announced;
        if (progress && offset - lastReport >= (1u << 20)) {
            progress->bytesRead(offset, total);
            lastReport = offset;
        }
    }
    if (ferror(file)) throw InputError(path + ": cannot read at byte " + std::to_string(offset) + ": " + strerror(errno));
    if (progress) progress->bytesRead(offset, total);
    parser.finish();
    return input;
}

}  // namespace tonemill::tool
