/*
 * Makes preset JSON and turns it into files or loaded stores. Small documents are put together
 * from single entries by presetDocument, large ones from a PresetShape by makePresetDocument; both
 * pass through toText on their way to disk. Tagged entries and their expected words come from one
 * shared function, so the two cannot drift apart. In shaped documents one running entry number
 * feeds the tables and matrices, which makes the order of the loops part of the result.
 */
#include "tests/support/synthetic_preset.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tonemill::test {

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tonemill-preset-XXXXXX";
    // mkdtemp replaces the six X's in place, so they must stay at the end of the pattern and the
    // string must be writable.
    if (mkdtemp(pattern.data()) == nullptr) abort();
    mPath = pattern;
}

TempDir::~TempDir() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(mPath, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& text) const {
    const std::string file = mPath + "/" + name;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // A failed open leaves the stream in a failed state too, so this check also covers a path that
    // cannot be created.
    if (!out) abort();
    return file;
}

namespace {

// The entry of `function` with its x-values and y-values from `value(i, isY)`.
template <typename Value>
Json::Value tableEntry(const char* function, unsigned points, Value value) {
    Json::Value entry(Json::objectValue);
    entry["function"] = function;
    Json::Value x(Json::arrayValue);
    Json::Value y(Json::arrayValue);
    for (unsigned i = 0; i < points; ++i) {
        x.append(Json::UInt(value(i, false)));
        y.append(Json::UInt(value(i, true)));
    }
    entry["x-values"] = x;
    entry["y-values"] = y;
    return entry;
}

// The tagged pattern of lutEntry, the word at point i of one half.
uint32_t taggedWord(unsigned points, uint32_t tag, unsigned i, bool isY) {
    const uint32_t offset = isY ? 1 : 0;
    // The first point is tested before the last, so a one-point table holds only tag and tag + 1.
    // With 4 points and tag 100 the x-values are 100, 1, 2, 102 and the y-values 101, 1, 2, 103.
    // Tags at least 4 apart keep the end words of different entries distinct.
    if (i == 0) return tag + offset;
    if (i + 1 == points) return tag + 2 + offset;
    return i;
}

}  // namespace

Json::Value lutEntry(const char* function, unsigned points, uint32_t tag) {
    return tableEntry(function, points,
                      [&](unsigned i, bool isY) { return taggedWord(points, tag, i, isY); });
}

Hdr10Lut::Words lutWords(unsigned points, uint32_t tag) {
    Hdr10Lut::Words words;
    // The x half comes first, matching the order in which the words are filed.
    for (bool isY : {false, true})
        for (unsigned i = 0; i < points; ++i) words.push_back(taggedWord(points, tag, i, isY));
    return words;
}

Json::Value uniformLutEntry(const char* function, unsigned points, uint32_t tag) {
    return tableEntry(function, points, [&](unsigned, bool) { return tag; });
}

Json::Value gamutEntry(const char* source, const char* target, const int32_t (&coefficients)[9]) {
    Json::Value entry(Json::objectValue);
    entry["source"] = source;
    entry["target"] = target;
    Json::Value values(Json::arrayValue);
    for (int32_t value : coefficients) values.append(value);
    entry["values"] = values;
    return entry;
}

Json::Value gamutEntry(const char* source, const char* target, int32_t first, int32_t last) {
    const int32_t coefficients[9] = {first, 1, 2, 3, 4, 5, 6, 7, last};
    return gamutEntry(source, target, coefficients);
}

Json::Value presetDocument(const std::vector<Json::Value>& eotf, const std::vector<Json::Value>& oetf,
                           const std::vector<Json::Value>& gamutMapping) {
    Json::Value document(Json::objectValue);
    // Pointers avoid copying the entry lists. A section with no entries is still written, as an
    // empty array.
    const std::pair<const char*, const std::vector<Json::Value>*> sections[] = {
        {"eotf", &eotf}, {"oetf", &oetf}, {"gamut_mapping", &gamutMapping}};
    for (const auto& [key, entries] : sections) {
        Json::Value list(Json::arrayValue);
        for (const Json::Value& entry : *entries) list.append(entry);
        document[key] = list;
    }
    return document;
}

std::string toText(const Json::Value& document) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes jsoncpp write everything on one line without padding, so text
    // edits with replaceAll must match that compact form.
    builder["indentation"] = "";
    return Json::writeString(builder, document);
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not expanded again: replacing a with aa turns "ba" into "baa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The file exists only during the load: dir removes it on return, so the store that comes back
// cannot be loaded again from the same path.
std::unique_ptr<Hdr10Lut> storeFrom(const Json::Value& document) {
    TempDir dir;
    const std::string path = dir.write("preset.json", toText(document));
    auto store = std::make_unique<Hdr10Lut>();
    if (!store->load(path.c_str())) return nullptr;
    return store;
}

