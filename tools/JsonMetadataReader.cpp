// HDR10+ metadata in the JSON layout of the common HDR10+ extraction tools:
// a "SceneInfo" array with one entry per frame, each holding the frame's
// "LuminanceParameters" and, for frames with their own tone curve,
// "BezierCurveData". Numbers are the bitstream's integers.

#include <json/json.h>

#include <memory>

#include "tools/InputError.h"
#include "tools/MetadataInput.h"

namespace tonemill::tool {

namespace {

// Supplies the "found ..." end of the type errors. jsoncpp types a number by how it is written, so
// 3.0 is a realValue and is reported as having a fraction.
const char* typeName(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue: return "null";
        case Json::intValue:
        case Json::uintValue: return "an integer";
        case Json::realValue: return "a number with a fraction";
        case Json::stringValue: return "text";
        case Json::booleanValue: return "true/false";
        case Json::arrayValue: return "an array";
        case Json::objectValue: return "an object";
    }
    return "a value";
}

// Reads the fields of one SceneInfo entry, naming the entry and the path of
// any field that is missing, of the wrong type or out of range.
class EntryReader {
public:
    // Keeps a reference to the path, not a copy, so the string must outlive the reader;
    // readJsonMetadata makes one reader per entry inside its loop.
    EntryReader(const std::string& path, int64_t frame) : mPath(path), mFrame(frame) {}

    [[noreturn]] void fail(const std::string& field, const std::string& detail) const {
        throw InputError(describeInputProblem(mPath, mFrame, field, detail));
    }

    // Looks a key up without inserting it. `object` must be a JSON object or null, because
    // jsoncpp's find rejects other types; readEntry and object() check that before passing a value
    // on.
    const Json::Value& member(const Json::Value& object, const std::string& objectName, const char* key,
                              bool required) const {
        // Static because the function returns a reference: a local null value would be gone by the
        // time the caller looks at it.
        static const Json::Value absent;
        const Json::Value* found = object.find(key, key + strlen(key));
        if (found == nullptr) {
            if (required) fail(objectName + "." + key, "is missing");
            return absent;
        }
        return *found;
    }

    const Json::Value& object(const Json::Value& parent, const std::string& parentName, const char* key,
                              bool required) const {
        const Json::Value& value = member(parent, parentName, key, required);
        // An optional key that is missing and one written as null both leave here as a null value,
        // which the caller tests with isNull(). A required key written as null gets past member()
        // but fails the type check.
        if (!value.isNull() || required) {
            if (!value.isObject())
                fail(parentName + "." + key, std::string("must be an object, found ") + typeName(value));
        }
        return value;
    }

    // Accepts integers from 0 to max, both included. The type is checked first, since the
    // conversions below would otherwise accept or reject other types by jsoncpp's own rules.
    uint32_t unsignedValue(const Json::Value& value, const std::string& field, uint32_t max) const {
        if (value.type() != Json::intValue && value.type() != Json::uintValue)
            fail(field, std::string("must be an unsigned integer, found ") + typeName(value));
        // Must come before asUInt64(), which throws jsoncpp's own error on a negative number,
        // without the path and field that fail() adds.
        if (value.type() == Json::intValue && value.asInt64() < 0)
            fail(field, std::to_string(value.asInt64()) + " is negative");
        const uint64_t v = value.asUInt64();
        // Compared in 64 bits, so a large number cannot wrap into range: with max 4095, 4294967297
        // is refused instead of being cut to 1. After this check the cast loses nothing.
        if (v > max) fail(field, std::to_string(v) + " is out of range (0 to " + std::to_string(max) + ")");
        return static_cast<uint32_t>(v);
    }

    uint32_t unsignedMember(const Json::Value& parent, const std::string& parentName, const char* key,
                            uint32_t max, bool required, uint32_t fallback) const {
        const Json::Value& value = member(parent, parentName, key, required);
        // The fallback stands in for an absent or null optional field only. A value that is
        // present but wrong still fails, and with `required` set the fallback is never used.
        if (value.isNull() && !required) return fallback;
        return unsignedValue(value, parentName + "." + key, max);
    }

