#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"

namespace tonemill::tool {

// The ITU-T T.35 header that opens every HDR10+ payload: country code 0xB5,
// terminal provider 0x003C, provider-oriented code 0x0001, application 4.
constexpr uint8_t kHdr10PlusHeader[6] = {0xB5, 0x00, 0x3C, 0x00, 0x01, 0x04};

// True when `data` starts with that header.
bool hasHdr10PlusHeader(const uint8_t* data, size_t size);

// Decodes one payload (from the country code on) with the application-4
// syntax. `consumedBytes` receives the payload's length in whole bytes (its
// last bit rounded up). Throws FieldError naming the field that is truncated,
// out of range or not what the header must hold.
Hdr10PlusMetadata decodeHdr10PlusPayload(const uint8_t* data, size_t size, size_t* consumedBytes);

// The inverse: the payload bytes of `metadata`, zero bits padding the last
// byte. Used to make test and example streams.
std::vector<uint8_t> encodeHdr10PlusPayload(const Hdr10PlusMetadata& metadata);

}  // namespace tonemill::tool
