// HDR10+ metadata from an HEVC Annex-B elementary stream: prefix SEI NAL
// units carry user_data_registered_itu_t_t35 messages (payload type 4) whose
// bytes are the HDR10+ payload. A picture without such a message repeats the
// last metadata seen, in decoding order. Frames are then put in output order
// (picture order count within each coded video sequence), the order in which
// a display shows them and metadata files list them.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tools/input/HevcReader.h"

#include <cerrno>
#include <cstdio>

#include "tools/input/BitReader.h"
#include "tools/common/InputError.h"
#include "tools/input/InputFile.h"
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
    unsigned zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] == 3) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
    return rbsp;
}

void skipProfileTierLevel(BitReader& in, unsigned maxSubLayersMinus1) {
    in.skip(96, "profile_tier_level");  // general profile (88 bits) and level (8 bits)
    bool profilePresent[8] = {}, levelPresent[8] = {};
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = in.read(1, "sub_layer_profile_present_flag") != 0;
        levelPresent[i] = in.read(1, "sub_layer_level_present_flag") != 0;
    }
    if (maxSubLayersMinus1 > 0)
        for (unsigned i = maxSubLayersMinus1; i < 8; ++i) in.skip(2, "reserved_zero_2bits");
    for (unsigned i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i]) in.skip(88, "sub_layer_profile");
        if (levelPresent[i]) in.skip(8, "sub_layer_level_idc");
    }
}

std::pair<uint32_t, HevcSequenceParameters> parseSps(const std::vector<uint8_t>& rbsp) {
    BitReader in(rbsp.data(), rbsp.size());
    in.skip(4, "sps_video_parameter_set_id");
    const unsigned maxSubLayersMinus1 = in.read(3, "sps_max_sub_layers_minus1");
    in.skip(1, "sps_temporal_id_nesting_flag");
    skipProfileTierLevel(in, maxSubLayersMinus1);
    const uint32_t id = in.readUnsignedExpGolomb("sps_seq_parameter_set_id");
    HevcSequenceParameters sps;
    const uint32_t chromaFormat = in.readUnsignedExpGolomb("chroma_format_idc");
    if (chromaFormat == 3) sps.separateColourPlane = in.read(1, "separate_colour_plane_flag") != 0;
    in.readUnsignedExpGolomb("pic_width_in_luma_samples");
    in.readUnsignedExpGolomb("pic_height_in_luma_samples");
    if (in.read(1, "conformance_window_flag"))
        for (int i = 0; i < 4; ++i) in.readUnsignedExpGolomb("conf_win_offset");
    in.readUnsignedExpGolomb("bit_depth_luma_minus8");
    in.readUnsignedExpGolomb("bit_depth_chroma_minus8");
    const uint32_t lsbMinus4 = in.readUnsignedExpGolomb("log2_max_pic_order_cnt_lsb_minus4");
    if (lsbMinus4 > 12) throw FieldError("log2_max_pic_order_cnt_lsb_minus4", std::to_string(lsbMinus4) + " is out of range (0 to 12)");
    sps.log2MaxPicOrderCntLsb = lsbMinus4 + 4;
    return {id, sps};
}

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
bool isIrap(unsigned type) { return type >= 16 && type <= 23; }
bool isRaslOrRadl(unsigned type) { return type >= 6 && type <= 9; }
bool isSubLayerNonReference(unsigned type) { return type <= 14 && type % 2 == 0; }

}  // namespace


int32_t internPayload(MetadataInput& input, PayloadIndex& index, const uint8_t* payload, size_t size,
                      const std::string& origin) {
    // Streams repeat the same payload frame after frame: decode each distinct one once.
    const std::string_view bytes(reinterpret_cast<const char*>(payload), size);
    auto known = index.find(bytes);
    if (known != index.end()) return known->second;
    Hdr10PlusMetadata metadata = decodeHdr10PlusPayload(payload, size, nullptr);
    input.payloads.push_back(std::move(metadata));
    input.payloadOrigins.push_back(origin);
    return index.emplace(std::string(bytes), static_cast<int32_t>(input.payloads.size() - 1)).first->second;
}

std::string HevcMetadataParser::where() const {
    return "NAL unit " + std::to_string(mNalIndex) + " at byte " + std::to_string(mNalOffset);
}

