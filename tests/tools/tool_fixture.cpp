#include "tests/tools/tool_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/input/St2094Payload.h"

extern char** environ;

namespace tonemill::tool::test {

namespace fs = std::filesystem;

fs::path testData() {
    // Only single-frame.hevc is probed: when it is absent, the whole set counts as missing.
    const fs::path folder = fs::path(TONEMILL_TEST_DATA_DIR) / "hdr10plus";
    return fs::exists(folder / "single-frame.hevc") ? folder : fs::path();
}

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tonemill-tools-test-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer, and pattern
    // holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    mPath = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // The error_code overload reports a failed removal in ec, which is ignored, instead of
    // throwing a filesystem_error out of a destructor.
    fs::remove_all(mPath, ec);
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators take every byte, whitespace included; a file that cannot be opened
    // gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::map<std::string, std::string>> readCsv(const fs::path& path) {
    std::istringstream text(readText(path));
    std::string line;
    std::getline(text, line);
    std::vector<std::string> names;
    std::stringstream header(line);
    for (std::string name; std::getline(header, name, ',');) names.push_back(name);
    std::vector<std::map<std::string, std::string>> rows;
    while (std::getline(text, line)) {
        std::map<std::string, std::string> row;
        std::stringstream cells(line);
        std::string cell;
        for (const std::string& name : names) {
            if (!std::getline(cells, cell, ',')) cell.clear();
            row[name] = cell;
        }
        rows.push_back(row);
    }
    return rows;
}

Hdr10PlusMetadata sampleMetadata(unsigned anchors, unsigned windows) {
    Hdr10PlusMetadata m;
    m.num_windows = static_cast<uint8_t>(windows);
    m.windows.assign(windows, WindowMetadata{});
    m.targeted_system_display_maximum_luminance = 1000;
    for (unsigned w = 0; w < windows; ++w) {
        WindowMetadata& win = m.windows[w];
        // Window 0 keeps its default geometry; only the additional windows get a rectangle.
        if (w > 0) {
            win.geometry = {10, 20, 300, 200, 150, 100, 45, 30, 90, 60, 1};
        }
        // Adding the window index makes the windows differ, so mixing them up shows in a
        // comparison.
        win.maxscl[0] = 40000 + w;
        win.maxscl[1] = 30000;
        win.maxscl[2] = 20000;
        win.average_maxrgb = 1234;
        const uint8_t percentages[10] = {1, 5, 10, 25, 50, 75, 90, 95, 98, 99};
        const uint32_t percentiles[10] = {5, 20, 50, 200, 600, 1200, 3000, 5000, 7000, 9000};
        win.num_distribution_maxrgb_percentiles = 10;
        for (int i = 0; i < 10; ++i) {
            win.distribution_maxrgb_percentages[i] = percentages[i];
            win.distribution_maxrgb_percentiles[i] = percentiles[i];
        }
        win.fraction_bright_pixels = 17;
        win.tone_mapping_flag = anchors > 0 ? 1 : 0;
        if (anchors > 0) {
            win.knee_point_x = 1024;
            win.knee_point_y = 1638;
            win.num_bezier_curve_anchors = static_cast<uint8_t>(anchors);
            // Anchors rise in steps of 60 from 110: nine end at 590, fifteen at 950, still within
            // 10 bits.
            for (unsigned i = 0; i < anchors; ++i) win.bezier_curve_anchors[i] = static_cast<uint16_t>(60 * (i + 1) + 50);
        }
        win.color_saturation_mapping_flag = 1;
        win.color_saturation_weight = 9;
    }
    return m;
}

// Emulation prevention from its rule, not from the injector's loop: the
// bytes written never show 00 00 followed by 00, 01, 02 or 03 (a 03 goes in
// before such a byte), and a NAL unit never ends in 00 (a 03 follows it).
// The header's second byte is 01, so the rule never looks past it.
std::vector<uint8_t> nalUnit(uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1};
    for (uint8_t b : payload) {
        // The test looks at the bytes written, not at the payload, so an inserted 03 breaks the
        // run of zeros. A payload of 00 00 00 00 becomes 00 00 03 00 00, and the closing rule then
        // adds a final 03.
        const bool afterTwoZeros = out[out.size() - 1] == 0 && out[out.size() - 2] == 0;
        if (afterTwoZeros && b <= 3) out.push_back(3);
        out.push_back(b);
    }
    if (out.back() == 0) out.push_back(3);
    return out;
}

