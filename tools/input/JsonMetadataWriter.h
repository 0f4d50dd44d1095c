#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/input/PayloadList.h"

namespace tonemill::tool {

// The JSON layout of the common HDR10+ metadata format: "JSONInfo", one
// "SceneInfo" entry per frame (in presentation order), "SceneInfoSummary"
// and "ToolInfo". A scene is a run of frames showing the same payload, unless
// the document says where its scenes start.
struct JsonMetadataDocument {
    const PayloadList* payloads = nullptr;
    std::vector<int32_t> frames;  // index into *payloads per frame, none negative
    size_t firstFrameIndex = 0;   // SequenceFrameIndex of frames[0]
    // Empty, or per frame whether a scene starts there (frame 0 always does):
    // for scenes told apart otherwise than by their payloads.
    std::vector<bool> sceneStarts;
    std::string profile;          // "A" or "B"; empty: "B" when some frame carries a curve
    std::string tool = "tonemill";
    std::string toolVersion = "1";
};

// Receives the document's text piece by piece, in order.
using JsonTextSink = std::function<void(const std::string& piece)>;

// Writes the document to `sink` in pieces of bounded size, as it goes.
void writeJsonMetadata(const JsonMetadataDocument& document, const JsonTextSink& sink);
// The whole document as one text.
std::string writeJsonMetadata(const JsonMetadataDocument& document);

}  // namespace tonemill::tool
