// HDR10+ metadata from HEVC, an Annex-B elementary stream or a container's
// packets and hvcC record: prefix SEI NAL units carry
// user_data_registered_itu_t_t35 messages (payload type 4) whose bytes are
// the HDR10+ payload. A picture without such a message repeats the last
// metadata seen, in decoding order. Frames are then put in output order
// (picture order count within each coded video sequence), the order in which
// a display shows them and metadata files list them.

#include "tools/input/HevcReader.h"

#include <algorithm>
#include <map>
#include <optional>

#include "tools/common/InputError.h"
#include "tools/input/BitReader.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

namespace {

constexpr unsigned kPrefixSeiNalType = 39;
constexpr unsigned kUserDataRegisteredT35 = 4;

// The RBSP of a NAL unit payload: every 00 00 03 loses its 03.
std::vector<uint8_t> removeEmulationPrevention(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rbsp;
    rbsp.reserve(size);
    // Counts the zero bytes in a row just before the current byte.
    unsigned zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        // Dropping the 03 also resets the run, so only one byte goes per escape: 00 00 03 03
        // becomes 00 00 03, and 00 00 03 00 00 03 01 becomes 00 00 00 00 01.
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

// Steps over a structure whose length depends on the sub-layer count. The present flags of all
// sub-layers come before any sub-layer data, so they are remembered first and used to size the
// skips afterwards.
void skipProfileTierLevel(BitReader& in, unsigned maxSubLayersMinus1) {
    in.skip(96, "profile_tier_level");  // general profile (88 bits) and level (8 bits)
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = in.read(1, "sub_layer_profile_present_flag") != 0;
        levelPresent[i] = in.read(1, "sub_layer_level_present_flag") != 0;
    }
    // The flag pairs are padded to eight when there is at least one sub-layer. With a value of 2,
    // two pairs are read and six 2-bit fillers skipped, 16 bits in all; with 0 there is no
    // padding.
    if (maxSubLayersMinus1 > 0)
        for (unsigned i = maxSubLayersMinus1; i < 8; ++i) in.skip(2, "reserved_zero_2bits");
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) in.skip(88, "sub_layer_profile");
        if (levelPresent[i]) in.skip(8, "sub_layer_level_idc");
    }
}

// Reads no further than the width of the picture order count field, the last value needed here.
// Fields of no interest must still be read in turn, because Exp-Golomb codes have no fixed length
// and one missed code would shift everything after it.
std::pair<uint32_t, HevcSequenceParameters> parseSps(const std::vector<uint8_t>& rbsp) {
    BitReader in(rbsp.data(), rbsp.size());
    in.skip(4, "sps_video_parameter_set_id");
    const unsigned maxSubLayersMinus1 = in.read(3, "sps_max_sub_layers_minus1");
    in.skip(1, "sps_temporal_id_nesting_flag");
    skipProfileTierLevel(in, maxSubLayersMinus1);
    const uint32_t id = in.readUnsignedExpGolomb("sps_seq_parameter_set_id");
    HevcSequenceParameters sps;
    const uint32_t chromaFormat = in.readUnsignedExpGolomb("chroma_format_idc");
    // The flag is in the bitstream only for chroma format 3 (4:4:4). When set, slice headers gain
    // a 2-bit colour_plane_id that updatePictureOrder has to skip.
    if (chromaFormat == 3) sps.separateColourPlane = in.read(1, "separate_colour_plane_flag") != 0;
    in.readUnsignedExpGolomb("pic_width_in_luma_samples");
    in.readUnsignedExpGolomb("pic_height_in_luma_samples");
    if (in.read(1, "conformance_window_flag"))
        for (int i = 0; i < 4; ++i) in.readUnsignedExpGolomb("conf_win_offset");
    in.readUnsignedExpGolomb("bit_depth_luma_minus8");
    in.readUnsignedExpGolomb("bit_depth_chroma_minus8");
    const uint32_t lsbMinus4 = in.readUnsignedExpGolomb("log2_max_pic_order_cnt_lsb_minus4");
    // The limit keeps the field width between 4 and 16 bits, which bounds both the later shift and
    // the read of the slice field.
    if (lsbMinus4 > 12) throw FieldError("log2_max_pic_order_cnt_lsb_minus4", std::to_string(lsbMinus4) + " is out of range (0 to 12)");
    sps.log2MaxPicOrderCntLsb = lsbMinus4 + 4;
    return {id, sps};
}

