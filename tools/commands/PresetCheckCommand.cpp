// `tonemill preset check`: loads a preset file through the library into a
// store of its own and shows what the library logged and what it filed.

#include <CLI/CLI.hpp>
#include <android/log.h>
#include <json/json.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "tonemill/Hdr10Lut.h"
#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/FileHandle.h"
#include "tools/common/InputError.h"
#include "tools/common/InputSpool.h"
#include "tools/host/LibraryIo.h"

namespace tonemill::tool {

namespace {

// Runs `body` with the library's standard output captured into a string.
std::string captureLibraryOutput(const std::function<void()>& body) {
    const FileHandle sink = FileHandle::temporary();
    // Without a temporary file the body still runs, so the load takes effect, but nothing is
    // captured and the caller gets an empty string.
    if (!sink) {
        body();
        return {};
    }
    StandardOutput::withLibraryOutput(sink.descriptor(), body);
    std::string text;
    // Reading has to begin at the start of the file, not where the writing left off.
    rewind(sink.get());
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, sink.get())) > 0) text.append(buffer, n);
    return text;
}

void printIndented(FILE* out, const std::string& text) {
    size_t start = 0;
    // Splits at newlines: "ab\ncd" gives slices 0-2 and 3-5, then start is 6 and the loop ends. A
    // final newline adds no extra line, and empty text prints nothing.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        // The slice has no terminating zero of its own, so the precision bounds what is printed.
        fprintf(out, "  %.*s\n", static_cast<int>(end - start), text.data() + start);
        start = end + 1;
    }
}

int runPresetCheck(const std::string& path) {
    FILE* out = StandardOutput::toolOut();
    fprintf(out, "preset %s\n", path.c_str());

    // The library reads the document with the JSON reader's default settings
    // and does not report syntax errors; the same reader tells them here.
    std::string syntaxErrors;
    {
        std::ifstream stream(readablePath(path), std::ios::binary);
        if (stream) {
            Json::CharReaderBuilder builder;
            Json::Value document;
            if (!Json::parseFromStream(builder, stream, &document, &syntaxErrors)) {
                if (syntaxErrors.empty()) syntaxErrors = "the document could not be read";
            } else {
                syntaxErrors.clear();
                if (!document.isObject()) syntaxErrors = "the document is not a JSON object";
            }
        }
    }

    auto store = std::make_unique<Hdr10Lut>();
    bool loaded = false;
    std::vector<LogMessage> messages;
    std::string loadOutput;
    {
        LogCollector log;
        loadOutput = captureLibraryOutput([&] { loaded = store->load(readablePath(path).c_str()); });
        messages = log.messages();
    }
    const std::string shown = captureLibraryOutput([&] {
        store->showEotf();
        store->showOetf();
        store->showGM();
    });

    size_t rejected = 0;
    fprintf(out, "load: %s\n", loaded ? "opened and read" : "failed");
    if (!loadOutput.empty()) {
        fprintf(out, "library output during load:\n");
        printIndented(out, loadOutput);
    }
    fprintf(out, "log messages during load: %zu\n", messages.size());
    for (const LogMessage& m : messages) {
        fprintf(out, "  %s %s: %s\n", LogCollector::priorityLetter(m.priority), m.tag.c_str(), m.text.c_str());
        if (m.priority >= ANDROID_LOG_ERROR) ++rejected;
    }
    if (!syntaxErrors.empty()) {
        fprintf(out, "JSON syntax (the JSON reader's default settings): the text is not valid JSON:\n");
        printIndented(out, syntaxErrors);
    }
    fprintf(out, "tables as filed:\n");
    if (shown.empty()) fprintf(out, "  (none)\n");
    printIndented(out, shown);

    const bool ok = loaded && rejected == 0 && syntaxErrors.empty();
    if (!loaded)
        fprintf(out, "result: the library did not load the file\n");
    else if (ok)
        fprintf(out, "result: every entry was accepted\n");
    else
        fprintf(out, "result: %zu entr%s rejected%s\n", rejected, rejected == 1 ? "y" : "ies",
                syntaxErrors.empty() ? "" : ", and the JSON is malformed");
    fflush(out);
    return ok ? kExitOk : kExitInputError;
}

}  // namespace

Command registerPresetCheck(CLI::App& app) {
    auto path = std::make_shared<std::string>();
    CLI::App* preset = app.add_subcommand("preset", "Preset files");
    preset->require_subcommand(1);
    CLI::App* check =
        preset->add_subcommand("check", "Load a preset file through the library and print its messages and tables");
    check->add_option("FILE", *path, "Preset file (JSON)")->required()->check(readableFile());
    return {check, [path] { return runPresetCheck(*path); }};
}

}  // namespace tonemill::tool
