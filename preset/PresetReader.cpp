#include "preset/PresetReader.h"

#include <json/json.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/trace.h"
#include "preset/DataspaceNames.h"
#include "preset/PresetLists.h"
#include "tonemill/Hdr10Lut.h"

using tonemill::logError;

namespace {

constexpr unsigned kEotfPoints = 65;
constexpr unsigned kOetfPoints = 33;
constexpr unsigned kGamutCoefficients = 9;
constexpr uint32_t kDefaultEotfLuminance = 4000;  // nits

// jsoncpp's asUInt/asInt/asBool throw for values they cannot represent.
// These predicates follow the library's own rules, so a value is tested
// before it is converted and the conversion itself keeps its results
// (null reads 0, true reads 1, an in-range fraction is truncated).
bool convertsToUInt(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
        case Json::booleanValue:
            return true;
        case Json::intValue:
            return value.asLargestInt() >= 0 && value.asLargestInt() <= 4294967295LL;
        case Json::uintValue:
            return value.asLargestUInt() <= 4294967295ULL;
        case Json::realValue:
            return value.asDouble() >= 0.0 && value.asDouble() <= 4294967295.0;
        default:
            return false;
    }
}

bool convertsToInt(const Json::Value& value) {
    switch (value.type()) {
        case Json::nullValue:
        case Json::booleanValue:
            return true;
        case Json::intValue:
            return value.asLargestInt() >= -2147483648LL && value.asLargestInt() <= 2147483647LL;
        case Json::uintValue:
            return value.asLargestUInt() <= 2147483647ULL;
        case Json::realValue:
            return value.asDouble() >= -2147483648.0 && value.asDouble() <= 2147483647.0;
        default:
            return false;
    }
}

bool convertsToBool(const Json::Value& value) {
    return value.isNull() || value.isBool() || value.isNumeric();
}

void logInvalidValue(const char* key, const char* kind) {
    logError("invalid value of '%s' in an entry of '%s'", key, kind);
}

// Member of an entry already known to be an object; the null value when
// absent. Read-only access, so probing never adds members.
const Json::Value& member(const Json::Value& entry, const char* key) { return entry[key]; }

// Element count of a LUT half: only an array has elements; an absent member
// or any other type counts as 0.
unsigned elementCount(const Json::Value& entry, const char* key) {
    const Json::Value& values = member(entry, key);
    return values.isArray() ? values.size() : 0;
}

// Appends each element, converted with asUInt, in array order. When an
// element has no unsigned 32-bit reading nothing is appended and the result
// is false.
bool readSingleValues(Hdr10Lut::Words& words, const Json::Value& array) {
    if (!array.isArray()) return false;
    for (const Json::Value& value : array)
        if (!convertsToUInt(value)) return false;
    words.reserve(words.size() + array.size());
    for (const Json::Value& value : array) words.push_back(value.asUInt());
    return true;
}

// The words of a LUT entry whose shape has been checked: all "x-values",
// then all "y-values". Logs and yields false for the first half holding a
// value of the wrong type.
bool readLutWords(const Json::Value& entry, const char* kind, Hdr10Lut::Words& words) {
    for (const char* key : {"x-values", "y-values"}) {
        if (!readSingleValues(words, member(entry, key))) {
            logInvalidValue(key, kind);
            return false;
        }
    }
    return true;
}

// Reads an optional unsigned member, absent members taking `fallback`.
bool readUnsigned(const Json::Value& entry, const char* key, const char* kind, uint32_t fallback,
                  uint32_t& out) {
    const Json::Value value = entry.get(key, Json::Value(fallback));
    if (!convertsToUInt(value)) {
        logInvalidValue(key, kind);
        return false;
    }
    out = value.asUInt();
    return true;
}

// A top-level member other than an array contributes no entries. Scalars
// and null are quietly empty; an object is most likely entries written the
// wrong way, so it is reported.
bool isEntryArray(const Json::Value& member, const char* kind) {
    if (member.isArray()) return true;
    if (member.isObject()) logError("'%s' is not an array of entries", kind);
    return false;
}

