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

#include "tools/input/BitReader.h"

#include "tools/input/InputError.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

namespace {

constexpr unsigned kPrefixSeiNalType = 39;
constexpr unsigned kUserDataRegisteredT35 = 4;

struct NalUnit {
    size_t offset;  // first byte of the NAL header in the file
    size_t size;    // header and payload, start code excluded
};

// Splits an Annex-B byte stream at its start codes (00 00 01, possibly after
// further zero bytes). Trailing zero bytes before a start code belong to the
// stream, not to the NAL unit.
std::vector<NalUnit> splitNalUnits(const std::vector<uint8_t>& bytes) {
    std::vector<NalUnit> units;
    const size_t n = bytes.size();
    size_t i = 0;
    size_t start = SIZE_MAX;
    while (i + 2 < n) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && bytes[end - 1] == 0) --end;
                units.push_back({start, end - start});
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    if (start != SIZE_MAX) {
        size_t end = n;
        while (end > start && bytes[end - 1] == 0) --end;
        units.push_back({start, end - start});
    }
    return units;
}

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

// The few parameter-set fields needed to find slice_pic_order_cnt_lsb.
struct SequenceParameters {
    bool separateColourPlane = false;
    unsigned log2MaxPicOrderCntLsb = 4;
};
struct PictureParameters {
    uint32_t spsId = 0;
    bool dependentSliceSegmentsEnabled = false;
    bool outputFlagPresent = false;
    unsigned numExtraSliceHeaderBits = 0;
};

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

std::pair<uint32_t, SequenceParameters> parseSps(const std::vector<uint8_t>& rbsp) {
    BitReader in(rbsp.data(), rbsp.size());
    in.skip(4, "sps_video_parameter_set_id");
    const unsigned maxSubLayersMinus1 = in.read(3, "sps_max_sub_layers_minus1");
    in.skip(1, "sps_temporal_id_nesting_flag");
    skipProfileTierLevel(in, maxSubLayersMinus1);
    const uint32_t id = in.readUnsignedExpGolomb("sps_seq_parameter_set_id");
    SequenceParameters sps;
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

std::pair<uint32_t, PictureParameters> parsePps(const std::vector<uint8_t>& rbsp) {
    BitReader in(rbsp.data(), rbsp.size());
    const uint32_t id = in.readUnsignedExpGolomb("pps_pic_parameter_set_id");
    PictureParameters pps;
    pps.spsId = in.readUnsignedExpGolomb("pps_seq_parameter_set_id");
    pps.dependentSliceSegmentsEnabled = in.read(1, "dependent_slice_segments_enabled_flag") != 0;
    pps.outputFlagPresent = in.read(1, "output_flag_present_flag") != 0;
    pps.numExtraSliceHeaderBits = in.read(3, "num_extra_slice_header_bits");
    return {id, pps};
}

// Looks payload bytes up without copying them into a key first.
struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const { return std::hash<std::string_view>{}(bytes); }
};

bool isIdr(unsigned type) { return type == 19 || type == 20; }
bool isIrap(unsigned type) { return type >= 16 && type <= 23; }
bool isRaslOrRadl(unsigned type) { return type >= 6 && type <= 9; }
bool isSubLayerNonReference(unsigned type) { return type <= 14 && type % 2 == 0; }

std::string whereNal(size_t index, const NalUnit& nal) {
    return "NAL unit " + std::to_string(index) + " at byte " + std::to_string(nal.offset);
}

}  // namespace

