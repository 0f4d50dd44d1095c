// HDR10+ metadata from AV1: metadata OBUs of metadata_type 4 (ITU-T T.35)
// whose payload opens with the HDR10+ header, one before each shown frame.
// Only the sequence header's reduced_still_picture_header and the first bits
// of each frame header (show_existing_frame, show_frame) are parsed: enough
// to tell shown frames from hidden ones.

#include "tools/input/Av1Reader.h"

#include "tools/common/InputError.h"
#include "tools/input/BitReader.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

namespace {

constexpr uint64_t kMetadataTypeItutT35 = 4;

}  // namespace

uint64_t readLeb128(const uint8_t* data, size_t size, size_t* used, const char* field) {
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= size) throw FieldError(field, "the data ends inside this leb128 value");
        // Seven bits per byte, lowest group first: 0xE5 0x8E 0x26 gives 101 + (14 << 7) + (38 <<
        // 14) = 624485. Eight groups fill 56 bits, so the 64-bit value cannot overflow.
        value |= uint64_t(data[i] & 0x7f) << (7 * i);
        if (!(data[i] & 0x80)) {
            // The limit is on the value, not on the length, so a padded form such as 0x81 0x00 for
            // 1 is accepted.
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
    // The byte 0x12 gives type 2, no extension and a size field; a following 0x00 then makes
    // payloadSize 0 and headerSize 2.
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
        // headerSize is 1 or 2 here and so points at obu_size. The announced size is not compared
        // with the bytes present, which lets addStreamObu read a header before its payload has
        // arrived.
        h.payloadSize = readLeb128(data + h.headerSize, size - h.headerSize, &used, "obu_size");
        h.headerSize += used;
    } else {
        h.payloadSize = size - h.headerSize;
    }
    return h;
}

ObuHeader parseObuHeader(const uint8_t* data, size_t size) {
    const ObuHeader h = readObuHeaderFields(data, size);
    // headerSize is at most size at this point, so the subtraction cannot wrap, whatever size was
    // announced.
    if (h.payloadSize > size - h.headerSize)
        throw FieldError("obu_size", std::to_string(h.payloadSize) + " bytes announced, only " +
                                         std::to_string(size - h.headerSize) + " left");
    return h;
}

Av1T35 findHdr10PlusInMetadataObu(const uint8_t* data, size_t size) {
    Av1T35 result;
    size_t used = 0;
    const uint64_t type = readLeb128(data, size, &used, "metadata_type");
    // Other metadata types, and T.35 data without the HDR10+ header, return early with a null
    // payload; they are not errors.
    if (type != kMetadataTypeItutT35) return result;
    result.isT35 = true;
    const uint8_t* t35 = data + used;
    const size_t t35Size = size - used;
    if (!hasHdr10PlusHeader(t35, t35Size)) return result;
    size_t payloadBytes = 0;
    // Decoded here for its length: payloadBytes tells where the syntax ends.
    decodeHdr10PlusPayload(t35, t35Size, &payloadBytes);
    // trailing_bits(): the payload's last field is padded to a byte with zero
    // bits, then a 0x80 byte and possibly zero bytes. The payload itself may
    // end in 0x00, so the end is where its syntax ends, not the last 0x80.
    size_t pos = payloadBytes;
    // A payload that fills the buffer passes without a trailing byte. With payloadBytes 50 and
    // t35Size 52, byte 50 must be 0x80 and byte 51 zero.
    if (pos < t35Size && t35[pos] != 0x80)
        throw FieldError("trailing_bits", "0x" + std::string(1, "0123456789ABCDEF"[t35[pos] >> 4]) +
                                              std::string(1, "0123456789ABCDEF"[t35[pos] & 15]) +
                                              " after the HDR10+ payload where 0x80 belongs");
    for (size_t i = pos + 1; i < t35Size; ++i)
        if (t35[i] != 0) throw FieldError("trailing_bits", "non-zero bytes after the trailing 0x80");
    result.isHdr10Plus = true;
    // Points into the caller's data without a copy, so the result is usable only while that buffer
    // lives.
    result.payload = t35;
    result.size = payloadBytes;
    return result;
}

bool av1FrameHeaderShowsFrame(const uint8_t* data, size_t size) {
    BitReader in(data, size);
    // When this bit is set, frame_type and show_frame are not in the header, so nothing more may
    // be read. A first byte of 0x80 shows an existing frame, 0x10 a new one, and 0x00 is hidden.
    if (in.read(1, "show_existing_frame")) return true;
    in.skip(2, "frame_type");
    return in.read(1, "show_frame") != 0;
}

const StreamTerms Av1MetadataParser::kTerms = {
    "OBU", "shown frame", "shown frames", "HDR10+ metadata OBU", "metadata OBUs of other kinds", "no shown frame",
};

