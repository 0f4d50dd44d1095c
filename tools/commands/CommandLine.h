#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

// Options that several subcommands take alike.

// An input or output format option (`name`, e.g. "--format"): auto, json,
// hevc, raw, obu or av1, container or a container's extension.
CLI::Option* addFormatOption(CLI::App* command, const std::string& name, InputFormat& format,
                             const std::string& description);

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

}  // namespace tonemill::tool
