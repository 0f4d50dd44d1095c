#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tools/input/Hdr10PlusMetadata.h"

namespace tonemill::tool::test {

// The real-world HDR10+ files of tests/data/hdr10plus, or an empty path when they are missing.
std::filesystem::path testData();

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& path() const { return mPath; }
    std::filesystem::path operator/(const std::string& name) const { return mPath / name; }

private:
    std::filesystem::path mPath;
};

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::filesystem::path& path, const std::string& text);
std::vector<uint8_t> readBytes(const std::filesystem::path& path);
std::string readText(const std::filesystem::path& path);

// A CSV file the tool wrote (analysis.csv, preview.csv) as rows of named
// columns; a cell a row lacks is empty.
std::vector<std::map<std::string, std::string>> readCsv(const std::filesystem::path& path);

// A payload with every part of the syntax filled in: statistics, a curve
// with `anchors` anchors, `windows` processing windows.
Hdr10PlusMetadata sampleMetadata(unsigned anchors = 9, unsigned windows = 1);

// An Annex-B stream with one picture per entry of `payloadPerFrame`: an SEI
// with that payload before the picture, or none for an empty entry. No
// parameter sets, so the frames stay in decoding order.
std::vector<uint8_t> annexBStream(const std::vector<std::vector<uint8_t>>& payloadPerFrame);

// One NAL unit with its start code (00 00 00 01) and a header with layer 0
// and temporal id 0; emulation prevention is added to `payload`.
std::vector<uint8_t> nalUnit(uint8_t type, const std::vector<uint8_t>& payload);

// The RBSP of a prefix SEI NAL unit holding one message.
std::vector<uint8_t> seiMessage(uint32_t payloadType, const std::vector<uint8_t>& payload);

// Result of running the tonemill executable.
struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Sanitizer builds reserve terabytes of shadow memory: no limit on their
// address space can be set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TONEMILL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TONEMILL_TEST_SANITIZED 1
#endif
#endif

// Runs the built tonemill executable with `arguments`. Its standard output
// goes to `standardOutput` when one is given (then `out` stays empty); with an
// `addressSpaceLimitKiB`, it runs under that limit on its address space
// (ulimit -v; under an emulator, the guest's address space), except in
// sanitizer builds (see above), where the limit is not set.
ToolRun runTool(const std::vector<std::string>& arguments, const std::string& standardOutput = "",
                uint64_t addressSpaceLimitKiB = 0);

// Runs it after a shell's `shellSetup` (`ulimit -f 16`, `trap '' XFSZ`), which
// its process inherits.
ToolRun runToolUnder(const std::string& shellSetup, const std::vector<std::string>& arguments);

}  // namespace tonemill::tool::test
