// HDR10+ metadata in the JSON layout of the common HDR10+ extraction tools:
// a "SceneInfo" array with one entry per frame, each holding the frame's
// "LuminanceParameters" and, for frames with their own tone curve,
// "BezierCurveData". Numbers are the bitstream's integers.
//
// A film's file holds some 170,000 entries. Parsed as one document, jsoncpp
// keeps millions of values alive at once; so the entries are found by a light
// scan, parsed one by one (on several threads) and dropped after conversion,
// and the rest of the document is parsed on its own. Any doubt (the scan finds
// no plain "SceneInfo" array, or some part does not parse) falls back to
// parsing the whole document, which names the error exactly.

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "tools/common/ParallelFor.h"
#include "tools/common/InputError.h"
#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

namespace {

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

// Where a value sits in the document ("SceneInfo[3].LuminanceParameters.MaxScl[1]"),
// made into text only for an error message.
struct Path {
    const Path* parent;
    const char* key;  // member name, or null for an array element
    int64_t index;
    std::string text() const {
        std::string out = parent ? parent->text() : std::string();
        if (key != nullptr) {
            if (!out.empty()) out += '.';
            out += key;
        } else {
            out += "[" + std::to_string(index) + "]";
        }
        return out;
    }
    Path member(const char* name) const { return {this, name, 0}; }
    Path element(int64_t i) const { return {this, nullptr, i}; }
};

// Reads the fields of one SceneInfo entry, naming the entry and the path of
// any field that is missing, of the wrong type or out of range.
class EntryReader {
public:
    EntryReader(const std::string& path, int64_t frame) : mPath(path), mFrame(frame) {}

    [[noreturn]] void fail(const Path& field, const std::string& detail) const {
        throw InputError(describeInputProblem(mPath, mFrame, field.text(), detail));
    }

    const Json::Value* member(const Json::Value& object, const Path& at, bool required) const {
        const Json::Value* found = object.find(at.key, at.key + strlen(at.key));
        if (found == nullptr && required) fail(at, "is missing");
        return found;
    }

    const Json::Value* object(const Json::Value& parent, const Path& at, bool required) const {
        const Json::Value* value = member(parent, at, required);
        if (value != nullptr && !value->isObject())
            fail(at, std::string("must be an object, found ") + typeName(*value));
        return value;
    }

    uint32_t unsignedValue(const Json::Value& value, const Path& at, uint32_t max) const {
        if (value.type() != Json::intValue && value.type() != Json::uintValue)
            fail(at, std::string("must be an unsigned integer, found ") + typeName(value));
        if (value.type() == Json::intValue && value.asInt64() < 0)
            fail(at, std::to_string(value.asInt64()) + " is negative");
        const uint64_t v = value.asUInt64();
        if (v > max) fail(at, std::to_string(v) + " is out of range (0 to " + std::to_string(max) + ")");
        return static_cast<uint32_t>(v);
    }

    uint32_t unsignedMember(const Json::Value& parent, const Path& at, uint32_t max, bool required,
                            uint32_t fallback) const {
        const Json::Value* value = member(parent, at, required);
        return value == nullptr ? fallback : unsignedValue(*value, at, max);
    }

    // An array of at most `maxCount` unsigned values no larger than `max`.
    size_t unsignedArray(const Json::Value& parent, const Path& at, size_t maxCount, uint32_t max,
                         uint32_t* out) const {
        const Json::Value& value = *member(parent, at, true);
        if (!value.isArray()) fail(at, std::string("must be an array, found ") + typeName(value));
        if (value.size() > maxCount)
            fail(at, "has " + std::to_string(value.size()) + " elements, at most " + std::to_string(maxCount) +
                         " are allowed");
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) out[i] = unsignedValue(value[i], at.element(i), max);
        return value.size();
    }

private:
    const std::string& mPath;
    int64_t mFrame;
};

constexpr uint32_t k17Bits = (1u << 17) - 1;
constexpr uint32_t k27Bits = (1u << 27) - 1;

