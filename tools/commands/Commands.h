#pragma once

#include <string>
#include <vector>

#include "tools/input/MetadataInput.h"

namespace tonemill::tool {

struct SimulateOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    unsigned int panelPeak = 500;
    unsigned int panelMin = 0;
    std::string target = "srgb";
    std::string hdrDataspace = "bt2020-pq";
    unsigned int layerPeak = 1000;
    std::vector<std::string> staticLayers;  // "DATASPACE[:NITS]"
    std::string preset;
    std::string out = "tonemill-out";
    unsigned int jobs = 1;
    bool noCache = false;
    std::string traces;  // empty: discard, "-": standard output
    size_t reportRecords = 100;
    int progress = -1;  // -1: when stderr is a terminal and the input is long
};

struct InspectOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    std::string frames;  // "N" or "A-B" or empty for all
    bool record = false;
};

struct SynthOptions {
    std::string out;
    InputFormat format = InputFormat::Auto;
    size_t frames = 240;
    size_t records = 10;
    std::string curves = "mixed";  // none, all, mixed
    unsigned int seed = 1;
    bool seiOnChangeOnly = false;
};

int runSimulate(const SimulateOptions& options);
int runInspect(const InspectOptions& options);
int runPresetCheck(const std::string& path);
int runSynth(const SynthOptions& options);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;  // malformed or unreadable input, rejected preset entries
constexpr int kExitUsage = 2;       // bad option values
constexpr int kExitNoBlock = 3;     // simulate: getParams() returned null for some frames

}  // namespace tonemill::tool
