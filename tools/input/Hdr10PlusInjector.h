#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

// Writers of HDR10+ carriage: an HEVC SEI NAL unit and an AV1 metadata OBU
// around an encoded payload (from encodeHdr10PlusPayload).

// An Annex-B NAL unit (4-byte start code, 2-byte header) with emulation
// prevention: 00 00 followed by 00..03 gets a 03, and so does a final 00.
void appendHevcNalUnit(std::vector<uint8_t>& out, uint8_t header0, uint8_t header1, const std::vector<uint8_t>& rbsp);

// The RBSP of a prefix SEI holding one user_data_registered_itu_t_t35 message.
std::vector<uint8_t> hdr10PlusSeiRbsp(const std::vector<uint8_t>& payload);

// A metadata OBU (with obu_size) of metadata_type 4 holding the payload and
// trailing bits.
std::vector<uint8_t> hdr10PlusMetadataObu(const std::vector<uint8_t>& payload);

// Puts `metadata`'s frames into a video stream, replacing any HDR10+ it
// carries (SEI NAL units holding only HDR10+, HDR10+ metadata OBUs): frame n in
// presentation order gets the payload of metadata.frames[n] (frames beyond
// the list, or listed as -1, get none). HEVC Annex-B: a prefix SEI before each
// picture's first slice. AV1 (IVF or a low-overhead OBU stream): a metadata
// OBU before each shown frame's header (at the start of its temporal unit,
// after the temporal delimiter and sequence header). Throws InputError for a
// stream it cannot parse. `framesWritten` receives the number of frames given
// a payload.
std::vector<uint8_t> injectHdr10Plus(const std::string& videoPath, const std::vector<uint8_t>& video,
                                     InputFormat videoFormat, const MetadataInput& metadata, size_t* framesWritten);

}  // namespace tonemill::tool