// The parser's messages end in a newline, which a log line does not need.
std::string trimTrailingSpace(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

namespace tonemill {

bool loadPresetFile(Hdr10Lut& store, const char* path) {
    try {
        std::ifstream stream;
        if (path != nullptr) stream.open(path);
        if (path == nullptr || !stream) {
            TraceBuffer trace;
            trace.print<"%s(%d)failed to open '%s'\n">("load", 149, path);
            return false;
        }

        Json::Value document;
        std::string errors;
        bool parsed = false;
        try {
            Json::CharReaderBuilder builder;
            parsed = Json::parseFromStream(builder, stream, &document, &errors);
        } catch (const Json::Exception& e) {
            // Nesting deeper than the reader's stack limit is thrown, not returned.
            errors = e.what();
        }
        if (!parsed) {
            logError("failed to parse '%s': %s", path, trimTrailingSpace(errors).c_str());
            return false;
        }
        if (!document.isObject()) {
            logError("'%s' is not a JSON object", path);
            return false;
        }

        std::lock_guard<std::mutex> lock(PresetLists::loadLock(store));
        try {
            readEotfSection(store, document["eotf"]);
            readOetfSection(store, document["oetf"]);
            readGamutMappingSection(store, document["gamut_mapping"]);
        } catch (...) {
            // Whatever was filed before the failure stays in lookup order.
            PresetLists::sortEotf(store);
            PresetLists::sortOetf(store);
            throw;
        }
        return true;
    } catch (const std::exception& e) {
        logError("failed to load '%s': %s", path ? path : "(null)", e.what());
    } catch (...) {
        logError("failed to load '%s'", path ? path : "(null)");
    }
    return false;
}

void readEotfSection(Hdr10Lut& store, const Json::Value& eotf) {
    if (isEntryArray(eotf, "eotf")) {
        for (const Json::Value& entry : eotf) {
            if (!hasLutShape(entry, "eotf", kEotfPoints)) continue;
            if (!member(entry, "function").isString()) {
                logInvalidValue("function", "eotf");
                continue;
            }
            const int transfer = transferFunctionOf(entry);
            if (transfer < 0) continue;
            uint32_t key = 0;
            if (!readUnsigned(entry, "max_luminance", "eotf", kDefaultEotfLuminance, key)) continue;
            Hdr10Lut::Words words;
            if (!readLutWords(entry, "eotf", words)) continue;
            PresetLists::fileEotf(store, static_cast<unsigned>(transfer), key, std::move(words));
        }
    }
    PresetLists::sortEotf(store);
}

void readOetfSection(Hdr10Lut& store, const Json::Value& oetf) {
    if (isEntryArray(oetf, "oetf")) {
        for (const Json::Value& entry : oetf) {
            if (!hasLutShape(entry, "oetf", kOetfPoints)) continue;
            if (!member(entry, "function").isString()) {
                logInvalidValue("function", "oetf");
                continue;
            }
            const int transfer = transferFunctionOf(entry);
            if (transfer < 0) continue;
            uint32_t rootKey = 0;
            uint32_t key = 0;
            if (!readUnsigned(entry, "product_peak", "oetf", 0, rootKey)) continue;
            if (!readUnsigned(entry, "max_luminance", "oetf", 0, key)) continue;
            const Json::Value isDefault = entry.get("default", Json::Value(false));
            if (!convertsToBool(isDefault)) {
                logInvalidValue("default", "oetf");
                continue;
            }
            Hdr10Lut::Words words;
            if (!readLutWords(entry, "oetf", words)) continue;
            // A default table is stored twice, as two independent copies.
            const auto index = static_cast<unsigned>(transfer);
            if (isDefault.asBool()) PresetLists::fileOetf(store, index, 0, 0, words);
            PresetLists::fileOetf(store, index, rootKey, key, std::move(words));
        }
    }
    PresetLists::sortOetf(store);
}

void readGamutMappingSection(Hdr10Lut& store, const Json::Value& gamutMapping) {
    if (!isEntryArray(gamutMapping, "gamut_mapping")) return;
    for (const Json::Value& entry : gamutMapping) {
        if (!entry.isObject()) {
            logError("an entry of '%s' is not an object", "gamut_mapping");
            continue;
        }
        if (!entry.isMember("source") || !entry.isMember("target")) {
            logError("source or target is not specified in gamut_mapping");
            continue;
        }
        const Json::Value& source = member(entry, "source");
        const Json::Value& target = member(entry, "target");
        if (!source.isString()) {
            logInvalidValue("source", "gamut_mapping");
            continue;
        }
        if (!target.isString()) {
            logInvalidValue("target", "gamut_mapping");
            continue;
        }
        const auto sourceCode = standardCodeFromName(source.asString());
        const auto targetCode = standardCodeFromName(target.asString());
        if (!sourceCode || !targetCode) {
            logError("unknown gamut range conversion: %s -> %s", source.asCString(),
                     target.asCString());
            continue;
        }
        const Json::Value& values = member(entry, "values");
        if (!values.isArray() || values.size() != kGamutCoefficients) {
            logError("invalid number of values in: %s -> %s", source.asCString(),
                     target.asCString());
            continue;
        }
        Hdr10Lut::GamutMapping mapping{*sourceCode, *targetCode, {}};
        bool valid = true;
        for (Json::ArrayIndex i = 0; i < kGamutCoefficients && valid; ++i) {
            valid = convertsToInt(values[i]);
            if (valid) mapping.coef[i] = values[i].asInt();
        }
        if (!valid) {
            logInvalidValue("values", "gamut_mapping");
            continue;
        }
        PresetLists::fileGamutMapping(store, mapping);
    }
}

void readSingleOetf(Hdr10Lut& store, const Json::Value& entry, unsigned int transfer,
                    unsigned int rootKey, unsigned int key) {
    // Filed words must have the OETF table's shape: the writer copies them
    // unchanged into a fixed 66-word region.
    if (transfer >= Hdr10Lut::kTransferCount) {
        logError("transfer index %u has no OETF list", transfer);
        return;
    }
    if (!entry.isObject()) {
        logError("an entry of '%s' is not an object", "oetf");
        return;
    }
    const unsigned xCount = elementCount(entry, "x-values");
    const unsigned yCount = elementCount(entry, "y-values");
    if (xCount != kOetfPoints || yCount != kOetfPoints) {
        logError("invalid number of %s LUT values: %u, %u", "oetf", xCount, yCount);
        return;
    }
    Hdr10Lut::Words words;
    if (!readLutWords(entry, "oetf", words)) return;
    PresetLists::fileOetf(store, transfer, rootKey, key, std::move(words));
}

bool hasLutShape(const Json::Value& entry, const char* kind, unsigned long count) {
    if (!entry.isObject()) {
        logError("an entry of '%s' is not an object", kind);
        return false;
    }
    if (!entry.isMember("function")) {
        logError("an entry of '%s' does not have 'function'", kind);
        return false;
    }
    const unsigned xCount = elementCount(entry, "x-values");
    const unsigned yCount = elementCount(entry, "y-values");
    if (xCount != count || yCount != count) {
        logError("invalid number of %s LUT values: %u, %u", kind, xCount, yCount);
        return false;
    }
    return true;
}

int transferFunctionOf(const Json::Value& entry) {
    const Json::Value& function =
        entry.isObject() ? member(entry, "function") : Json::Value::nullSingleton();
    // Text is compared as it stands; a scalar of another type takes the
    // library's string reading (which no name equals); a container has none.
    std::string text;
    if (function.isArray() || function.isObject()) {
        logError("unknown Transfer %s", "(not text)");
        return -1;
    }
    text = function.asString();
    for (const TransferName& row : kTransferNames)
        if (text == row.name) return static_cast<int>(row.code >> kTransferShift);
    logError("unknown Transfer %s", text.c_str());
    return -1;
}

}  // namespace tonemill