    // An array of at most `maxCount` unsigned values no larger than `max`.
    std::vector<uint32_t> unsignedArray(const Json::Value& parent, const std::string& parentName,
                                        const char* key, size_t maxCount, uint32_t max) const {
        const Json::Value& value = member(parent, parentName, key, true);
        const std::string field = parentName + "." + key;
        if (!value.isArray()) fail(field, std::string("must be an array, found ") + typeName(value));
        // Limits the length only from above, so an empty array passes; a caller that needs an
        // exact count checks it itself. The limit also keeps the reserve below small, whatever the
        // file holds.
        if (value.size() > maxCount)
            fail(field, "has " + std::to_string(value.size()) + " elements, at most " +
                            std::to_string(maxCount) + " are allowed");
        std::vector<uint32_t> out;
        out.reserve(value.size());
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            out.push_back(unsignedValue(value[i], field + "[" + std::to_string(i) + "]", max));
        return out;
    }

private:
    const std::string& mPath;
    int64_t mFrame;
};

// Largest values of 17-bit and 27-bit fields: 131071 and 134217727.
constexpr uint32_t k17Bits = (1u << 17) - 1;
constexpr uint32_t k27Bits = (1u << 27) - 1;

// Converts one SceneInfo entry into metadata, with its statistics and curve going to window 0. The
// first bad field throws, so a partly filled result never reaches the caller. `name` is the
// entry's own path, such as SceneInfo[4], and grows by one part per level for the error messages.
Hdr10PlusMetadata readEntry(const EntryReader& in, const Json::Value& entry, const std::string& name) {
    if (!entry.isObject()) in.fail(name, std::string("must be an object, found ") + typeName(entry));
    Hdr10PlusMetadata m;
    m.fullSyntax = false;
    WindowMetadata& window = m.windows[0];

    const std::string lumName = name + ".LuminanceParameters";
    const Json::Value& lum = in.object(entry, name, "LuminanceParameters", true);
    const std::vector<uint32_t> maxScl = in.unsignedArray(lum, lumName, "MaxScl", 3, k17Bits);
    // unsignedArray has already refused more than three elements, so this catches fewer. Without
    // it the copy below would read past the end of a shorter array.
    if (maxScl.size() != 3)
        in.fail(lumName + ".MaxScl", "has " + std::to_string(maxScl.size()) + " elements, 3 are needed");
    for (int i = 0; i < 3; ++i) window.maxscl[i] = maxScl[static_cast<size_t>(i)];
    window.average_maxrgb = in.unsignedMember(lum, lumName, "AverageRGB", k17Bits, false, 0);

    const std::string distName = lumName + ".LuminanceDistributions";
    const Json::Value& dist = in.object(lum, lumName, "LuminanceDistributions", true);
    const std::vector<uint32_t> indexes = in.unsignedArray(dist, distName, "DistributionIndex", 15, 100);
    const std::vector<uint32_t> values = in.unsignedArray(dist, distName, "DistributionValues", 15, k17Bits);
    // The two lists are parallel: percentage i belongs to value i. Equal lengths, each at most 15,
    // let one count and one loop serve both, and lists of 12 and 11 elements are refused.
    if (indexes.size() != values.size())
        in.fail(distName, "DistributionIndex has " + std::to_string(indexes.size()) +
                              " elements but DistributionValues has " + std::to_string(values.size()));
    window.num_distribution_maxrgb_percentiles = static_cast<uint8_t>(indexes.size());
    for (size_t i = 0; i < indexes.size(); ++i) {
        // The narrowing is lossless, as the read above limited each index to 100.
        window.distribution_maxrgb_percentages[i] = static_cast<uint8_t>(indexes[i]);
        window.distribution_maxrgb_percentiles[i] = values[i];
    }

    m.num_windows = static_cast<uint8_t>(in.unsignedMember(entry, name, "NumberOfWindows", 3, false, 1));
    // unsignedMember checks only the upper limit, so an explicit 0 gets through it and is refused
    // here. A missing field has already become 1.
    if (m.num_windows == 0) in.fail(name + ".NumberOfWindows", "0 is out of range (1 to 3)");
    m.targeted_system_display_maximum_luminance =
        in.unsignedMember(entry, name, "TargetedSystemDisplayMaximumLuminance", k27Bits, true, 0);

    const Json::Value& bezier = in.object(entry, name, "BezierCurveData", false);
    // The presence of the object is what sets the flag. An empty object counts as present and then
    // fails on its missing KneePointX, whereas a missing or null one skips the whole block. An
    // empty Anchors array is accepted and gives a count of 0.
    if (!bezier.isNull()) {
        const std::string bezierName = name + ".BezierCurveData";
        window.tone_mapping_flag = 1;
        window.knee_point_x = static_cast<uint16_t>(in.unsignedMember(bezier, bezierName, "KneePointX", 4095, true, 0));
        window.knee_point_y = static_cast<uint16_t>(in.unsignedMember(bezier, bezierName, "KneePointY", 4095, true, 0));
        const std::vector<uint32_t> anchors = in.unsignedArray(bezier, bezierName, "Anchors", 15, 1023);
        window.num_bezier_curve_anchors = static_cast<uint8_t>(anchors.size());
        for (size_t i = 0; i < anchors.size(); ++i) window.bezier_curve_anchors[i] = static_cast<uint16_t>(anchors[i]);
    }
    return m;
}

}  // namespace

