#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"

namespace tonemill::tool {

// The JSON layout of the common HDR10+ metadata format: "JSONInfo", one
// "SceneInfo" entry per frame (in presentation order), "SceneInfoSummary"
// and "ToolInfo". A scene is a run of frames showing the same payload.
struct JsonMetadataDocument {
    const std::vector<Hdr10PlusMetadata>* payloads = nullptr;
    std::vector<int32_t> frames;  // index into *payloads per frame, none negative
    size_t firstFrameIndex = 0;   // SequenceFrameIndex of frames[0]
    std::string profile;          // "A" or "B"; empty: "B" when some frame carries a curve
    std::string tool = "tonemill";
    std::string toolVersion = "1";
};

std::string writeJsonMetadata(const JsonMetadataDocument& document);

}  // namespace tonemill::tool