void Av1MetadataParser::addObus(const uint8_t* data, size_t size, uint64_t fileOffset) {
    size_t pos = 0;
    while (pos < size) {
        ObuHeader header;
        try {
            header = parseObuHeader(data + pos, size - pos);
        } catch (const FieldError& e) {
            // addObu normally opens the unit, but it is not reached when the header is bad, so it
            // is done here before the failure is reported.
            mFrames.openUnit(fileOffset + pos);
            throw mFrames.fail(e.field(), e.what());
        }
        addObu(header, data + pos + header.headerSize, fileOffset + pos);
        // A header takes at least one byte, so the loop advances even over an OBU with an empty
        // payload.
        pos += header.headerSize + header.payloadSize;
    }
}

void Av1MetadataParser::addConfigObus(const uint8_t* data, size_t size) {
    MetadataInput& input = mFrames.input();
    size_t pos = 0;
    while (pos < size) {
        ObuHeader header;
        try {
            // A bad header ends the parse, since the start of the next OBU is then unknown. A
            // malformed metadata OBU below only earns a note, because its content would be ignored
            // anyway.
            header = parseObuHeader(data + pos, size - pos);
        } catch (const FieldError& e) {
            throw InputError(input.path + ": av1C configOBUs: " + e.field() + ": " + e.what());
        }
        const uint8_t* payload = data + pos + header.headerSize;
        if (header.type == kObuSequenceHeader) {
            // Counts as the stream's sequence header, so frames in later packets are accepted even
            // if those packets carry none.
            onSequenceHeader(payload, header.payloadSize);
        } else if (header.type == kObuMetadata) {
            try {
                if (findHdr10PlusInMetadataObu(payload, header.payloadSize).isHdr10Plus)
                    input.notes.push_back(
                        "the av1C record's configOBUs hold an HDR10+ metadata OBU (a muxer's copy of the first "
                        "frame's); it was ignored: metadata belongs to the frames");
            } catch (const FieldError&) {
                input.notes.push_back("a malformed metadata OBU in the av1C record's configOBUs was ignored");
            }
        }
        pos += header.headerSize + header.payloadSize;
    }
}

void Av1MetadataParser::feedStream(const uint8_t* data, size_t size, bool last) {
    mStream.insert(mStream.end(), data, data + size);
    size_t pos = 0;
    size_t used = 0;
    // Stops at the first OBU that is not whole. If 100 bytes are held before the last call and the
    // OBUs take 40, 40 and 30, pos ends at 80, the last 20 bytes stay for the next call and
    // mStreamOffset grows by 80.
    while (pos < mStream.size() &&
           addStreamObu(mStream.data() + pos, mStream.size() - pos, last, mStreamOffset + pos, &used))
        pos += used;
    mStream.erase(mStream.begin(), mStream.begin() + static_cast<ptrdiff_t>(pos));
    mStreamOffset += pos;
}

// The OBU at `data`, which starts at `fileOffset`, with `size` bytes of the
// stream from there on (the rest of the stream when `last`). Adds it and
// sets `used` when it is whole; false when more bytes are needed, or when the
// stream ends inside it (which is then recorded as the cut).
bool Av1MetadataParser::addStreamObu(const uint8_t* data, size_t size, bool last, uint64_t fileOffset, size_t* used) {
    constexpr size_t kLongestHeader = 10;  // header and extension bytes, 8 bytes of obu_size
    // With 10 bytes at hand the longest header fits, so running out of bytes below can only mean
    // the end of the file, not the end of a piece. A shorter OBU at the end of a piece simply
    // waits for the next call.
    if (!last && size < kLongestHeader) return false;
    const MetadataInput& input = mFrames.input();
    const int64_t frame = static_cast<int64_t>(input.frames.size());
    // Without a size the OBU would take the rest of the buffer, and the start of the next one
    // could not be found.
    if (!(data[0] & 0x02))
        throw InputError(describeInputProblem(input.path, frame, "obu_has_size_field",
                                              "is 0 in OBU at byte " + std::to_string(fileOffset) +
                                                  "; a low-overhead AV1 stream gives every OBU its size"));
    // The header runs to the first byte of obu_size without its top bit.
    const size_t sizeStart = (data[0] & 0x04) ? 2 : 1;
    // Counts the header bytes so that only they are parsed. For 0x0A 0x85 0x01, have goes from 1
    // to 2, then to 3 because 0x85 has its top bit set, and stops at 0x01; the payload size is 5 +
    // 128 = 133. The cap of 8 size bytes leaves an overlong value for readLeb128 to refuse.
    size_t have = 1;
    bool streamEnds = false;
    while (have < sizeStart + 8 && (have <= sizeStart || (data[have - 1] & 0x80))) {
        if (have == size) {
            streamEnds = true;
            break;
        }
        ++have;
    }
    ObuHeader header;
    try {
        header = readObuHeaderFields(data, have);
    } catch (const FieldError& e) {
        // Running out of file inside the header is recorded as a cut, which keeps what was
        // collected before it; otherwise the error is thrown.
        if (streamEnds) {
            mFrames.cutAt(fileOffset, "the file ends inside an OBU header");
            return false;
        }
        throw InputError(describeInputProblem(
            input.path, frame, e.field(), std::string(e.what()) + " (OBU at byte " + std::to_string(fileOffset) + ")"));
    }
    const size_t held = size - header.headerSize;
    // Nothing has been added yet, so before the last call the OBU is left in the buffer and its
    // header is parsed again when more bytes have come.
    if (header.payloadSize > held) {
        if (last)
            mFrames.cutAt(fileOffset, "the OBU there announces " + std::to_string(header.payloadSize) +
                                          " bytes, the file holds " + std::to_string(held));
        return false;
    }
    addObu(header, data + header.headerSize, fileOffset);
    *used = header.headerSize + header.payloadSize;
    return true;
}

