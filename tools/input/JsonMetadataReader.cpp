// HDR10+ metadata in the JSON layout of the common HDR10+ extraction tools:
// a "SceneInfo" array with one entry per frame, each holding the frame's
// "LuminanceParameters" and, for frames with their own tone curve,
// "BezierCurveData". Numbers are the bitstream's integers.
//
// A film's file holds some 170,000 entries, and files of gigabytes are met.
// The document is read a window at a time and checked as it passes
// (JsonStream); each "SceneInfo" entry is handed over as its own text, parsed
// by jsoncpp in batches on several threads and converted, and only distinct
// payloads are kept: memory follows those, not the file's length.

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <memory>
#include <string_view>

#include "tools/common/ParallelFor.h"
#include "tools/common/InputError.h"
#include "tools/input/InputFile.h"
#include "tools/input/JsonStream.h"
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
    const size_t maxSclCount = in.unsignedArray(lum, lumAt.member("MaxScl"), 3, kLargestLuminanceStatistic, maxScl);
    if (maxSclCount != 3)
        in.fail(lumAt.member("MaxScl"), "has " + std::to_string(maxSclCount) + " elements, 3 are needed");
    for (int i = 0; i < 3; ++i) window.maxscl[i] = maxScl[i];
    window.average_maxrgb = in.unsignedMember(lum, lumAt.member("AverageRGB"), kLargestLuminanceStatistic, false, 0);

    const Path distAt = lumAt.member("LuminanceDistributions");
    const Json::Value& dist = *in.object(lum, distAt, true);
    uint32_t indexes[15], values[15];
    const size_t indexCount = in.unsignedArray(dist, distAt.member("DistributionIndex"), 15, 100, indexes);
    const size_t valueCount = in.unsignedArray(dist, distAt.member("DistributionValues"), 15, kLargestLuminanceStatistic, values);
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

// The fields an entry carries, as bytes: equal keys, equal payloads.
std::string keyOf(const Hdr10PlusMetadata& m) {
    const WindowMetadata& w = m.windows[0];
    std::string key;
    auto put = [&](const auto& value) { key.append(reinterpret_cast<const char*>(&value), sizeof value); };
    put(m.num_windows);
    put(m.targeted_system_display_maximum_luminance);
    put(w.maxscl);
    put(w.average_maxrgb);
    put(w.num_distribution_maxrgb_percentiles);
    put(w.distribution_maxrgb_percentages);
    put(w.distribution_maxrgb_percentiles);
    put(w.tone_mapping_flag);
    put(w.knee_point_x);
    put(w.knee_point_y);
    put(w.num_bezier_curve_anchors);
    put(w.bezier_curve_anchors);
    return key;
}

// Takes the entries as the stream hands them over and converts them a batch
// at a time; remembers the first entry that fails.
class SceneInfoCollector : public JsonStreamListener {
public:
    explicit SceneInfoCollector(const std::string& path) : mPath(path) {
        mInput.path = path;
        mInput.format = InputFormat::Json;
        mInput.payloads = PayloadList::numberedByEntry("SceneInfo");
    }

    void root(JsonKind kind) override { mRootKind = kind; }

    bool rootMember(const std::string& key, JsonKind kind, std::string_view scalar) override {
        if (key != "SceneInfo") return false;
        mSceneInfoKind = kind;
        mSceneInfoScalar = scalar;
        return true;
    }

    void element(size_t index, JsonKind kind, std::string_view text) override {
        ++mEntries;
        if (mFieldError) return;  // the first bad entry is the one told
        mBatch.push_back({mBatchText.size(), text.size(), kind});
        mBatchText.append(text);
        if (mBatchFirst == SIZE_MAX) mBatchFirst = index;
        if (mBatchText.size() >= kBatchBytes) convertBatch();
    }

    // The entries handed over so far, converted; what went wrong, if anything.
    void convertBatch() {
        const size_t count = mBatch.size();
        if (count == 0) return;
        std::vector<Hdr10PlusMetadata> converted(count);
        std::vector<std::optional<std::string>> errors(count);
        auto work = [&](size_t first, size_t end) {
            const std::unique_ptr<Json::CharReader> reader = strictReader();
            for (size_t i = first; i < end; ++i) {
                const int64_t frame = int64_t(mBatchFirst + i);
                try {
                    converted[i] = readEntry(mPath, frame, parseEntry(*reader, frame, i));
                } catch (const InputError& error) {
                    errors[i] = error.what();
                    return;
                }
            }
        };
        const unsigned threads = count < 256 ? 1u : std::max(1u, std::min(8u, usableCores()));
        parallelFor(count, threads, work);
        for (size_t i = 0; i < count; ++i) {
            if (errors[i]) {
                mFieldError = std::move(errors[i]);
                break;
            }
            const auto [known, added] = mSlots.try_emplace(keyOf(converted[i]), 0u);
            if (added) known->second = mInput.payloads.addDistinct(std::move(converted[i]));
            mInput.payloads.appendNumber(known->second);
            mInput.frames.push_back(static_cast<int32_t>(mInput.frames.size()));
        }
        mBatch.clear();
        mBatchText.clear();
        mBatchFirst = SIZE_MAX;
    }

