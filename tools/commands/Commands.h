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

struct InjectOptions {
    std::string video;
    InputFormat videoFormat = InputFormat::Auto;
    std::string metadata;
    InputFormat metadataFormat = InputFormat::Auto;
    std::string out;
};

struct ExtractOptions {
    std::string input;
    InputFormat format = InputFormat::Auto;
    std::string out;
    int progress = -1;  // -1: when stderr is a terminal
};

struct PreviewOptions {
    std::string input;     // a video; empty with --chart
    bool chart = false;
    std::string metadata;  // --chart: the records to show
    InputFormat format = InputFormat::Auto;
    int record = -1;       // --chart: one distinct record, or -1 for each (up to maxRecords)
    size_t maxRecords = 8;
    std::vector<unsigned int> panels;  // nits
    std::string frames;    // "0,12,40-47"
    unsigned int every = 0;
    size_t maxFrames = 100;
    std::string target = "srgb";
    std::string hdrDataspace = "bt2020-pq";
    unsigned int layerPeak = 1000;
    std::string out = "tonemill-preview";
    unsigned int jobs = 0;  // 0: every core
    int progress = -1;      // -1: when standard error is a terminal and the run is long
};

int runSimulate(const SimulateOptions& options);
int runInspect(const InspectOptions& options);
int runPresetCheck(const std::string& path);
int runSynth(const SynthOptions& options);
int runPreview(const PreviewOptions& options);
int runInject(const InjectOptions& options);
int runExtract(const ExtractOptions& options);

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;  // malformed or unreadable input, rejected preset entries
constexpr int kExitUsage = 2;       // bad option values
constexpr int kExitNoBlock = 3;     // simulate: getParams() returned null for some frames

}  // namespace tonemill::tool