// Parses the whole file, checks the outer structure, then turns each SceneInfo entry into one
// payload. Problems in the input are thrown as InputError, so a returned result covers every
// entry.
MetadataInput readJsonMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Json;

    Json::CharReaderBuilder builder;
    // Strict mode turns off jsoncpp's extensions, so comments, repeated keys and text after the
    // document are parse errors.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    if (!reader->parse(begin, begin + bytes.size(), &root, &errors)) {
        while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
        // jsoncpp spreads its report over several lines; joining them keeps the exception's
        // message on one line.
        for (size_t p; (p = errors.find('\n')) != std::string::npos;) errors.replace(p, 1, " ");
        throw InputError(path + ": not valid JSON: " + errors);
    }
    // From here to the loop the errors pass -1 as the frame, because they concern the document and
    // not one entry.
    if (!root.isObject())
        throw InputError(describeInputProblem(path, -1, "(document)",
                                              std::string("must be an object, found ") + typeName(root)));
    const Json::Value* scenes = root.find("SceneInfo", "SceneInfo" + 9);
    if (scenes == nullptr)
        throw InputError(describeInputProblem(path, -1, "SceneInfo", "is missing (not HDR10+ metadata JSON?)"));
    if (!scenes->isArray())
        throw InputError(describeInputProblem(path, -1, "SceneInfo",
                                              std::string("must be an array, found ") + typeName(*scenes)));
    // An empty array is refused, so the result holds at least one frame.
    if (scenes->empty()) throw InputError(describeInputProblem(path, -1, "SceneInfo", "holds no frame"));

    input.payloads.reserve(scenes->size());
    input.frames.reserve(scenes->size());
    // Position in the array is the frame number. Payloads, origins and frames grow together, so
    // index i means the same entry in all three, and frames[i] is simply i. Equal neighbouring
    // entries are not merged.
    for (Json::ArrayIndex i = 0; i < scenes->size(); ++i) {
        const std::string name = "SceneInfo[" + std::to_string(i) + "]";
        EntryReader in(path, static_cast<int64_t>(i));
        input.payloads.push_back(readEntry(in, (*scenes)[i], name));
        input.payloadOrigins.push_back(name);
        input.frames.push_back(static_cast<int32_t>(i));
    }
    return input;
}

}  // namespace tonemill::tool
