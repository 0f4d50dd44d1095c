/*
 * Turns a list of per-frame payload indexes into HDR10+ JSON text, built by hand in one string
 * that is passed to a sink and emptied whenever it grows large enough. The frames are walked three
 * times, for the entries, the first frame of each scene and the scene lengths, and one shared test
 * for scene starts keeps the three in agreement. The overload returning a string runs the same
 * code with a sink that appends.
 */
#include "tools/input/JsonMetadataWriter.h"

namespace tonemill::tool {

namespace {

// The caller has already written the key, so the opening bracket gets no indent; `indent` places
// the closing one, and the values sit two spaces deeper. A count of 0 gives an array with no
// values.
void appendNumberArray(std::string& out, const char* indent, const uint32_t* values, size_t count) {
    out += "[\n";
    for (size_t i = 0; i < count; ++i) {
        out += indent;
        out += "  " + std::to_string(values[i]);
        out += i + 1 < count ? ",\n" : "\n";
    }
    out += indent;
    out += "]";
}

// The entry layout of the common HDR10+ JSON format, with its key order.
void appendJsonEntry(std::string& out, const Hdr10PlusMetadata& m, size_t frame, size_t scene, size_t sceneFrame) {
    const WindowMetadata& w = m.windows[0];
    out += "    {\n";
    // Without the flag the key is left out altogether, which the JSON reader takes as a frame
    // without a curve.
    if (w.tone_mapping_flag) {
        // Copied into 32-bit values because appendNumberArray takes only those; the count must not
        // exceed 15.
        uint32_t anchors[15];
        for (int i = 0; i < w.num_bezier_curve_anchors; ++i) anchors[i] = w.bezier_curve_anchors[i];
        out += "      \"BezierCurveData\": {\n        \"Anchors\": ";
        appendNumberArray(out, "        ", anchors, w.num_bezier_curve_anchors);
        out += ",\n        \"KneePointX\": " + std::to_string(w.knee_point_x) +
               ",\n        \"KneePointY\": " + std::to_string(w.knee_point_y) + "\n      },\n";
    }
    uint32_t percentages[15];
    for (int i = 0; i < w.num_distribution_maxrgb_percentiles; ++i) percentages[i] = w.distribution_maxrgb_percentages[i];
    out += "      \"LuminanceParameters\": {\n        \"AverageRGB\": " + std::to_string(w.average_maxrgb) +
           ",\n        \"LuminanceDistributions\": {\n          \"DistributionIndex\": ";
    appendNumberArray(out, "          ", percentages, w.num_distribution_maxrgb_percentiles);
    out += ",\n          \"DistributionValues\": ";
    appendNumberArray(out, "          ", w.distribution_maxrgb_percentiles, w.num_distribution_maxrgb_percentiles);
    out += "\n        },\n        \"MaxScl\": ";
    appendNumberArray(out, "        ", w.maxscl, 3);
    out += "\n      },\n      \"NumberOfWindows\": " + std::to_string(m.num_windows) +
           ",\n      \"TargetedSystemDisplayMaximumLuminance\": " +
           std::to_string(m.targeted_system_display_maximum_luminance) +
           ",\n      \"SceneFrameIndex\": " + std::to_string(sceneFrame) + ",\n      \"SceneId\": " +
           std::to_string(scene) + ",\n      \"SequenceFrameIndex\": " + std::to_string(frame) + "\n    }";
}

}  // namespace

void writeJsonMetadata(const JsonMetadataDocument& document, const JsonTextSink& sink) {
    const PayloadList& payloads = *document.payloads;
    const std::vector<int32_t>& frames = document.frames;
    auto startsScene = [&](size_t f) {
        if (!document.sceneStarts.empty()) return f == 0 || document.sceneStarts[f];
        return f == 0 || frames[f] != frames[f - 1];
    };
    std::string profile = document.profile;
    if (profile.empty()) {
        profile = "A";
        for (int32_t p : frames)
            if (payloads[size_t(p)].windows[0].tone_mapping_flag) profile = "B";
    }
    std::string text = "{\n  \"JSONInfo\": {\n    \"HDR10plusProfile\": \"" + profile +
                       "\",\n    \"Version\": \"1.0\"\n  },\n  \"SceneInfo\": [\n";
    // The text goes out in pieces of some 64 KB: memory stays flat in the number of frames.
    constexpr size_t kPiece = 1 << 16;
    // Tested after each append, so a piece can exceed the limit by what was added last. The string
    // is reused, so a sink must copy what it wants to keep.
    auto flush = [&](size_t atLeast) {
        if (text.size() < atLeast) return;
        sink(text);
        text.clear();
    };
    // Scenes are counted as they pass,
    // and again for the summary, so no list of them is kept.
    size_t scene = 0, sceneFirst = 0;
    // With frames {4, 4, 7}, firstFrameIndex 100 and no sceneStarts, SceneId runs 0, 0, 1 and
    // SceneFrameIndex 0, 1, 0; the summary then lists first frames 100, 102 and lengths 2, 1.
    for (size_t f = 0; f < frames.size(); ++f) {
        if (f > 0 && startsScene(f)) {
            ++scene;
            sceneFirst = f;
        }
        appendJsonEntry(text, payloads[size_t(frames[f])], document.firstFrameIndex + f, scene, f - sceneFirst);
        text += f + 1 < frames.size() ? ",\n" : "\n";
        flush(kPiece);
    }
    text += "  ],\n  \"SceneInfoSummary\": {\n    \"SceneFirstFrameIndex\": [";
    for (size_t f = 0; f < frames.size(); ++f) {
        if (startsScene(f)) text += (f ? ", " : "") + std::to_string(document.firstFrameIndex + f);
        flush(kPiece);
    }
    text += "],\n    \"SceneFrameNumbers\": [";
    for (size_t f = 0, length = 0; f < frames.size(); ++f) {
        ++length;
        // The end test comes first, so startsScene never looks past the last frame.
        if (f + 1 == frames.size() || startsScene(f + 1)) {
            // Only in the first scene does the length equal f + 1, so only that one goes without a
            // comma.
            text += (f + 1 > length ? ", " : "") + std::to_string(length);
            length = 0;
        }
        flush(kPiece);
    }
    text += "]\n  },\n  \"ToolInfo\": {\n    \"Tool\": \"" + document.tool + "\",\n    \"Version\": \"" +
            document.toolVersion + "\"\n  }\n}\n";
    // A limit of 0 sends whatever remains, however short.
    flush(0);
}

std::string writeJsonMetadata(const JsonMetadataDocument& document) {
    std::string text;
    writeJsonMetadata(document, [&](const std::string& piece) { text += piece; });
    return text;
}

}  // namespace tonemill::tool
