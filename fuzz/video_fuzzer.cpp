// Arbitrary bytes through the framing of video streams, without a container:
// AV1 OBUs (headers, leb128 sizes, sequence and frame headers, metadata OBUs
// and their trailing bits) and length-prefixed HEVC NAL units as MP4 and
// Matroska packets carry them. A malformed input may only end in the
// readers' own InputError or FieldError; any other exception, crash or
// failed check is a finding.
//
// Input layout: u8 selector; selector % 3 == 0: an AV1 stream of OBUs;
// 1: av1C configOBUs, their length in the next byte, then OBUs; 2: HEVC
// packets, the NAL length size from the next byte (1, 2 or 4), then packets
// of up to 255 bytes, each after a byte holding its length.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/input/Av1Reader.h"
#include "tools/input/HevcReader.h"
#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"

namespace {

using namespace tonemill::tool;

void check(bool condition) {
    if (!condition) abort();
}

void checkFrames(const MetadataInput& input) {
    for (int32_t frame : input.frames) check(frame >= -1 && frame < static_cast<int32_t>(input.payloads.size()));
    for (size_t p = 0; p < input.payloads.size(); ++p) check(!input.payloads.origin(p).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t selector = data[0] % 3;
    MetadataInput input;
    input.path = "fuzz";
    try {
        switch (selector) {
            case 0: {
                Av1MetadataParser parser(input);
                parser.addObus(data + 1, size - 1, 1);
                checkFrames(input);
                parser.finish(false);
                break;
            }
            case 1: {
                const size_t config = std::min<size_t>(data[1], size - 2);
                Av1MetadataParser parser(input);
                parser.addConfigObus(data + 2, config);
                check(input.frames.empty());  // configOBUs never make a frame
                parser.addObus(data + 2 + config, size - 2 - config, 0);
                parser.finish(false);
                break;
            }
            default: {
                static const unsigned kLengthSizes[] = {1, 2, 4};
                const unsigned lengthSize = kLengthSizes[data[1] % 3];
                HevcMetadataParser parser(input);
                size_t pos = 2;
                while (pos + 2 <= size) {
                    const size_t packet = std::min<size_t>((size_t(data[pos]) << 8) | data[pos + 1], size - pos - 2);
                    pos += 2;
                    forEachLengthPrefixedNal(data + pos, packet, lengthSize, [&](const uint8_t* nal, size_t n, uint64_t at) {
                        check(nal >= data + pos && nal + n <= data + pos + packet);
                        parser.addNalUnit(nal, n, pos + at);
                    });
                    pos += packet;
                }
                checkFrames(input);
                parser.finish(pos % 2 == 0);
                break;
            }
        }
        checkFrames(input);
    } catch (const InputError&) {
    } catch (const FieldError&) {
    }
    return 0;
}