// Collects what updatePictureOrder needs to find its way through a slice header: the SPS to use,
// and which optional bits stand before the picture order count.
std::pair<uint32_t, HevcPictureParameters> parsePps(const std::vector<uint8_t>& rbsp) {
    BitReader in(rbsp.data(), rbsp.size());
    const uint32_t id = in.readUnsignedExpGolomb("pps_pic_parameter_set_id");
    HevcPictureParameters pps;
    pps.spsId = in.readUnsignedExpGolomb("pps_seq_parameter_set_id");
    pps.dependentSliceSegmentsEnabled = in.read(1, "dependent_slice_segments_enabled_flag") != 0;
    pps.outputFlagPresent = in.read(1, "output_flag_present_flag") != 0;
    pps.numExtraSliceHeaderBits = in.read(3, "num_extra_slice_header_bits");
    return {id, pps};
}

bool isIdr(unsigned type) { return type == 19 || type == 20; }
// Covers IDR (19, 20), BLA (16 to 18), CRA (21) and the two reserved random access types.
bool isIrap(unsigned type) { return type >= 16 && type <= 23; }
bool isRaslOrRadl(unsigned type) { return type >= 6 && type <= 9; }
// Even types up to 14 are pictures that others of the same temporal sub-layer do not refer to.
// They must not become the reference for the next picture order count.
bool isSubLayerNonReference(unsigned type) { return type <= 14 && type % 2 == 0; }

}  // namespace

const StreamTerms HevcMetadataParser::kTerms = {
    "NAL unit", "picture", "pictures", "HDR10+ message", "T.35 messages of other applications",
    "no picture (no slice NAL unit)",
};

// Entry point for NAL units from all sources: raw streams, packets and configuration records. The
// unit is opened before any check so that failures can report its position.
void HevcMetadataParser::addNalUnit(const uint8_t* data, size_t size, uint64_t fileOffset) {
    mFrames.openUnit(fileOffset);
    if (size < 2) throw mFrames.fail("nal_unit_header", "the NAL unit ends inside its 2-byte header");
    if (data[0] & 0x80) throw mFrames.fail("forbidden_zero_bit", "is 1; this is not a valid HEVC NAL unit");
    // The two header bytes hold 1 forbidden bit, 6 bits of type, 6 of layer and 3 of temporal id
    // plus one. For example, 4E 01 gives type 39, a prefix SEI, in layer 0.
    const unsigned type = (data[0] >> 1) & 0x3f;
    const unsigned layer = ((data[0] & 1u) << 5) | (data[1] >> 3);
    if (layer != 0) return;  // only the base layer's pictures count
    if (type == 33 || type == 34) return onParameterSet(type, data, size);  // SPS, PPS
    // Remembered until the next picture: a CRA picture that follows starts a new sequence, which
    // it would not do in mid-stream.
    if (type == 36) mAfterEndOfSequence = true;                             // end of sequence
    if (type < 32) return onSlice(type, data, size);
    if (type == kPrefixSeiNalType) onPrefixSei(data, size);
}

// A parameter set that cannot be parsed is not fatal, since it matters only for ordering. The
// first problem is kept for the note in orderByPictureOrderCount, and metadata is still collected.
void HevcMetadataParser::onParameterSet(unsigned type, const uint8_t* data, size_t size) {
    try {
        const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, size - 2);
        if (type == 33) {
            // A later set with the same id replaces the earlier one, so each slice must be handled
            // before the parameter sets that follow it.
            const auto [id, sps] = parseSps(rbsp);
            mSpsById[id] = sps;
        } else {
            const auto [id, pps] = parsePps(rbsp);
            mPpsById[id] = pps;
        }
    } catch (const FieldError& e) {
        if (!mOrderProblem) mOrderProblem = std::string(e.field()) + ": " + e.what() + " (" + mFrames.where() + ")";
    }
}

void HevcMetadataParser::onSlice(unsigned type, const uint8_t* data, size_t size) {
    if (size < 3) throw mFrames.fail("slice_segment_header", "the slice NAL unit ends after its header");
    // The top bit of the first byte after the NAL header is first_slice_segment_in_pic_flag.
    // Further slices of the same picture have it at 0 and must not add another frame.
    const bool firstSliceOfPicture = (data[2] & 0x80) != 0;
    if (!firstSliceOfPicture) return;
    // The frame is added before its order is worked out, so a failure there costs the ordering but
    // not the frame.
    mFrames.addShownFrame();
    if (mOrderProblem) return;
    try {
        updatePictureOrder(type, data, size);
    } catch (const FieldError& e) {
        mOrderProblem = std::string(e.field()) + ": " + e.what() + " (" + mFrames.where() + ")";
    }
}