InputError HevcMetadataParser::fail(const std::string& field, const std::string& detail) const {
    return InputError(describeInputProblem(mInput.path, static_cast<int64_t>(mInput.frames.size()), field,
                                           detail + " (" + where() + ")"));
}

void HevcMetadataParser::addNalUnit(const uint8_t* data, size_t size, uint64_t fileOffset) {
    mNalOffset = fileOffset;
    struct Advance {
        size_t& index;
        ~Advance() { ++index; }
    } advance{mNalIndex};
    if (size < 2) throw fail("nal_unit_header", "the NAL unit ends inside its 2-byte header");
    if (data[0] & 0x80) throw fail("forbidden_zero_bit", "is 1; this is not a valid HEVC NAL unit");
    const unsigned type = (data[0] >> 1) & 0x3f;
    const unsigned layer = ((data[0] & 1u) << 5) | (data[1] >> 3);
    if (layer != 0) return;  // only the base layer's pictures count
    if (type == 33 || type == 34) return onParameterSet(type, data, size);  // SPS, PPS
    if (type == 36) mAfterEndOfSequence = true;                             // end of sequence
    if (type < 32) return onSlice(type, data, size);
    if (type == kPrefixSeiNalType) onPrefixSei(data, size);
}

void HevcMetadataParser::onParameterSet(unsigned type, const uint8_t* data, size_t size) {
    try {
        const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, size - 2);
        if (type == 33) {
            const auto [id, sps] = parseSps(rbsp);
            mSpsById[id] = sps;
        } else {
            const auto [id, pps] = parsePps(rbsp);
            mPpsById[id] = pps;
        }
    } catch (const FieldError& e) {
        if (!mOrderProblem) mOrderProblem = std::string(e.field()) + ": " + e.what() + " (" + where() + ")";
    }
}

void HevcMetadataParser::onSlice(unsigned type, const uint8_t* data, size_t size) {
    if (size < 3) throw fail("slice_segment_header", "the slice NAL unit ends after its header");
    const bool firstSliceOfPicture = (data[2] & 0x80) != 0;
    if (!firstSliceOfPicture) return;
    if (mPending >= 0) {
        mCurrent = mPending;
        mPending = -1;
    }
    mInput.frames.push_back(mCurrent);
    if (mOrderProblem) return;
    // Picture order count, as a decoder derives it.
    try {
        const size_t headerBytes = std::min<size_t>(size - 2, 64);
        const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, headerBytes);
        BitReader in(rbsp.data(), rbsp.size());
        in.skip(1, "first_slice_segment_in_pic_flag");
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
        const bool newSequence = isIdr(type) || (type >= 16 && type <= 18) ||
                                 (isIrap(type) && (mSequence < 0 || mAfterEndOfSequence));
        int64_t lsb = 0;
        if (!isIdr(type)) lsb = in.read(sps->second.log2MaxPicOrderCntLsb, "slice_pic_order_cnt_lsb");
        int64_t msb = 0;
        if (newSequence) {
            ++mSequence;
        } else {
            if (mSequence < 0) mSequence = 0;  // a stream that starts without a random access point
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
        if (temporalId == 0 && !isRaslOrRadl(type) && !isSubLayerNonReference(type)) mPrevTid0Poc = poc;
        mOutputKeys.push_back({mSequence, poc});
    } catch (const FieldError& e) {
        mOrderProblem = std::string(e.field()) + ": " + e.what() + " (" + where() + ")";
    }
}

void HevcMetadataParser::onPrefixSei(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, size - 2);
    size_t pos = 0;
    size_t message = 0;
    // sei_message() until only the RBSP trailing bits (0x80) are left.
    while (pos < rbsp.size() && !(pos + 1 == rbsp.size() && rbsp[pos] == 0x80)) {
        const std::string name = "sei_message[" + std::to_string(message) + "]";
        uint32_t payloadType = 0, payloadSize = 0;
        for (;;) {
            if (pos >= rbsp.size()) throw fail(name + ".payloadType", "the SEI NAL unit ends inside this field");
            const uint8_t b = rbsp[pos++];
            payloadType += b;
            if (b != 0xFF) break;
        }
        for (;;) {
            if (pos >= rbsp.size()) throw fail(name + ".payloadSize", "the SEI NAL unit ends inside this field");
            const uint8_t b = rbsp[pos++];
            payloadSize += b;
            if (b != 0xFF) break;
        }
        if (payloadSize > rbsp.size() - pos)
            throw fail(name + ".payloadSize", std::to_string(payloadSize) + " bytes announced, only " +
                                                  std::to_string(rbsp.size() - pos) +
                                                  " left in the NAL unit (truncated)");
        const uint8_t* payload = rbsp.data() + pos;
        pos += payloadSize;
        ++message;
        if (payloadType != kUserDataRegisteredT35) continue;
        if (!hasHdr10PlusHeader(payload, payloadSize)) {
            ++mOtherT35;  // another T.35 user (captions and the like)
            continue;
        }
        int32_t index;
        try {
            index = internPayload(mInput, mPayloadIndex, payload, payloadSize, where());
        } catch (const FieldError& e) {
            throw fail(e.field(), e.what());
        }
        if (mPending >= 0) ++mReplaced;
        mPending = index;
    }
}