namespace {

// One table of `points` x-values (0 to 1023 on a 10-bit scale) and y-values
// that rise with the entry number `seed`.
void fillTable(Json::Value& entry, unsigned points, uint32_t seed) {
    Json::Value x(Json::arrayValue);
    Json::Value y(Json::arrayValue);
    for (unsigned i = 0; i < points; ++i) {
        // Needs at least 2 points, since the divisor is points - 1. With 65 points the values run
        // 0, 15, 31 and so on, ending exactly at 1023.
        x.append(Json::UInt(i * 1023u / (points - 1)));
        // Wraps at 16 bits: entry 1 starts at 7919, entry 9 at 71271 - 65536 = 5735. Because 7919
        // is odd, the starting values do not repeat within 65536 entries.
        y.append(Json::UInt((seed * 7919u + i * 1021u) & 0xffffu));
    }
    entry["x-values"] = x;
    entry["y-values"] = y;
}

}  // namespace

Json::Value makePresetDocument(const PresetShape& shape) {
    Json::Value document(Json::objectValue);
    // Carries on through all three sections. For typicalShape the EOTF entries take 1 to 8, the
    // OETF entries 9 to 20 and the gamut mappings 21 to 24.
    uint32_t seed = 1;
    Json::Value eotf(Json::arrayValue);
    for (const std::string& transfer : shape.eotfTransfers) {
        for (uint32_t luminance : shape.eotfLuminances) {
            Json::Value entry(Json::objectValue);
            entry["function"] = transfer;
            entry["max_luminance"] = Json::UInt(luminance);
            fillTable(entry, 65, seed++);
            eotf.append(entry);
        }
    }
    Json::Value oetf(Json::arrayValue);
    for (const std::string& transfer : shape.oetfTransfers) {
        bool first = true;
        for (uint32_t peak : shape.productPeaks) {
            for (uint32_t luminance : shape.oetfLuminances) {
                Json::Value entry(Json::objectValue);
                entry["function"] = transfer;
                entry["product_peak"] = Json::UInt(peak);
                entry["max_luminance"] = Json::UInt(luminance);
                // Marks one default per transfer: the entry of the first peak and first luminance
                // listed, so the order within the shape matters.
                if (first) entry["default"] = true;
                first = false;
                fillTable(entry, 33, seed++);
                oetf.append(entry);
            }
        }
    }
    Json::Value gamut(Json::arrayValue);
    for (const auto& [source, target] : shape.gamutMappings) {
        Json::Value entry(Json::objectValue);
        entry["source"] = source;
        entry["target"] = target;
        Json::Value values(Json::arrayValue);
        // Falls by 4 per coefficient from ten times the entry number: entry 21 gives 210, 206 and
        // so on down to 178.
        for (int i = 0; i < 9; ++i) values.append(Json::Int(static_cast<int>(seed) * 10 - 4 * i));
        ++seed;
        entry["values"] = values;
        gamut.append(entry);
    }
    document["eotf"] = eotf;
    document["oetf"] = oetf;
    document["gamut_mapping"] = gamut;
    return document;
}

// Mirrors the loops of makePresetDocument and must change with them. For typicalShape it gives 4 *
// 2 + 3 * 2 * 2 + 4 = 24.
size_t entryCount(const PresetShape& shape) {
    return shape.eotfTransfers.size() * shape.eotfLuminances.size() +
           shape.oetfTransfers.size() * shape.productPeaks.size() * shape.oetfLuminances.size() +
           shape.gamutMappings.size();
}

bool writePresetFile(const std::string& path, const PresetShape& shape) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << toText(makePresetDocument(shape));
    // A file that cannot be opened gives false here, whereas TempDir::write aborts.
    return static_cast<bool>(out);
}

PresetShape typicalShape() {
    PresetShape shape;
    shape.eotfTransfers = {"st2084-pq", "hlg", "linear", "gamma2.6"};
    shape.eotfLuminances = {1000, 4000};
    shape.oetfTransfers = {"gamma2.2", "srgb", "st2084-pq"};
    shape.productPeaks = {500, 1000};
    shape.oetfLuminances = {1000, 4000};
    shape.gamutMappings = {{"bt2020", "bt709"}, {"dci-p3", "bt709"}, {"bt2020", "dci-p3"},
                           {"bt709", "bt2020"}};
    return shape;
}

}  // namespace tonemill::test