// The picture order count of the picture whose first slice is `data`, as a
// decoder derives it; FieldError when the slice header or the parameter sets
// it names do not tell it.
void HevcMetadataParser::updatePictureOrder(unsigned type, const uint8_t* data, size_t size) {
    // The fields needed stand at the start of the slice header, so a short prefix is unescaped
    // instead of the whole slice.
    const size_t headerBytes = std::min<size_t>(size - 2, 64);
    const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, headerBytes);
    BitReader in(rbsp.data(), rbsp.size());
    in.skip(1, "first_slice_segment_in_pic_flag");
    // This bit is present only in random access pictures; skipping it for others would misread the
    // PPS id.
    if (isIrap(type)) in.skip(1, "no_output_of_prior_pics_flag");
    const uint32_t ppsId = in.readUnsignedExpGolomb("slice_pic_parameter_set_id");
    const auto pps = mPpsById.find(ppsId);
    if (pps == mPpsById.end()) throw FieldError("slice_pic_parameter_set_id", "names a PPS the stream has not sent");
    const auto sps = mSpsById.find(pps->second.spsId);
    if (sps == mSpsById.end()) throw FieldError("pps_seq_parameter_set_id", "names an SPS the stream has not sent");
    in.skip(pps->second.numExtraSliceHeaderBits, "slice_reserved_flag");
    in.readUnsignedExpGolomb("slice_type");
    if (pps->second.outputFlagPresent) in.skip(1, "pic_output_flag");
    if (sps->second.separateColourPlane) in.skip(2, "colour_plane_id");
    const int64_t maxLsb = int64_t(1) << sps->second.log2MaxPicOrderCntLsb;
    // IDR and BLA pictures always start a new sequence. Other random access pictures, such as CRA,
    // do so only at the start of the stream or after an end of sequence unit.
    const bool newSequence = isIdr(type) || (type >= 16 && type <= 18) ||
                             (isIrap(type) && (mSequence < 0 || mAfterEndOfSequence));
    int64_t lsb = 0;
    // IDR slices carry no such field; their count is 0.
    if (!isIdr(type)) lsb = in.read(sps->second.log2MaxPicOrderCntLsb, "slice_pic_order_cnt_lsb");
    int64_t msb = 0;
    if (newSequence) {
        ++mSequence;
    } else {
        if (mSequence < 0) mSequence = 0;  // a stream that starts without a random access point
        // The stream sends only the low bits, so the high part is taken from the reference picture
        // and moved by one period when the low bits jump by about half or more. With maxLsb 16 and
        // a previous count of 30 (14 + 16), an lsb of 2 has wrapped and gives 32 + 2 = 34. With a
        // previous count of 33 (1 + 32), an lsb of 15 lies before the wrap and gives 16 + 15 = 31.
        const int64_t prevLsb = mPrevTid0Poc & (maxLsb - 1);
        const int64_t prevMsb = mPrevTid0Poc - prevLsb;
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        else
            msb = prevMsb;
    }
    mAfterEndOfSequence = false;
    const int64_t poc = msb + lsb;
    const unsigned temporalId = (data[1] & 7u) - 1;
    // Only pictures of the lowest temporal layer that are neither leading pictures nor sub-layer
    // non-reference ones serve as the reference. Updating it from others would make the high part
    // differ from a decoder's.
    if (temporalId == 0 && !isRaslOrRadl(type) && !isSubLayerNonReference(type)) mPrevTid0Poc = poc;
    // Reached only when everything above succeeded, so there is one key per frame as long as no
    // problem was recorded. The sequence number keeps counts that restart from 0 apart.
    mOutputKeys.push_back({mSequence, poc});
}

