#include "preset/Hdr10Lut.h"

#include <json/json.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>

#include "base/log.h"
#include "base/trace.h"
#include "preset/DataspaceNames.h"
#include "preset/Hdr10LutStartup.h"

#ifndef TONEMILL_HDR10_PRESET
#define TONEMILL_HDR10_PRESET ""
#endif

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

void fileOetf(std::vector<Hdr10Lut::OetfRoot>& roots, uint32_t rootKey, uint32_t key,
              Hdr10Lut::Words words) {
    auto root = std::find_if(roots.begin(), roots.end(),
                             [rootKey](const Hdr10Lut::OetfRoot& r) { return r.first == rootKey; });
    if (root != roots.end()) {
        root->second.emplace_back(key, std::move(words));
        return;
    }
    // The root is appended with its first entry in place, so no root is ever
    // left empty, even when an allocation fails.
    std::vector<Hdr10Lut::OetfEntry> entries;
    entries.emplace_back(key, std::move(words));
    roots.emplace_back(rootKey, std::move(entries));
}

// Sorting moves vectors only and never allocates.
void sortEotfLists(std::array<std::vector<Hdr10Lut::EotfEntry>, Hdr10Lut::kTransferCount>& lists) {
    for (auto& list : lists)
        std::sort(list.begin(), list.end(),
                  [](const Hdr10Lut::EotfEntry& a, const Hdr10Lut::EotfEntry& b) {
                      return a.first < b.first;
                  });
}

// Roots by root key (unique within a list); entries by key, ties by their
// words compared lexicographically as unsigned numbers.
void sortOetfLists(std::array<std::vector<Hdr10Lut::OetfRoot>, Hdr10Lut::kTransferCount>& lists) {
    for (auto& roots : lists) {
        std::sort(roots.begin(), roots.end(),
                  [](const Hdr10Lut::OetfRoot& a, const Hdr10Lut::OetfRoot& b) {
                      return a.first < b.first;
                  });
        for (auto& root : roots) std::sort(root.second.begin(), root.second.end());
    }
}

