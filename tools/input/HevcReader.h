#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/StreamReader.h"

namespace tonemill::tool {

// The few parameter-set fields needed to find slice_pic_order_cnt_lsb.
struct HevcSequenceParameters {
    bool separateColourPlane = false;
    unsigned log2MaxPicOrderCntLsb = 4;
};
struct HevcPictureParameters {
    uint32_t spsId = 0;
    bool dependentSliceSegmentsEnabled = false;
    bool outputFlagPresent = false;
    unsigned numExtraSliceHeaderBits = 0;
};

// Calls `onNal(data, size, offsetInBuffer)` for each NAL unit of a
// length-prefixed HEVC packet (MP4 and Matroska samples) whose prefixes are
// `lengthSize` bytes (1, 2 or 4). Throws FieldError "nal_unit_length" when a
// length runs past the packet.
template <typename OnNal>
void forEachLengthPrefixedNal(const uint8_t* data, size_t size, unsigned lengthSize, OnNal&& onNal) {
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < lengthSize)
            throw FieldError("nal_unit_length", "the packet ends inside a " + std::to_string(lengthSize) +
                                                    "-byte NAL length at byte " + std::to_string(pos));
        uint64_t length = 0;
        for (unsigned i = 0; i < lengthSize; ++i) length = (length << 8) | data[pos + i];
        pos += lengthSize;
        if (length > size - pos)
            throw FieldError("nal_unit_length", std::to_string(length) + " bytes announced at byte " +
                                                    std::to_string(pos - lengthSize) + ", only " +
                                                    std::to_string(size - pos) + " left in the packet");
        onNal(data + pos, static_cast<size_t>(length), pos);
        pos += static_cast<size_t>(length);
    }
}

// Splits an Annex-B byte stream at its start codes (00 00 01, possibly after
// further zero bytes) as it arrives chunk by chunk. Trailing zero bytes
// before a start code belong to the stream, not to the NAL unit.
class AnnexBSplitter {
public:
    // Appends bytes and calls `onNal(data, size, fileOffset)` for every NAL
    // unit now complete. `last` flushes the final unit.
    template <typename OnNal>
    void feed(const uint8_t* data, size_t size, bool last, OnNal&& onNal) {
        mBuffer.insert(mBuffer.end(), data, data + size);
        const size_t n = mBuffer.size();
        const uint8_t* b = mBuffer.data();
        while (mScan + 2 < n) {
            // Start codes are rare: jump to the next 01 byte.
            if (b[mScan + 2] > 1) {
                mScan += 3;
                continue;
            }
            if (b[mScan] == 0 && b[mScan + 1] == 0 && b[mScan + 2] == 1) {
                if (mStart != kNone) emit(mStart, mScan, onNal);
                else mLeadingBytes = mBase + mScan;
                mScan += 3;
                mStart = mScan;
                continue;
            }
            ++mScan;
        }
        if (last) {
            if (mStart != kNone) emit(mStart, n, onNal);
            mStart = kNone;
            mBase += n;
            mBuffer.clear();
            mScan = 0;
            return;
        }
        // Keep the unit in progress (or the last two bytes, which may begin a start code).
        const size_t keep = mStart != kNone ? mStart : (mScan > 2 ? mScan - 2 : 0);
        if (keep > 0) {
            mBuffer.erase(mBuffer.begin(), mBuffer.begin() + static_cast<ptrdiff_t>(keep));
            mBase += keep;
            mScan -= keep;
            if (mStart != kNone) mStart -= keep;
        }
    }
    bool sawStartCode() const { return mLeadingBytes != kNone; }
    // Bytes before the first start code (its zero bytes included).
    uint64_t leadingBytes() const { return mLeadingBytes; }

private:
    static constexpr size_t kNone = SIZE_MAX;
    template <typename OnNal>
    void emit(size_t start, size_t end, OnNal& onNal) {
        while (end > start && mBuffer[end - 1] == 0) --end;
        onNal(mBuffer.data() + start, end - start, mBase + start);
    }
    std::vector<uint8_t> mBuffer;
    uint64_t mBase = 0;  // file offset of mBuffer[0]
    size_t mScan = 0;
    size_t mStart = kNone;
    uint64_t mLeadingBytes = kNone;
};

// The HEVC part of a stream reader: collects the HDR10+ metadata of an HEVC
// stream NAL unit by NAL unit, in decoding order, however the units were
// framed (Annex-B start codes in a stream or a transport stream's packets,
// length prefixes in MP4 and Matroska packets). Prefix SEI NAL units carry
// user_data_registered_itu_t_t35 messages (payload type 4) whose bytes are
// the HDR10+ payload; each picture takes the last one before it. Each
// picture's picture order count is derived from the parameter sets and slice
// header, so that the frames can be put in output order.
class HevcMetadataParser : public StreamCodec {
public:
    explicit HevcMetadataParser(MetadataInput& input) : mFrames(input, kTerms) {}

    // One NAL unit, header included. `fileOffset` is where its header starts
    // in the file, for messages. Throws InputError for a malformed unit.
    void addNalUnit(const uint8_t* data, size_t size, uint64_t fileOffset);

    // Per picture in decoding order, its place in output order; empty when
    // the picture order count could not be derived.
    std::vector<size_t> outputRanks() const;

    // An Annex-B byte stream.
    void feedStream(const uint8_t* data, size_t size, bool last) override;
    // An hvcC record (its parameter sets are used; it says how long the NAL
    // lengths of the packets are), or parameter sets with start codes.
    void addConfiguration(const uint8_t* data, size_t size) override;
    // Length-prefixed NAL units after an hvcC record, else Annex-B.
    void addPacket(const uint8_t* data, size_t size, uint64_t fileOffset, size_t packetIndex) override;
    // Pictures are stored in decoding order.
    bool showsFramesInStreamOrder() const override { return false; }
    // Adds the notes; without timestamps puts the frames in output order
    // (with them they stay in decoding order, for the container to order).
    // Throws when there is no picture or no metadata at all.
    void finish(bool timestampsKnown) override;

private:
    static const StreamTerms kTerms;

    void onParameterSet(unsigned type, const uint8_t* data, size_t size);
    void onSlice(unsigned type, const uint8_t* data, size_t size);
    void onPrefixSei(const uint8_t* data, size_t size);
    void onSeiMessage(uint32_t payloadType, const uint8_t* payload, size_t size);
    void updatePictureOrder(unsigned type, const uint8_t* data, size_t size);
    void orderByPictureOrderCount();
    void readHvcC(const uint8_t* data, size_t size);

    FrameMetadataCollector mFrames;
    AnnexBSplitter mStream;  // feedStream's
    bool mStreamFed = false;
    unsigned mLengthSize = 0;  // of the packets' NAL lengths; 0: Annex-B packets
    std::map<uint32_t, HevcSequenceParameters> mSpsById;
    std::map<uint32_t, HevcPictureParameters> mPpsById;
    std::vector<std::pair<int64_t, int64_t>> mOutputKeys;  // (coded video sequence, POC)
    std::optional<std::string> mOrderProblem;
    int64_t mSequence = -1;
    int64_t mPrevTid0Poc = 0;
    bool mAfterEndOfSequence = false;
};

}  // namespace tonemill::tool