    const std::optional<std::string>& fieldError() const { return mFieldError; }

    MetadataInput finish() {
        convertBatch();
        if (mRootKind != JsonKind::Object)
            throw InputError(describeInputProblem(mPath, -1, "(document)", "must be an object, found an array"));
        if (!mSceneInfoKind)
            throw InputError(describeInputProblem(mPath, -1, "SceneInfo", "is missing (not HDR10+ metadata JSON?)"));
        if (*mSceneInfoKind != JsonKind::Array)
            throw InputError(describeInputProblem(mPath, -1, "SceneInfo",
                                                  "must be an array, found " + kindName(*mSceneInfoKind, mSceneInfoScalar)));
        if (mFieldError) throw InputError(*mFieldError);
        if (mEntries == 0) throw InputError(describeInputProblem(mPath, -1, "SceneInfo", "holds no frame"));
        return std::move(mInput);
    }

private:
    static constexpr size_t kBatchBytes = size_t(4) << 20;

    struct Entry {
        size_t offset, size;
        JsonKind kind;
    };

    // The type a value of this kind is named by, as jsoncpp decodes it.
    static std::string kindName(JsonKind kind, const std::string& text) {
        if (kind == JsonKind::Object) return "an object";
        if (kind == JsonKind::Array) return "an array";
        Json::Value value;
        const std::string wrapped = "[" + text + "]";
        parseJson(*strictReader(), wrapped.data(), wrapped.data() + wrapped.size(), &value, nullptr);
        return typeName(value[0]);
    }

    // An object entry parsed; any other value parsed to be named in the error.
    Json::Value parseEntry(Json::CharReader& reader, int64_t frame, size_t i) const {
        const Entry& entry = mBatch[i];
        const char* text = mBatchText.data() + entry.offset;
        Json::Value value;
        std::string errors;
        if (entry.kind == JsonKind::Object) {
            if (!parseJson(reader, text, text + entry.size, &value, &errors))
                throw InputError(describeInputProblem(mPath, frame, "SceneInfo[" + std::to_string(frame) + "]",
                                                      "not valid JSON: " + jsonErrorLine(errors)));
            return value;
        }
        const std::string wrapped = "[" + std::string(text, entry.size) + "]";
        parseJson(reader, wrapped.data(), wrapped.data() + wrapped.size(), &value, nullptr);
        return value[0];
    }

    const std::string& mPath;
    MetadataInput mInput;
    JsonKind mRootKind = JsonKind::Literal;
    std::optional<JsonKind> mSceneInfoKind;
    std::string mSceneInfoScalar;
    size_t mEntries = 0;
    std::vector<Entry> mBatch;
    std::string mBatchText;
    size_t mBatchFirst = SIZE_MAX;
    std::unordered_map<std::string, uint32_t> mSlots;  // distinct payloads by keyOf
    std::optional<std::string> mFieldError;
};

MetadataInput readJsonStreamed(const std::string& path, const ChunkRead& read) {
    SceneInfoCollector collector(path);
    try {
        readJsonStream(path, read, collector);
    } catch (const InputError& error) {
        // An earlier entry's bad field comes first, unless the document
        // around the entries is broken (no entry can be trusted then).
        collector.convertBatch();
        const auto* syntax = dynamic_cast<const JsonSyntaxError*>(&error);
        if (collector.fieldError() && (!syntax || syntax->insideElement())) throw InputError(*collector.fieldError());
        throw;
    }
    return collector.finish();
}

}  // namespace

MetadataInput readJsonMetadata(const std::string& path, const std::vector<uint8_t>& bytes) {
    return readJsonStreamed(path, chunksOf(bytes));
}

MetadataInput readJsonFile(const std::string& path) {
    const FileHandle handle = openInputFile(path);
    return readJsonStreamed(path, chunksOf(path, handle));
}

}  // namespace tonemill::tool