// The parser's messages end in a newline, which a log line does not need.
std::string trimTrailingSpace(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

Hdr10Lut gHdr10Lut;

Hdr10Lut::Hdr10Lut() { tonemill::startPresetStore(*this, TONEMILL_HDR10_PRESET); }

Hdr10Lut::~Hdr10Lut() = default;

bool Hdr10Lut::load(const char* path) {
    try {
        std::ifstream stream;
        if (path != nullptr) stream.open(path);
        if (path == nullptr || !stream) {
            tonemill::TraceBuffer trace;
            trace.print("%s(%d)failed to open '%s'\n", "load", 149, path);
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

        std::lock_guard<std::mutex> lock(mLock);
        try {
            initializeEotf(document["eotf"]);
            initializeOetf(document["oetf"]);
            initializeGamutMapping(document["gamut_mapping"]);
        } catch (...) {
            // Whatever was filed before the failure stays in lookup order.
            sortEotfLists(mEotf);
            sortOetfLists(mOetf);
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

void Hdr10Lut::showEotf() {
    tonemill::TraceBuffer trace;
    for (unsigned transfer = 0; transfer < kTransferCount; ++transfer) {
        for (const EotfEntry& entry : mEotf[transfer]) {
            const Words& w = entry.second;
            // x in 10-bit input codes, y in 16-bit output units.
            trace.print("%s(%d)EOTF[%s]: %d nit, (%d, %d) - (%d, %d)\n", "showEotf", 177,
                        tonemill::transferName(transfer), entry.first, w[0] & 0x3ffu,
                        w[65] & 0xffffu, w[64] & 0x3ffu, w[129] & 0xffffu);
        }
    }
}

void Hdr10Lut::showOetf() {
    tonemill::TraceBuffer trace;
    for (unsigned transfer = 0; transfer < kTransferCount; ++transfer) {
        for (const OetfRoot& root : mOetf[transfer]) {
            for (const OetfEntry& entry : root.second) {
                const Words& w = entry.second;
                // x in 16-bit input units, y in 10-bit output codes.
                trace.print("%s(%d)OETF[%s]: %d nit <- %d nit, (%d, %d) - (%d, %d)\n", "showOetf",
                            195, tonemill::transferName(transfer), root.first, entry.first,
                            w[0] & 0xffffu, w[33] & 0x3ffu, w[32] & 0xffffu, w[65] & 0x3ffu);
            }
        }
    }
}

void Hdr10Lut::showGM() {
    tonemill::TraceBuffer trace;
    for (const GamutMapping& mapping : mGamutMapping) {
        trace.print("%s(%d)GM[%s -> %s]:(%d, %d)\n", "showGM", 211,
                    tonemill::standardName(mapping.source), tonemill::standardName(mapping.target),
                    static_cast<int>(mapping.coef[0]), static_cast<int>(mapping.coef[8]));
    }
}

Hdr10Lut::EotfPosition Hdr10Lut::getEotf(unsigned int dataspace, unsigned int luminance) {
    const unsigned transfer = tonemill::transferIndex(dataspace);
    if (transfer >= kTransferCount) {
        logError("dataspace %#08x is not supported for %s", dataspace, "EOTF");
        return eotfNotFound();
    }
    const std::vector<EotfEntry>& list = mEotf[transfer];
    if (list.empty()) {
        logError("no %s is defined for %s", "EOTF", tonemill::transferName(transfer));
        return eotfNotFound();
    }
    // Sorted by key: the first large enough key is the smallest one.
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        if (it->first >= luminance) return it;
    return std::prev(list.cend());
}

Hdr10Lut::OetfRootPosition Hdr10Lut::getOetfRoot(unsigned int dataspace, unsigned int luminance) {
    const unsigned transfer = tonemill::transferIndex(dataspace);
    if (transfer >= kTransferCount) {
        logError("dataspace %#08x is not supported for %s", dataspace, "OETF");
        return oetfNotFound();
    }
    const std::vector<OetfRoot>& list = mOetf[transfer];
    if (list.empty()) {
        logError("no %s is defined for %s", "OETF", tonemill::transferName(transfer));
        return oetfNotFound();
    }
    for (auto it = list.cbegin(); it != list.cend(); ++it)
        if (it->first >= luminance) return it;
    return std::prev(list.cend());
}

Hdr10Lut::OetfPosition Hdr10Lut::getOetf(OetfRootPosition root, unsigned int luminance) {
    // A root is never empty, so the last entry always exists.
    const std::vector<OetfEntry>& entries = root->second;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it->first >= luminance) return it;
    return std::prev(entries.cend());
}

Hdr10Lut::GamutMappingPosition Hdr10Lut::getGamutMapping(unsigned int sourceDataspace,
                                                         unsigned int targetDataspace) {
    const uint32_t source = tonemill::standardCode(sourceDataspace);
    const uint32_t target = tonemill::standardCode(targetDataspace);
    for (auto it = mGamutMapping.cbegin(); it != mGamutMapping.cend(); ++it)
        if (it->source == source && it->target == target) return it;
    return gamutMappingEnd();
}

void Hdr10Lut::initializeEotf(Json::Value& eotf) {
    if (isEntryArray(eotf, "eotf")) {
        for (Json::Value& entry : eotf) {
            if (!validateJsonLut(entry, "eotf", kEotfPoints)) continue;
            if (!member(entry, "function").isString()) {
                logInvalidValue("function", "eotf");
                continue;
            }
            const int transfer = getTransferFunctionType(entry);
            if (transfer < 0) continue;
            uint32_t key = 0;
            if (!readUnsigned(entry, "max_luminance", "eotf", kDefaultEotfLuminance, key)) continue;
            Words words;
            if (!readLutWords(entry, "eotf", words)) continue;
            mEotf[transfer].emplace_back(key, std::move(words));
        }
    }
    sortEotfLists(mEotf);
}

void Hdr10Lut::initializeOetf(Json::Value& oetf) {
    if (isEntryArray(oetf, "oetf")) {
        for (Json::Value& entry : oetf) {
            if (!validateJsonLut(entry, "oetf", kOetfPoints)) continue;
            if (!member(entry, "function").isString()) {
                logInvalidValue("function", "oetf");
                continue;
            }
            const int transfer = getTransferFunctionType(entry);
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
            Words words;
            if (!readLutWords(entry, "oetf", words)) continue;
            // A default table is stored twice, as two independent copies.
            if (isDefault.asBool()) fileOetf(mOetf[transfer], 0, 0, words);
            fileOetf(mOetf[transfer], rootKey, key, std::move(words));
        }
    }
    sortOetfLists(mOetf);
}

void Hdr10Lut::initializeGamutMapping(Json::Value& gamutMapping) {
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
        const auto sourceCode = tonemill::standardCodeFromName(source.asString());
        const auto targetCode = tonemill::standardCodeFromName(target.asString());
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
        GamutMapping mapping{*sourceCode, *targetCode, {}};
        bool valid = true;
        for (Json::ArrayIndex i = 0; i < kGamutCoefficients && valid; ++i) {
            valid = convertsToInt(values[i]);
            if (valid) mapping.coef[i] = values[i].asInt();
        }
        if (!valid) {
            logInvalidValue("values", "gamut_mapping");
            continue;
        }
        mGamutMapping.push_back(mapping);
    }
}

void Hdr10Lut::registerSingleOetf(Json::Value& entry, unsigned int transfer, unsigned int rootKey,
                                  unsigned int key) {
    // Filed words must have the OETF table's shape: the writer copies them
    // unchanged into a fixed 66-word region.
    if (transfer >= kTransferCount) {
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
    Words words;
    if (!readLutWords(entry, "oetf", words)) return;
    fileOetf(mOetf[transfer], rootKey, key, std::move(words));
}

bool Hdr10Lut::validateJsonLut(Json::Value& entry, const char* kind, unsigned long count) {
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

int Hdr10Lut::getTransferFunctionType(Json::Value& entry) {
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
    for (const tonemill::TransferName& row : tonemill::kTransferNames)
        if (text == row.name) return static_cast<int>(row.code >> tonemill::kTransferShift);
    logError("unknown Transfer %s", text.c_str());
    return -1;
}