Hdr10PlusMetadata readEntry(const std::string& file, int64_t frame, const Json::Value& entry) {
    const EntryReader in(file, frame);
    const Path root{nullptr, "SceneInfo", 0};
    const Path at = root.element(frame);
    if (!entry.isObject()) in.fail(at, std::string("must be an object, found ") + typeName(entry));
    Hdr10PlusMetadata m;
    m.fullSyntax = false;
    WindowMetadata& window = m.windows[0];

    const Path lumAt = at.member("LuminanceParameters");
    const Json::Value& lum = *in.object(entry, lumAt, true);
    uint32_t maxScl[3];
    const size_t maxSclCount = in.unsignedArray(lum, lumAt.member("MaxScl"), 3, k17Bits, maxScl);
    if (maxSclCount != 3)
        in.fail(lumAt.member("MaxScl"), "has " + std::to_string(maxSclCount) + " elements, 3 are needed");
    for (int i = 0; i < 3; ++i) window.maxscl[i] = maxScl[i];
    window.average_maxrgb = in.unsignedMember(lum, lumAt.member("AverageRGB"), k17Bits, false, 0);

    const Path distAt = lumAt.member("LuminanceDistributions");
    const Json::Value& dist = *in.object(lum, distAt, true);
    uint32_t indexes[15], values[15];
    const size_t indexCount = in.unsignedArray(dist, distAt.member("DistributionIndex"), 15, 100, indexes);
    const size_t valueCount = in.unsignedArray(dist, distAt.member("DistributionValues"), 15, k17Bits, values);
    if (indexCount != valueCount)
        in.fail(distAt, "DistributionIndex has " + std::to_string(indexCount) +
                            " elements but DistributionValues has " + std::to_string(valueCount));
    window.num_distribution_maxrgb_percentiles = static_cast<uint8_t>(indexCount);
    for (size_t i = 0; i < indexCount; ++i) {
        window.distribution_maxrgb_percentages[i] = static_cast<uint8_t>(indexes[i]);
        window.distribution_maxrgb_percentiles[i] = values[i];
    }

    m.num_windows = static_cast<uint8_t>(in.unsignedMember(entry, at.member("NumberOfWindows"), 3, false, 1));
    if (m.num_windows == 0) in.fail(at.member("NumberOfWindows"), "0 is out of range (1 to 3)");
    m.targeted_system_display_maximum_luminance =
        in.unsignedMember(entry, at.member("TargetedSystemDisplayMaximumLuminance"), k27Bits, true, 0);

    const Path bezierAt = at.member("BezierCurveData");
    if (const Json::Value* bezier = in.object(entry, bezierAt, false)) {
        window.tone_mapping_flag = 1;
        window.knee_point_x = static_cast<uint16_t>(in.unsignedMember(*bezier, bezierAt.member("KneePointX"), 4095, true, 0));
        window.knee_point_y = static_cast<uint16_t>(in.unsignedMember(*bezier, bezierAt.member("KneePointY"), 4095, true, 0));
        uint32_t anchors[15];
        const size_t count = in.unsignedArray(*bezier, bezierAt.member("Anchors"), 15, 1023, anchors);
        window.num_bezier_curve_anchors = static_cast<uint8_t>(count);
        for (size_t i = 0; i < count; ++i) window.bezier_curve_anchors[i] = static_cast<uint16_t>(anchors[i]);
    }
    return m;
}

