#pragma once

// Preset files made for tests, benchmarks and fuzzers: the one place in their
// code that writes preset JSON (a test after a broken entry edits one made
// here; only the fuzzers' seed files come from fuzz/make_seeds.py). Entries
// either carry a tag (a table shows which entry it came from) or are made
// from formulas by the hundred (PresetShape).

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tonemill/Hdr10Lut.h"

namespace tonemill::test {

// A directory of its own under $TMPDIR (or /tmp), removed with its files.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return mPath; }
    // Writes `text` byte for byte to a file in the directory; returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::string mPath;
};

// An EOTF or OETF entry of `points` points whose table is recognisable in
// the show lines: x[0] = tag, y[0] = tag + 1, x[last] = tag + 2,
// y[last] = tag + 3; the points in between hold their index.
Json::Value lutEntry(const char* function, unsigned points, uint32_t tag);
// The words such an entry is filed with: all x-values, then all y-values.
Hdr10Lut::Words lutWords(unsigned points, uint32_t tag);
// An entry of `points` points every value of which is `tag`, so each word of
// a table copied into a block shows the entry.
Json::Value uniformLutEntry(const char* function, unsigned points, uint32_t tag);
// A gamut mapping of coefficients first, 1, 2, ..., 7, last.
Json::Value gamutEntry(const char* source, const char* target, int32_t first, int32_t last);
// A gamut mapping of the nine coefficients given.
Json::Value gamutEntry(const char* source, const char* target, const int32_t (&coefficients)[9]);

// A preset document of the three sections (each may be empty).
Json::Value presetDocument(const std::vector<Json::Value>& eotf, const std::vector<Json::Value>& oetf,
                           const std::vector<Json::Value>& gamutMapping);

// The document as compact JSON text.
std::string toText(const Json::Value& document);
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// A store of its own loaded from `document`; null when the load fails.
std::unique_ptr<Hdr10Lut> storeFrom(const Json::Value& document);

// Presets made from formulas, for the fuzzers, the benchmarks and the stress
// tests: every table word is derived from the entry's number, so a block that
// received the wrong table shows it.
struct PresetShape {
    std::vector<std::string> eotfTransfers;   // transfer names ("st2084-pq", ...)
    std::vector<uint32_t> eotfLuminances;     // max_luminance keys, nits
    std::vector<std::string> oetfTransfers;
    std::vector<uint32_t> productPeaks;       // OETF root keys, nits
    std::vector<uint32_t> oetfLuminances;     // OETF keys within a root, nits
    std::vector<std::pair<std::string, std::string>> gamutMappings;  // source, target
};

Json::Value makePresetDocument(const PresetShape& shape);
// Number of entries the document of `shape` holds.
size_t entryCount(const PresetShape& shape);
bool writePresetFile(const std::string& path, const PresetShape& shape);

// Tables for the HDR transfers against SDR-gamma and PQ targets: what a
// display stack with HDR10, HLG and SDR layers needs.
PresetShape typicalShape();

}  // namespace tonemill::test