void HevcMetadataParser::onPrefixSei(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, size - 2);
    size_t pos = 0;
    size_t message = 0;
    // sei_message() until only the RBSP trailing bits (0x80) are left.
    while (pos < rbsp.size() && !(pos + 1 == rbsp.size() && rbsp[pos] == 0x80)) {
        const std::string name = "sei_message[" + std::to_string(message) + "]";
        uint32_t payloadType = 0, payloadSize = 0;
        const char* const endsInside = "the SEI NAL unit ends inside this field";
        // Type and size are each coded as a run of FF bytes plus a last byte below FF, all added
        // up: FF 2D stands for 255 + 45 = 300.
        for (;;) {
            if (pos >= rbsp.size()) throw mFrames.fail(name + ".payloadType", endsInside);
            const uint8_t b = rbsp[pos++];
            payloadType += b;
            if (b != 0xFF) break;
        }
        for (;;) {
            if (pos >= rbsp.size()) throw mFrames.fail(name + ".payloadSize", endsInside);
            const uint8_t b = rbsp[pos++];
            payloadSize += b;
            if (b != 0xFF) break;
        }
        // Compares with what is left instead of adding to pos; pos is never past the end, so the
        // subtraction cannot wrap.
        if (payloadSize > rbsp.size() - pos)
            throw mFrames.fail(name + ".payloadSize", std::to_string(payloadSize) + " bytes announced, only " +
                                                          std::to_string(rbsp.size() - pos) +
                                                          " left in the NAL unit (truncated)");
        // The pointer leads into the local unescaped buffer, so it is valid only during the call.
        onSeiMessage(payloadType, rbsp.data() + pos, payloadSize);
        pos += payloadSize;
        ++message;
    }
}

void HevcMetadataParser::onSeiMessage(uint32_t payloadType, const uint8_t* payload, size_t size) {
    if (payloadType != kUserDataRegisteredT35) return;
    if (hasHdr10PlusHeader(payload, size))
        mFrames.addPayload(payload, size);
    else
        mFrames.skipOtherPayload();  // another T.35 user (captions and the like)
}

// Gives, for each frame in decoding order, its position in output order. Counts 0, 4, 8, 2 in one
// sequence sort to frames 0, 3, 1, 2, which yields the ranks 0, 2, 3, 1. An empty result means
// that no order is known, or that there are no frames.
std::vector<size_t> HevcMetadataParser::outputRanks() const {
    if (mOrderProblem || mOutputKeys.size() != mFrames.frameCount()) return {};
    std::vector<size_t> order(mOutputKeys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The stable sort leaves frames with equal keys in decoding order.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mOutputKeys[a] < mOutputKeys[b]; });
    std::vector<size_t> ranks(order.size());
    for (size_t i = 0; i < order.size(); ++i) ranks[order[i]] = i;
    return ranks;
}

void HevcMetadataParser::feedStream(const uint8_t* data, size_t size, bool last) {
    // Tells finish() to apply its start code checks, which make no sense for input that came as
    // packets.
    mStreamFed = true;
    mStream.feed(data, size, last,
                 [&](const uint8_t* nal, size_t nalSize, uint64_t offset) { addNalUnit(nal, nalSize, offset); });
}

void HevcMetadataParser::addConfiguration(const uint8_t* data, size_t size) {
    // An hvcC record begins with its version byte, 1, while Annex-B data begins with a zero byte,
    // so the first byte tells them apart. In the Annex-B case mLengthSize is left alone.
    if (size >= 3 && data[0] == 1) {
        readHvcC(data, size);
    } else if (size > 0) {
        AnnexBSplitter splitter;
        splitter.feed(data, size, true,
                      [&](const uint8_t* nal, size_t nalSize, uint64_t) { addNalUnit(nal, nalSize, 0); });
    }
}