std::unique_ptr<Json::CharReader> strictReader() {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

// jsoncpp reports most syntax errors through its result but throws on some
// (nesting deeper than its stack limit); both come back as a failed parse.
bool parseJson(Json::CharReader& reader, const char* begin, const char* end, Json::Value* root,
               std::string* errors) {
    try {
        return reader.parse(begin, end, root, errors);
    } catch (const Json::Exception& e) {
        if (errors != nullptr) *errors = e.what();
        return false;
    }
}

[[noreturn]] void syntaxError(const std::string& path, std::string errors) {
    while (!errors.empty() && (errors.back() == '\n' || errors.back() == ' ')) errors.pop_back();
    for (size_t p; (p = errors.find('\n')) != std::string::npos;) errors.replace(p, 1, " ");
    throw InputError(path + ": not valid JSON: " + errors);
}

// Checks the document around the entries and returns its "SceneInfo" array.
const Json::Value& sceneInfoOf(const std::string& path, const Json::Value& root) {
    if (!root.isObject())
        throw InputError(describeInputProblem(path, -1, "(document)",
                                              std::string("must be an object, found ") + typeName(root)));
    static constexpr char kKey[] = "SceneInfo";
    const Json::Value* scenes = root.find(kKey, kKey + sizeof kKey - 1);
    if (scenes == nullptr)
        throw InputError(describeInputProblem(path, -1, "SceneInfo", "is missing (not HDR10+ metadata JSON?)"));
    if (!scenes->isArray())
        throw InputError(describeInputProblem(path, -1, "SceneInfo",
                                              std::string("must be an array, found ") + typeName(*scenes)));
    return *scenes;
}

// Byte ranges of the elements of the root object's "SceneInfo" array, and
// the array's own range. Empty when the scan meets anything it does not
// expect; the whole-document parse then decides.
struct SceneInfoLayout {
    size_t arrayBegin = 0, arrayEnd = 0;  // '[' and one past ']'
    std::vector<std::pair<size_t, size_t>> elements;
};

// Steps through JSON text without parsing it: enough to find where each
// member of an object and each element of an array begins and ends. Every
// step returns false when the text is not what it expects or ends early.
class JsonScanner {
public:
    JsonScanner(const char* text, size_t size) : mText(text), mSize(size) {}

    size_t position() const { return mPos; }
    bool at(char c) const { return mPos < mSize && mText[mPos] == c; }
    // Steps over `c` when it is next.
    bool take(char c) {
        if (!at(c)) return false;
        ++mPos;
        return true;
    }

    void skipSpace() {
        while (mPos < mSize && isSpace(mText[mPos])) ++mPos;
    }

    // At '"': steps past the closing quote.
    bool skipString() {
        for (++mPos; mPos < mSize; ++mPos) {
            if (mText[mPos] == '\\') {
                ++mPos;
            } else if (mText[mPos] == '"') {
                ++mPos;
                return true;
            }
        }
        return false;
    }

    // Steps over one value, up to the ',' or the closing bracket after it.
    bool skipValue() {
        int depth = 0;
        for (; mPos < mSize; ++mPos) {
            const char c = mText[mPos];
            if (c == '"') {
                if (!skipString()) return false;
                --mPos;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) return true;  // the end of the enclosing container
                if (--depth == 0) {
                    ++mPos;
                    return true;
                }
            } else if (c == ',' && depth == 0) {
                return true;
            }
        }
        return depth == 0;
    }

    // A member's key (its raw text between the quotes) and the ':' after it.
    bool readKey(std::string_view* key) {
        if (!at('"')) return false;
        const size_t begin = mPos + 1;
        if (!skipString()) return false;
        *key = std::string_view(mText + begin, mPos - 1 - begin);
        skipSpace();
        if (!take(':')) return false;
        skipSpace();
        return true;
    }

    // The end of the text from `begin` to here without its trailing white space.
    size_t trimmedEnd(size_t begin) const {
        size_t end = mPos;
        while (end > begin && isSpace(mText[end - 1])) --end;
        return end;
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    const char* mText;
    size_t mSize;
    size_t mPos = 0;
};

// The array at `in` ('[' next): its range and its elements' ranges.
bool scanElements(JsonScanner& in, SceneInfoLayout& layout) {
    layout.arrayBegin = in.position();
    in.take('[');
    for (;;) {
        in.skipSpace();
        if (in.at(']') && layout.elements.empty()) break;
        const size_t begin = in.position();
        if (!in.skipValue()) return false;
        const size_t end = in.trimmedEnd(begin);
        if (end == begin) return false;
        layout.elements.push_back({begin, end});
        in.skipSpace();
        if (in.at(']')) break;
        if (!in.take(',')) return false;
    }
    in.take(']');
    layout.arrayEnd = in.position();
    return true;
}

bool scanSceneInfo(const char* text, size_t size, SceneInfoLayout& layout) {
    JsonScanner in(text, size);
    in.skipSpace();
    if (!in.take('{')) return false;
    bool found = false;
    for (;;) {
        in.skipSpace();
        std::string_view key;
        if (!in.readKey(&key)) return false;
        if (key == "SceneInfo") {
            if (found || !in.at('[')) return false;  // duplicates: the full parse decides
            found = true;
            if (!scanElements(in, layout)) return false;
        } else if (!in.skipValue()) {
            return false;
        }
        in.skipSpace();
        if (in.at('}')) return found;
        if (!in.take(',')) return false;
    }
}

MetadataInput fromEntries(const std::string& path, const Json::Value& scenes) {
    if (scenes.empty()) throw InputError(describeInputProblem(path, -1, "SceneInfo", "holds no frame"));
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Json;
    input.payloads.reserve(scenes.size());
    for (Json::ArrayIndex i = 0; i < scenes.size(); ++i) input.payloads.push_back(readEntry(path, i, scenes[i]));
    return input;
}

void numberFrames(MetadataInput& input) {
    input.frames.resize(input.payloads.size());
    input.payloadOrigins.resize(input.payloads.size());
    for (size_t i = 0; i < input.payloads.size(); ++i) {
        input.frames[i] = static_cast<int32_t>(i);
        input.payloadOrigins[i] = "SceneInfo[" + std::to_string(i) + "]";
    }
}

MetadataInput readWholeDocument(const std::string& path, const char* begin, const char* end) {
    Json::Value root;
    std::string errors;
    if (!parseJson(*strictReader(), begin, end, &root, &errors)) syntaxError(path, errors);
    MetadataInput input = fromEntries(path, sceneInfoOf(path, root));
    numberFrames(input);
    return input;
}

}  // namespace