MetadataInput readHevcMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Hevc;

    const std::vector<NalUnit> units = splitNalUnits(bytes);
    if (units.empty())
        throw InputError(path + ": not an HEVC Annex-B stream: no start code (00 00 01) found");
    if (units.front().offset > 4)
        input.notes.push_back(std::to_string(units.front().offset - 3) +
                              " bytes before the first start code were skipped");

    int32_t current = -1;  // payload of the last picture
    int32_t pending = -1;  // payload waiting for the next picture

    // Output order: (coded video sequence, picture order count) per picture in
    // decoding order. Left out (decoding order kept) when the parameter sets
    // are missing or cannot be read.
    std::map<uint32_t, SequenceParameters> spsById;
    std::map<uint32_t, PictureParameters> ppsById;
    std::vector<std::pair<int64_t, int64_t>> outputKeys;
    std::optional<std::string> orderProblem;
    int64_t sequence = -1;
    int64_t prevTid0Poc = 0;
    bool afterEndOfSequence = false;
    size_t otherT35 = 0;
    std::unordered_map<std::string, int32_t, BytesHash, std::equal_to<>> payloadIndex;
    size_t replaced = 0;
    for (size_t index = 0; index < units.size(); ++index) {
        const NalUnit& nal = units[index];
        const int64_t frame = static_cast<int64_t>(input.frames.size());
        const uint8_t* data = bytes.data() + nal.offset;
        auto fail = [&](const std::string& field, const std::string& detail) -> InputError {
            return InputError(describeInputProblem(path, frame, field, detail + " (" + whereNal(index, nal) + ")"));
        };
        if (nal.size < 2) throw fail("nal_unit_header", "the NAL unit ends inside its 2-byte header");
        if (data[0] & 0x80) throw fail("forbidden_zero_bit", "is 1; this is not a valid HEVC NAL unit");
        const unsigned type = (data[0] >> 1) & 0x3f;
        const unsigned layer = ((data[0] & 1u) << 5) | (data[1] >> 3);
        if (layer != 0) continue;  // only the base layer's pictures count

        if (type == 33 || type == 34) {  // SPS, PPS
            try {
                const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, nal.size - 2);
                if (type == 33) {
                    const auto [id, sps] = parseSps(rbsp);
                    spsById[id] = sps;
                } else {
                    const auto [id, pps] = parsePps(rbsp);
                    ppsById[id] = pps;
                }
            } catch (const FieldError& e) {
                if (!orderProblem) orderProblem = std::string(e.field()) + ": " + e.what() + " (" + whereNal(index, nal) + ")";
            }
            continue;
        }
        if (type == 36) afterEndOfSequence = true;  // end of sequence
        if (type < 32) {
            if (nal.size < 3) throw fail("slice_segment_header", "the slice NAL unit ends after its header");
            const bool firstSliceOfPicture = (data[2] & 0x80) != 0;
            if (!firstSliceOfPicture) continue;
            if (pending >= 0) {
                current = pending;
                pending = -1;
            }
            input.frames.push_back(current);
            if (orderProblem) continue;
            // Picture order count, as a decoder derives it.
            try {
                const size_t headerBytes = std::min<size_t>(nal.size - 2, 64);
                const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, headerBytes);
                BitReader in(rbsp.data(), rbsp.size());
                in.skip(1, "first_slice_segment_in_pic_flag");
                if (isIrap(type)) in.skip(1, "no_output_of_prior_pics_flag");
                const uint32_t ppsId = in.readUnsignedExpGolomb("slice_pic_parameter_set_id");
                const auto pps = ppsById.find(ppsId);
                if (pps == ppsById.end()) throw FieldError("slice_pic_parameter_set_id", "names a PPS the stream has not sent");
                const auto sps = spsById.find(pps->second.spsId);
                if (sps == spsById.end()) throw FieldError("pps_seq_parameter_set_id", "names an SPS the stream has not sent");
                in.skip(pps->second.numExtraSliceHeaderBits, "slice_reserved_flag");
                in.readUnsignedExpGolomb("slice_type");
                if (pps->second.outputFlagPresent) in.skip(1, "pic_output_flag");
                if (sps->second.separateColourPlane) in.skip(2, "colour_plane_id");
                const int64_t maxLsb = int64_t(1) << sps->second.log2MaxPicOrderCntLsb;
                const bool newSequence = isIdr(type) || (type >= 16 && type <= 18) ||
                                         (isIrap(type) && (sequence < 0 || afterEndOfSequence));
                int64_t lsb = 0;
                if (!isIdr(type)) lsb = in.read(sps->second.log2MaxPicOrderCntLsb, "slice_pic_order_cnt_lsb");
                int64_t msb = 0;
                if (newSequence) {
                    ++sequence;
                } else {
                    if (sequence < 0) sequence = 0;  // a stream that starts without a random access point
                    const int64_t prevLsb = prevTid0Poc & (maxLsb - 1);
                    const int64_t prevMsb = prevTid0Poc - prevLsb;
                    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
                        msb = prevMsb + maxLsb;
                    else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
                        msb = prevMsb - maxLsb;
                    else
                        msb = prevMsb;
                }
                afterEndOfSequence = false;
                const int64_t poc = msb + lsb;
                const unsigned temporalId = (data[1] & 7u) - 1;
                if (temporalId == 0 && !isRaslOrRadl(type) && !isSubLayerNonReference(type)) prevTid0Poc = poc;
                outputKeys.push_back({sequence, poc});
            } catch (const FieldError& e) {
                orderProblem = std::string(e.field()) + ": " + e.what() + " (" + whereNal(index, nal) + ")";
            }
            continue;
        }
        if (type != kPrefixSeiNalType) continue;

        const std::vector<uint8_t> rbsp = removeEmulationPrevention(data + 2, nal.size - 2);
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
                throw fail(name + ".payloadSize",
                           std::to_string(payloadSize) + " bytes announced, only " +
                               std::to_string(rbsp.size() - pos) + " left in the NAL unit (truncated)");
            const uint8_t* payload = rbsp.data() + pos;
            pos += payloadSize;
            ++message;
            if (payloadType != kUserDataRegisteredT35) continue;
            if (!hasHdr10PlusHeader(payload, payloadSize)) {
                ++otherT35;  // another T.35 user (captions and the like)
                continue;
            }
            // Streams repeat the same payload frame after frame: decode each
            // distinct one once.
            const std::string_view bytes(reinterpret_cast<const char*>(payload), payloadSize);
            auto known = payloadIndex.find(bytes);
            if (known == payloadIndex.end()) {
                Hdr10PlusMetadata metadata;
                try {
                    metadata = decodeHdr10PlusPayload(payload, payloadSize, nullptr);
                } catch (const FieldError& e) {
                    throw fail(e.field(), e.what());
                }
                input.payloads.push_back(std::move(metadata));
                input.payloadOrigins.push_back(whereNal(index, nal));
                known = payloadIndex.emplace(std::string(bytes), static_cast<int32_t>(input.payloads.size() - 1)).first;
            }
            if (pending >= 0) ++replaced;
            pending = known->second;
        }
    }
    if (pending >= 0) input.notes.push_back("HDR10+ metadata after the last picture was ignored");
    if (otherT35) input.notes.push_back(std::to_string(otherT35) + " T.35 messages of other applications were skipped");
    if (replaced)
        input.notes.push_back(std::to_string(replaced) +
                              " pictures carried more than one HDR10+ message; the last one was used");
    if (input.frames.empty()) throw InputError(path + ": the stream holds no picture (no slice NAL unit)");
    if (!orderProblem && outputKeys.size() == input.frames.size()) {
        std::vector<size_t> order(input.frames.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return outputKeys[a] < outputKeys[b]; });
        std::vector<int32_t> frames(input.frames.size());
        for (size_t i = 0; i < order.size(); ++i) frames[i] = input.frames[order[i]];
        input.frames = std::move(frames);
    } else {
        input.notes.push_back("frames are listed in decoding order: the picture order count could not be derived (" +
                              orderProblem.value_or("no parameter sets") + ")");
    }
    if (input.payloads.empty()) throw InputError(path + ": the stream holds no HDR10+ metadata");
    return input;
}

}  // namespace tonemill::tool
