// Arbitrary bytes through the host simulator's metadata readers: HDR10+ JSON
// metadata, HEVC streams, raw ST 2094-40 payloads and a single payload. A
// malformed input may only end in the readers' own InputError or FieldError;
// any other exception, crash or failed check is a finding.
//
// Input layout: u8 reader (modulo 5: JSON, HEVC, raw, one payload, detected
// format), then the bytes the reader is given.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"
#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"
#include "tools/input/St2094Payload.h"

namespace {

using namespace tonemill::tool;

void check(bool condition) {
    if (!condition) abort();
}

// A payload read back from its own encoding is the same payload.
void checkRoundTrip(const Hdr10PlusMetadata& metadata) {
    const std::vector<uint8_t> encoded = encodeHdr10PlusPayload(metadata);
    size_t used = 0;
    const Hdr10PlusMetadata decoded = decodeHdr10PlusPayload(encoded.data(), encoded.size(), &used);
    check(used == encoded.size());
    check(decoded == metadata);
}

void useInput(const MetadataInput& input, bool fullSyntax) {
    for (int32_t frame : input.frames)
        check(frame >= -1 && frame < static_cast<int32_t>(input.payloads.size()));
    for (const Hdr10PlusMetadata& payload : input.payloads) {
        const _OrvaneHdrDynamicInfo record = toRecord(payload);
        describeFields(payload, "  ");
        describeRecord(record, "  ");
        if (fullSyntax) checkRoundTrip(payload);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t reader = data[0] % 5;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    try {
        switch (reader) {
            case 0:
                useInput(readJsonMetadata("fuzz.json", bytes), false);
                break;
            case 1:
                useInput(readHevcMetadata("fuzz.hevc", bytes), true);
                break;
            case 2:
                useInput(readRawMetadata("fuzz.bin", bytes), true);
                break;
            case 3: {
                size_t used = 0;
                const Hdr10PlusMetadata metadata = decodeHdr10PlusPayload(bytes.data(), bytes.size(), &used);
                check(used <= bytes.size());
                MetadataInput single;
                single.format = InputFormat::Raw;
                single.payloads.push_back(metadata, "");
                single.frames = {0};
                useInput(single, true);
                break;
            }
            default: {
                const InputFormat format = detectFormat("fuzz", bytes);
                if (format == InputFormat::Json) useInput(readJsonMetadata("fuzz", bytes), false);
                if (format == InputFormat::Hevc) useInput(readHevcMetadata("fuzz", bytes), true);
                if (format == InputFormat::Raw) useInput(readRawMetadata("fuzz", bytes), true);
                break;
            }
        }
    } catch (const InputError&) {
    } catch (const FieldError&) {
    }
    return 0;
}
