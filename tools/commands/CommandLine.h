#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/input/MetadataInput.h"
#include "tools/input/VideoDecoder.h"

namespace tonemill::tool {

// A usage error CLI11 threw while parsing for `app`, as one line (without
// "tonemill: ") that says what was wrong and what is accepted: an unknown
// command gets the list of commands, a value the option's type cannot hold
// what the type is, a missing argument the command's --help.
std::string usageErrorLine(const CLI::ParseError& error, const CLI::App& app, int argc, char** argv);

// Options that several subcommands take alike, and the checks of their
// values: each refuses a value with one line that names the option (CLI11
// puts "NAME: " first), the value and what is accepted.

// An input file: one that exists and can be opened for reading. A missing
// file, a folder or one without read permission is not an input that was
// judged and refused, so it is a usage error (status 2), told before any work.
CLI::Validator readableFile();

// A whole number from `min` to `max`.
CLI::Validator wholeNumber(long long min, long long max);

// A panel's peak luminance: 1 to 10000 nits (the PQ range), for every option
// that names a panel (--panel, --target-display).
CLI::Validator panelPeak();

// An input or output format option (`name`, e.g. "--format"): auto, json,
// hevc, raw, obu or av1, container or a container's extension.
CLI::Option* addFormatOption(CLI::App* command, const std::string& name, InputFormat& format,
                             const std::string& description);

// A dataspace: a name dataspaceHelp() lists or a number.
CLI::Validator dataspace();

// How a dataspace option is given: "a name (srgb, ...) or a number (...)".
std::string dataspaceHelp();

// --progress and --no-progress.
struct ProgressFlags {
    bool always = false;
    bool never = false;
    // 1: always, 0: never, -1: as the command sees fit.
    int choice() const { return always ? 1 : never ? 0 : -1; }
};
void addProgressFlags(CLI::App* command, ProgressFlags& flags, const std::string& neverDescription);

// --assume-pq: the video is PQ, whatever its transfer tag says or when it has
// none (see transferTaken).
void addAssumePqFlag(CLI::App* command, bool& assumePq);

// Inclusive ranges of frame numbers, as given: a range is checked against the
// video's length before any frame of it is taken.
struct FrameRange {
    int64_t first;
    int64_t last;
};

// Frame numbers from "N", "A-B" and commas between them. False for text that
// is not such a list, or a range backwards or of more than 100001 frames.
bool parseFrameList(const std::string& text, std::vector<FrameRange>& frames);

// --frames as every command takes it: N, A-B (inclusive, from 0) and, where
// `list` allows, commas between them. Throws std::invalid_argument with the
// message ("--frames: ...") for anything else.
std::vector<FrameRange> parseFramesOption(const std::string& text, bool list);

// The message for --frames reaching past an input of `count` frames (status
// 1: the input does not have them), or empty when every frame is there.
std::string framesPastTheEnd(const std::string& text, const std::vector<FrameRange>& frames, int64_t count);

// What the commands that show pictures on a panel take alike: the panel's
// target dataspace, the HDR10+ layer, the panel's minimum and the largest
// decoded picture.
struct PanelOptions {
    std::string target = "srgb";
    std::string hdrDataspace = "bt2020-pq";
    unsigned int layerPeak = 0;     // nits; 0: the film's static metadata (staticPeakOf)
    unsigned int panelMin = 0;      // nits: told to the library, and BT.2390's black lift
    int64_t maxPixels = VideoDecoder::kDefaultMaxPixels;
};
// --target (described by `targetDescription`), --layer-dataspace,
// --layer-peak, --panel-min and --max-pixels.
void addPanelOptions(CLI::App* command, PanelOptions& options, const std::string& targetDescription);

// The dataspaces PanelOptions name, and whether the target has P3 primaries.
struct PanelDataspaces {
    int target = 0;
    int hdr = 0;
    bool p3 = false;
};
// Throws std::invalid_argument with the message for a name that is not a
// dataspace.
PanelDataspaces parsePanelDataspaces(const PanelOptions& options);

// Throws std::invalid_argument with the message for a --panel value that is
// not a panel peak (1 to 10000 nits).
void checkPanelPeak(unsigned int nits);

}  // namespace tonemill::tool