MetadataInput readJsonMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    const char* text = reinterpret_cast<const char*>(bytes.data());
    SceneInfoLayout layout;
    if (!scanSceneInfo(text, bytes.size(), layout) || layout.elements.empty())
        return readWholeDocument(path, text, text + bytes.size());

    // The document without its entries must parse and hold an empty array.
    std::string outline(text, layout.arrayBegin);
    outline += "[]";
    outline.append(text + layout.arrayEnd, bytes.size() - layout.arrayEnd);
    {
        Json::Value root;
        std::string errors;
        if (!parseJson(*strictReader(), outline.data(), outline.data() + outline.size(), &root, &errors))
            return readWholeDocument(path, text, text + bytes.size());
        sceneInfoOf(path, root);
    }

    // The entries, each parsed and converted on its own.
    const size_t count = layout.elements.size();
    MetadataInput input;
    input.path = path;
    input.format = InputFormat::Json;
    input.payloads.resize(count);
    const size_t firstUnset = SIZE_MAX;
    std::atomic<size_t> firstSyntaxError{firstUnset};
    std::atomic<size_t> firstFieldError{firstUnset};
    std::vector<std::string> fieldErrors;
    std::mutex errorLock;
    auto work = [&](size_t first, size_t end) {
        const std::unique_ptr<Json::CharReader> reader = strictReader();
        for (size_t i = first; i < end; ++i) {
            Json::Value entry;
            const auto [b, e] = layout.elements[i];
            if (!parseJson(*reader, text + b, text + e, &entry, nullptr)) {
                size_t seen = firstSyntaxError.load();
                while (i < seen && !firstSyntaxError.compare_exchange_weak(seen, i)) {}
                return;
            }
            try {
                input.payloads[i] = readEntry(path, static_cast<int64_t>(i), entry);
            } catch (const InputError& error) {
                std::lock_guard<std::mutex> lock(errorLock);
                if (i < firstFieldError.load()) {
                    firstFieldError = i;
                    fieldErrors.assign(1, error.what());
                }
                return;
            }
        }
    };
    const unsigned threads = count < 2000 ? 1u : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    parallelFor(count, threads, work);
    // The earliest problem decides; a syntax error is reported by the whole-document parse.
    if (firstSyntaxError.load() < firstFieldError.load()) return readWholeDocument(path, text, text + bytes.size());
    if (firstFieldError.load() != firstUnset) throw InputError(fieldErrors.front());
    numberFrames(input);
    return input;
}

}  // namespace tonemill::tool
