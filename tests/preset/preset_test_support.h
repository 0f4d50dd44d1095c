#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "preset/Hdr10Lut.h"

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
Json::Value gamutEntry(const char* source, const char* target, int32_t first, int32_t last);

std::string toText(const Json::Value& document);
std::string replaceAll(std::string text, const std::string& from, const std::string& to);

// The show lines expected for such entries.
std::string eotfLine(const char* transfer, uint32_t key, uint32_t tag);
std::string oetfLine(const char* transfer, uint32_t rootKey, uint32_t key, uint32_t tag);
std::string gamutLine(const char* source, const char* target, int32_t first, int32_t last);

// All lines of showEotf, showOetf and showGM, in that order.
std::vector<std::string> showAll(Hdr10Lut& store);

// Walks every list of the store through its lookups and checks the filing
// invariants: 130 and 66 words per table, ascending keys and root keys,
// OETF ties in word order, no empty root. Empty lists log their message, so
// run it under a LogCapture.
void expectStoreShape(Hdr10Lut& store);

// Dataspace with only the transfer field set.
constexpr uint32_t transferDataspace(unsigned index) { return index << 22; }

}  // namespace tonemill::test