void Av1MetadataParser::addConfiguration(const uint8_t* data, size_t size) {
    // The first byte of an av1C record has its top bit set, while in an OBU that is the forbidden
    // bit and must be 0, so one bit tells the two apart: 0x81 opens a record, 0x0A a bare sequence
    // header.
    if (size >= 4 && (data[0] & 0x80))
        addConfigObus(data + 4, size - 4);  // av1C: 4 bytes, then configOBUs
    else if (size > 0)
        addConfigObus(data, size);
}

void Av1MetadataParser::addPacket(const uint8_t* data, size_t size, uint64_t fileOffset, size_t) {
    addObus(data, size, fileOffset);
}

void Av1MetadataParser::addObu(const ObuHeader& header, const uint8_t* payload, uint64_t fileOffset) {
    // Comes before the handlers, so that a failure in one of them is reported against this OBU.
    mFrames.openUnit(fileOffset);
    switch (header.type) {
        case kObuSequenceHeader: onSequenceHeader(payload, header.payloadSize); break;
        case kObuFrameHeader:
        // A frame OBU begins with the same header fields as a frame header OBU, so one handler
        // reads both.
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
        // Set anew by each sequence header, so it applies to the frames that follow until the next
        // one.
        mReducedStillPictureHeader = in.read(1, "reduced_still_picture_header") != 0;
        mSequenceSeen = true;
    } catch (const FieldError& e) {
        throw mFrames.fail(e.field(), e.what());
    }
}

void Av1MetadataParser::onFrameHeader(const uint8_t* data, size_t size) {
    // The sequence header decides whether the show bits exist at all, so a frame header cannot be
    // read before it.
    if (!mSequenceSeen)
        throw mFrames.fail("sequence_header_obu", "a frame header comes before any sequence header");
    bool shown = true;
    // With the reduced header the frame carries no show bits; reading them would take other fields
    // for them, so the frame counts as shown.
    if (!mReducedStillPictureHeader) {
        try {
            shown = av1FrameHeaderShowsFrame(data, size);
        } catch (const FieldError& e) {
            throw mFrames.fail(e.field(), e.what());
        }
    }
    if (shown)
        mFrames.addShownFrame();
    else
        ++mHiddenFrames;  // its metadata, if any, waits for the next shown frame
}

void Av1MetadataParser::onMetadata(const uint8_t* data, size_t size) {
    Av1T35 t35;
    try {
        t35 = findHdr10PlusInMetadataObu(data, size);
    } catch (const FieldError& e) {
        throw mFrames.fail(e.field(), e.what());
    }
    // Everything else lands in the other branch: T.35 data of another kind as well as other
    // metadata types.
    if (t35.isHdr10Plus)
        mFrames.addPayload(t35.payload, t35.size);
    else
        mFrames.skipOtherPayload();
}

void Av1MetadataParser::finish(bool) {
    std::vector<std::string> notes;
    // The count is complete only after the last OBU, so the note is made here and handed over with
    // the closing checks.
    if (mHiddenFrames)
        notes.push_back(std::to_string(mHiddenFrames) +
                        " hidden frames (show_frame = 0) were not counted; frames are the shown ones");
    mFrames.finish(notes);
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
    // Takes the whole buffer at once, so unlike feedStream it accepts a last OBU without a size
    // field and throws on one cut short.
    parser.addObus(bytes.data(), bytes.size(), 0);
    parser.finish(false);
    requireHdr10PlusPayloads(input);
    return input;
}

MetadataInput readAv1File(const std::string& path, ReadProgress* progress) {
    MetadataInput input = startAv1Input(path);
    // The parser fills input by reference, so input must be declared first and outlive it.
    Av1MetadataParser parser(input);
    readStreamFile(path, progress, parser);
    return input;
}

}  // namespace tonemill::tool
