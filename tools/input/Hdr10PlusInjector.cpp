#include "tools/input/Hdr10PlusInjector.h"

#include <cstring>

#include "tools/input/Av1Reader.h"
#include "tools/input/HevcReader.h"
#include "tools/common/InputError.h"
#include "tools/input/St2094Payload.h"

namespace tonemill::tool {

void appendHevcNalUnit(std::vector<uint8_t>& out, uint8_t header0, uint8_t header1, const std::vector<uint8_t>& rbsp) {
    static const uint8_t kStartCode[] = {0, 0, 0, 1};
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.push_back(header0);
    out.push_back(header1);
    unsigned zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // A final zero byte would pass for the zero bytes that may precede the next start code.
    if (zeros > 0) out.push_back(3);
}

std::vector<uint8_t> hdr10PlusSeiRbsp(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> rbsp{4};  // payloadType: user_data_registered_itu_t_t35
    size_t size = payload.size();
    while (size >= 255) {
        rbsp.push_back(0xFF);
        size -= 255;
    }
    rbsp.push_back(static_cast<uint8_t>(size));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    rbsp.push_back(0x80);  // rbsp_trailing_bits
    return rbsp;
}

namespace {

void appendLeb128(std::vector<uint8_t>& out, uint64_t value) {
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

uint32_t readLe32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
void writeLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct PayloadSource {
    const MetadataInput& metadata;
    std::vector<std::vector<uint8_t>> encoded;
    size_t written = 0;
    explicit PayloadSource(const MetadataInput& m) : metadata(m) {
        for (const Hdr10PlusMetadata& p : m.payloads.distinct()) encoded.push_back(encodeHdr10PlusPayload(p));
    }
    // The payload for frame `n` in presentation order, or nullptr.
    const std::vector<uint8_t>* forFrame(size_t n) {
        if (n >= metadata.frames.size() || metadata.frames[n] < 0) return nullptr;
        ++written;
        return &encoded[metadata.payloads.slotOf(size_t(metadata.frames[n]))];
    }
};

// A prefix SEI NAL unit holding just one HDR10+ message (as the injector
// writes them and encoders do).
bool isHdr10PlusOnlySei(const uint8_t* nal, size_t size) {
    size_t pos = 2;
    if (pos >= size || nal[pos++] != 4) return false;  // payloadType
    size_t payloadSize = 0;
    while (pos < size && nal[pos] == 0xFF) payloadSize += nal[pos++];
    if (pos >= size) return false;
    payloadSize += nal[pos++];
    // Emulation prevention may lengthen the NAL unit; the message is alone
    // when only trailing bits could follow it.
    return hasHdr10PlusHeader(nal + pos, size - pos) && size - pos <= payloadSize + payloadSize / 2 + 2;
}

std::vector<uint8_t> injectHevc(const std::string& path, const std::vector<uint8_t>& video, PayloadSource& source) {
    // First pass: where pictures start and their output order.
    MetadataInput scratch;
    scratch.path = path;
    HevcMetadataParser parser(scratch);
    struct Nal {
        uint64_t offset;
        size_t size;
    };
    std::vector<Nal> units;
    AnnexBSplitter splitter;
    splitter.feed(video.data(), video.size(), true, [&](const uint8_t* data, size_t size, uint64_t offset) {
        parser.addNalUnit(data, size, offset);
        units.push_back({offset, size});
    });
    const std::vector<size_t> ranks = parser.outputRanks();
    if (ranks.empty()) throw InputError(path + ": the pictures' output order cannot be derived");
    std::vector<uint8_t> out;
    out.reserve(video.size() + ranks.size() * 64);
    size_t picture = 0;
    for (const Nal& nal : units) {
        const uint8_t* data = video.data() + nal.offset;
        const unsigned type = (data[0] >> 1) & 0x3f;
        const bool layer0 = ((data[0] & 1u) | (data[1] >> 3)) == 0;
        if (type == 39 && isHdr10PlusOnlySei(data, nal.size)) continue;  // replaced
        if (layer0 && type < 32 && nal.size > 2 && (data[2] & 0x80)) {
            if (const auto* payload = source.forFrame(ranks[picture])) appendHevcNalUnit(out, 0x4E, 0x01, hdr10PlusSeiRbsp(*payload));
            ++picture;
        }
        static const uint8_t kStartCode[] = {0, 0, 0, 1};
        out.insert(out.end(), kStartCode, kStartCode + 4);
        out.insert(out.end(), data, data + nal.size);
    }
    return out;
}

// One temporal unit's OBUs with a metadata OBU before each shown frame.
void injectTemporalUnit(const std::string& path, const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                        bool& reducedStill, size_t& shownFrames, PayloadSource& source) {
    size_t pos = 0;
    size_t insertAt = SIZE_MAX;  // in `out`: where the next shown frame's metadata goes
    while (pos < size) {
        ObuHeader h;
        try {
            h = parseObuHeader(data + pos, size - pos);
        } catch (const FieldError& e) {
            throw InputError(path + ": OBU at byte " + std::to_string(pos) + " of a temporal unit: " + e.field() +
                             ": " + e.what());
        }
        const uint8_t* payload = data + pos + h.headerSize;
        const bool frameHeader = h.type == kObuFrameHeader || h.type == kObuFrame;
        if (h.type == kObuMetadata) {
            bool hdr10Plus = false;
            try {
                hdr10Plus = findHdr10PlusInMetadataObu(payload, h.payloadSize).isHdr10Plus;
            } catch (const FieldError&) {
                hdr10Plus = true;  // a broken one is replaced too
            }
            if (hdr10Plus) {
                pos += h.headerSize + h.payloadSize;
                continue;
            }
        }
        if (frameHeader && insertAt == SIZE_MAX) insertAt = out.size();
        if (h.type == kObuSequenceHeader && h.payloadSize > 0) reducedStill = (payload[0] >> 3) & 1;
        // Copy the OBU, giving it a size field when it has none.
        if (data[pos] & 0x02) {
            out.insert(out.end(), data + pos, payload + h.payloadSize);
        } else {
            out.push_back(data[pos] | 0x02);
            if (h.hasExtension) out.push_back(data[pos + 1]);
            appendLeb128(out, h.payloadSize);
            out.insert(out.end(), payload, payload + h.payloadSize);
        }
        if (frameHeader) {
            bool shown = true;
            if (!reducedStill && h.payloadSize > 0) shown = av1FrameHeaderShowsFrame(payload, h.payloadSize);
            if (shown) {
                if (const auto* t35 = source.forFrame(shownFrames)) {
                    const std::vector<uint8_t> obu = hdr10PlusMetadataObu(*t35);
                    out.insert(out.begin() + static_cast<ptrdiff_t>(insertAt), obu.begin(), obu.end());
                }
                ++shownFrames;
                insertAt = SIZE_MAX;
            }
        }
        pos += h.headerSize + h.payloadSize;
    }
}

std::vector<uint8_t> injectIvf(const std::string& path, const std::vector<uint8_t>& video, PayloadSource& source) {
    if (video.size() < 32 || memcmp(video.data(), "DKIF", 4) != 0) throw InputError(path + ": not an IVF file");
    const size_t headerSize = video[6] | (video[7] << 8);
    if (headerSize < 32 || headerSize > video.size()) throw InputError(path + ": IVF header size out of range");
    std::vector<uint8_t> out(video.begin(), video.begin() + static_cast<ptrdiff_t>(headerSize));
    bool reducedStill = false;
    size_t shown = 0;
    size_t pos = headerSize;
    while (pos + 12 <= video.size()) {
        const size_t frameSize = readLe32(&video[pos]);
        if (frameSize > video.size() - pos - 12) throw InputError(path + ": IVF frame at byte " + std::to_string(pos) + " runs past the end");
        const size_t sizeAt = out.size();
        out.insert(out.end(), video.begin() + static_cast<ptrdiff_t>(pos), video.begin() + static_cast<ptrdiff_t>(pos + 12));
        injectTemporalUnit(path, &video[pos + 12], frameSize, out, reducedStill, shown, source);
        writeLe32(&out[sizeAt], static_cast<uint32_t>(out.size() - sizeAt - 12));
        pos += 12 + frameSize;
    }
    return out;
}

}  // namespace

std::vector<uint8_t> hdr10PlusMetadataObu(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> body;
    appendLeb128(body, 4);  // metadata_type: ITU-T T.35
    body.insert(body.end(), payload.begin(), payload.end());
    body.push_back(0x80);  // trailing_bits
    std::vector<uint8_t> obu{static_cast<uint8_t>((kObuMetadata << 3) | 0x02)};
    appendLeb128(obu, body.size());
    obu.insert(obu.end(), body.begin(), body.end());
    return obu;
}

std::vector<uint8_t> injectHdr10Plus(const std::string& videoPath, const std::vector<uint8_t>& video,
                                     InputFormat videoFormat, const MetadataInput& metadata, size_t* framesWritten) {
    PayloadSource source(metadata);
    std::vector<uint8_t> out;
    if (videoFormat == InputFormat::Hevc) {
        out = injectHevc(videoPath, video, source);
    } else if (videoFormat == InputFormat::Container && video.size() >= 4 && memcmp(video.data(), "DKIF", 4) == 0) {
        out = injectIvf(videoPath, video, source);
    } else if (videoFormat == InputFormat::Av1) {
        bool reducedStill = false;
        size_t shown = 0;
        injectTemporalUnit(videoPath, video.data(), video.size(), out, reducedStill, shown, source);
    } else {
        throw InputError(videoPath + ": HDR10+ can be put into an HEVC Annex-B stream, an IVF file or an AV1 OBU stream");
    }
    if (framesWritten) *framesWritten = source.written;
    return out;
}

}  // namespace tonemill::tool