// The parameter sets (and any other NAL units) of an hvcC record's arrays,
// and the NAL length size its packets use.
void HevcMetadataParser::readHvcC(const uint8_t* data, size_t size) {
    MetadataInput& input = mFrames.input();
    const std::string& path = input.path;
    if (size < 23) throw InputError(path + ": hvcC record: " + std::to_string(size) + " bytes, at least 23 expected");
    // The low two bits hold the length size minus one, so 3 means 4-byte lengths.
    const unsigned lengthSize = (data[21] & 3u) + 1;
    if (lengthSize == 3)
        throw InputError(path + ": hvcC record: lengthSizeMinusOne is 2 (3-byte NAL lengths are not allowed)");
    size_t pos = 23;
    const unsigned arrays = data[22];
    size_t seiInRecord = 0;
    for (unsigned a = 0; a < arrays; ++a) {
        // Each check compares against size - pos before reading, and pos advances only over bytes
        // already checked, so the unsigned difference cannot wrap.
        if (size - pos < 3) throw InputError(path + ": hvcC record: ends inside array " + std::to_string(a));
        const unsigned type = data[pos] & 0x3f;
        const unsigned count = (unsigned(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        for (unsigned n = 0; n < count; ++n) {
            if (size - pos < 2) throw InputError(path + ": hvcC record: ends inside a NAL length");
            const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            if (length > size - pos) throw InputError(path + ": hvcC record: a NAL unit runs past its end");
            // Only parameter sets go on to the parser. An SEI here precedes every picture, so it
            // is just counted for the note below.
            if (type == 33 || type == 34) addNalUnit(data + pos, length, 0);
            else if (type == kPrefixSeiNalType) ++seiInRecord;
            pos += length;
        }
    }
    if (seiInRecord)
        input.notes.push_back(std::to_string(seiInRecord) +
                              " SEI NAL units in the hvcC record were ignored: metadata belongs to the pictures");
    // From here on addPacket splits packets by length prefix, so the configuration has to be added
    // before the first packet.
    mLengthSize = lengthSize;
}

void HevcMetadataParser::addPacket(const uint8_t* data, size_t size, uint64_t fileOffset, size_t packetIndex) {
    auto onNal = [&](const uint8_t* nal, size_t nalSize, uint64_t offset) {
        addNalUnit(nal, nalSize, fileOffset + offset);
    };
    // Without an hvcC record the packets are taken as Annex-B. Each gets its own splitter and is
    // flushed at its end, so no NAL unit spans two packets.
    if (mLengthSize == 0) {
        AnnexBSplitter splitter;
        splitter.feed(data, size, true, onNal);
        return;
    }
    try {
        forEachLengthPrefixedNal(data, size, mLengthSize, onNal);
    } catch (const FieldError& e) {
        // The number of frames so far serves as the frame index in the message, naming the frame
        // that was about to be read.
        const MetadataInput& input = mFrames.input();
        throw InputError(describeInputProblem(input.path, static_cast<int64_t>(input.frames.size()), e.field(),
                                              std::string(e.what()) + " (packet " + std::to_string(packetIndex) +
                                                  " at byte " + std::to_string(fileOffset) + ")"));
    }
}

// Call once after all data. The frame list is completed first because reordering works on that
// list; with known timestamps the list is left in its present order.
void HevcMetadataParser::finish(bool timestampsKnown) {
    MetadataInput& input = mFrames.input();
    if (mStreamFed) {
        if (!mStream.sawStartCode())
            throw InputError(input.path + ": not an HEVC Annex-B stream: no start code (00 00 01) found");
        if (mStream.leadingBytes() > 1)
            input.notes.push_back(std::to_string(mStream.leadingBytes()) +
                                  " bytes before the first start code were skipped");
    }
    mFrames.finish();
    if (!timestampsKnown) orderByPictureOrderCount();
}

// Puts the frames in output order, or notes why they stay in decoding order.
void HevcMetadataParser::orderByPictureOrderCount() {
    MetadataInput& input = mFrames.input();
    const std::vector<size_t> ranks = outputRanks();
    // Not an error: the metadata is still usable, so the frames stay as they are and a note gives
    // the reason.
    if (ranks.empty()) {
        input.notes.push_back("frames are listed in decoding order: the picture order count could not be derived (" +
                              mOrderProblem.value_or("no parameter sets") + ")");
        return;
    }
    // New lists are filled because moving entries in place would overwrite ones not yet read. Both
    // lists get the same permutation, so each flag stays with its frame.
    std::vector<int32_t> frames(input.frames.size());
    std::vector<bool> own(input.ownPayload.size());
    for (size_t i = 0; i < ranks.size(); ++i) {
        frames[ranks[i]] = input.frames[i];
        own[ranks[i]] = input.ownPayload[i];
    }
    input.frames = std::move(frames);
    input.ownPayload = std::move(own);
}

namespace {

MetadataInput startHevcInput(const std::string& path) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Hevc;
    input.codec = "hevc";
    return input;
}

}  // namespace

MetadataInput readHevcMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    MetadataInput input = startHevcInput(path);
    // The parser writes its results into input, which must therefore outlive it and is complete
    // only after finish().
    HevcMetadataParser parser(input);
    parser.feedStream(bytes.data(), bytes.size(), true);
    parser.finish(false);
    requireHdr10PlusPayloads(input);
    return input;
}

MetadataInput readHevcFile(const std::string& path, ReadProgress* progress) {
    MetadataInput input = startHevcInput(path);
    HevcMetadataParser parser(input);
    readStreamFile(path, progress, parser);
    return input;
}

}  // namespace tonemill::tool