std::vector<size_t> HevcMetadataParser::outputRanks() const {
    if (mOrderProblem || mOutputKeys.size() != mInput.frames.size()) return {};
    std::vector<size_t> order(mOutputKeys.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mOutputKeys[a] < mOutputKeys[b]; });
    std::vector<size_t> ranks(order.size());
    for (size_t i = 0; i < order.size(); ++i) ranks[order[i]] = i;
    return ranks;
}

void HevcMetadataParser::finish(bool orderByPictureOrderCount) {
    MetadataInput& input = mInput;
    if (mPending >= 0) input.notes.push_back("HDR10+ metadata after the last picture was ignored");
    if (mOtherT35)
        input.notes.push_back(std::to_string(mOtherT35) + " T.35 messages of other applications were skipped");
    if (mReplaced)
        input.notes.push_back(std::to_string(mReplaced) +
                              " pictures carried more than one HDR10+ message; the last one was used");
    if (input.frames.empty()) throw InputError(input.path + ": the stream holds no picture (no slice NAL unit)");
    if (!orderByPictureOrderCount) {
    } else if (const std::vector<size_t> ranks = outputRanks(); !ranks.empty()) {
        std::vector<int32_t> frames(input.frames.size());
        for (size_t i = 0; i < ranks.size(); ++i) frames[ranks[i]] = input.frames[i];
        input.frames = std::move(frames);
    } else {
        input.notes.push_back("frames are listed in decoding order: the picture order count could not be derived (" +
                              mOrderProblem.value_or("no parameter sets") + ")");
    }
    requireHdr10PlusPayloads(input);
}

namespace {

MetadataInput startHevcInput(const std::string& path) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Hevc;
    input.codec = "hevc";
    return input;
}

void finishAnnexB(MetadataInput& input, HevcMetadataParser& parser, const AnnexBSplitter& splitter) {
    if (!splitter.sawStartCode())
        throw InputError(input.path + ": not an HEVC Annex-B stream: no start code (00 00 01) found");
    if (splitter.leadingBytes() > 1)
        input.notes.push_back(std::to_string(splitter.leadingBytes()) +
                              " bytes before the first start code were skipped");
    parser.finish(true);
}

}  // namespace

MetadataInput readHevcMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    MetadataInput input = startHevcInput(path);
    HevcMetadataParser parser(input);
    AnnexBSplitter splitter;
    splitter.feed(bytes.data(), bytes.size(), true,
                  [&](const uint8_t* data, size_t size, uint64_t offset) { parser.addNalUnit(data, size, offset); });
    finishAnnexB(input, parser, splitter);
    return input;
}

MetadataInput readHevcFile(const std::string& path, ReadProgress* progress) {
    uint64_t total = 0;
    const FileHandle handle = openInputFile(path, &total);
    FILE* const file = handle.get();
    MetadataInput input = startHevcInput(path);
    HevcMetadataParser parser(input);
    AnnexBSplitter splitter;
    auto onNal = [&](const uint8_t* data, size_t size, uint64_t offset) { parser.addNalUnit(data, size, offset); };
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t done = 0;
    for (;;) {
        const size_t n = fread(chunk.data(), 1, chunk.size(), file);
        if (n == 0) {
            if (ferror(file)) throw InputError(path + ": cannot read at byte " + std::to_string(done) + ": " + strerror(errno));
            break;
        }
        splitter.feed(chunk.data(), n, false, onNal);
        done += n;
        if (progress) progress->bytesRead(done, total);
    }
    splitter.feed(nullptr, 0, true, onNal);
    finishAnnexB(input, parser, splitter);
    return input;
}

}  // namespace tonemill::tool