std::vector<uint8_t> seiMessage(uint32_t payloadType, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> rbsp;
    // The type is coded as FF bytes worth 255 each, then one byte below 255: 4 gives 04, and 255
    // gives FF 00.
    for (uint32_t t = payloadType; ; t -= 255) {
        if (t < 255) {
            rbsp.push_back(static_cast<uint8_t>(t));
            break;
        }
        rbsp.push_back(0xFF);
    }
    size_t size = payload.size();
    // The size uses the same coding, so 300 bytes are announced as FF 2D. It counts the payload
    // before emulation prevention, which nalUnit adds later.
    while (size >= 255) {
        rbsp.push_back(0xFF);
        size -= 255;
    }
    rbsp.push_back(static_cast<uint8_t>(size));
    rbsp.insert(rbsp.end(), payload.begin(), payload.end());
    // The RBSP trailing bits: a stop bit of one, then zeros up to the byte boundary.
    rbsp.push_back(0x80);
    return rbsp;
}

std::vector<uint8_t> annexBStream(const std::vector<std::vector<uint8_t>>& payloadPerFrame) {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& payload : payloadPerFrame) {
        if (!payload.empty()) {
            // NAL type 39 is a prefix SEI, and message type 4 is registered ITU-T T.35 user data,
            // which carries HDR10+.
            const std::vector<uint8_t> sei = nalUnit(39, seiMessage(4, payload));
            stream.insert(stream.end(), sei.begin(), sei.end());
        }
        // The leading one bit of 0x80 is first_slice_segment_in_pic_flag, so each of these slices
        // begins a new picture.
        const std::vector<uint8_t> slice = nalUnit(1, {0x80, 0x11, 0x22});
        stream.insert(stream.end(), slice.begin(), slice.end());
    }
    return stream;
}

namespace {

#ifdef TONEMILL_TEST_SANITIZED
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif

}  // namespace

namespace {

// Runs the tool, through `sh -c "SETUP && exec tonemill ..."` when a shell
// setup is given.
ToolRun runToolAfter(const std::string& shellSetup, const std::vector<std::string>& arguments,
                     const std::string& standardOutput) {
    TempFolder capture;
    const std::string outPath = standardOutput.empty() ? (capture / "stdout").string() : standardOutput;
    const std::string errPath = (capture / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as standard input, a read ends at once instead of waiting on the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> argv;
    // The tool path becomes $0 and the arguments $@, so they need no quoting. exec keeps the
    // process id, so waitpid sees the tool's own status; if the setup fails, the tool is not
    // started and the shell's status is returned.
    if (!shellSetup.empty()) argv = {"/bin/sh", "-c", shellSetup + " && exec \"$0\" \"$@\""};
    argv.push_back(TONEMILL_TOOL_PATH);
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These pointers refer into the strings of argv, which must not change until the spawn is
    // done.
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = 0;
    ToolRun run;
    // When the spawn fails, exitCode keeps its initial -1.
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Death by a signal is reported as a shell does it, so signal 9 gives 137.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (standardOutput.empty()) run.out = readText(outPath);
    run.err = readText(errPath);
    return run;
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& arguments, const std::string& standardOutput,
                uint64_t addressSpaceLimitKiB) {
    if (addressSpaceLimitKiB == 0 || kSanitizerBuild) return runToolAfter("", arguments, standardOutput);
    const std::string kib = std::to_string(addressSpaceLimitKiB);
#ifdef TONEMILL_TOOL_EMULATED
    // The emulator's own memory (its translation buffer alone is 128 MB)
    // stays outside the guest's address space, which -R (QEMU_RESERVED_VA)
    // bounds as ulimit -v bounds a native process's.
    return runToolAfter("export QEMU_RESERVED_VA=" + kib + "K", arguments, standardOutput);
#else
    return runToolAfter("ulimit -v " + kib, arguments, standardOutput);
#endif
}

ToolRun runToolUnder(const std::string& shellSetup, const std::vector<std::string>& arguments) {
    return runToolAfter(shellSetup, arguments, "");
}

}  // namespace tonemill::tool::test
