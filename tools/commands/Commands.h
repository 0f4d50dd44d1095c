#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace tonemill::tool {

// A subcommand as the command line knows it: the (sub)command it added, which
// is set after parsing when the command line chose it, and what runs it with
// the options as parsed.
struct Command {
    CLI::App* chosen = nullptr;
    std::function<int()> run;
};

// Each subcommand adds itself and its options to `app`. --help lists them in
// the order they are added.
Command registerSimulate(CLI::App& app);
Command registerInspect(CLI::App& app);
Command registerPresetCheck(CLI::App& app);  // `preset check`
Command registerSynth(CLI::App& app);
Command registerExtract(CLI::App& app);
Command registerInject(CLI::App& app);
Command registerPreview(CLI::App& app);
Command registerCompare(CLI::App& app);
Command registerAnalyze(CLI::App& app);
Command registerRender(CLI::App& app);

// Exit codes, one rule for every command (tools/README.md).
constexpr int kExitOk = 0;
constexpr int kExitInputError = 1;  // malformed or cut input, rejected preset entries, --frames past the end
// Every other error: bad option values, an input that cannot be opened at all
// (nothing of it was judged), memory running out, an output not written or
// not ours.
constexpr int kExitUsage = 2;
constexpr int kExitNoBlock = 3;     // simulate: getParams() returned null for some frames
// compare: 1 is "the metadata differs" (or an input was cut before its end);
// an input that cannot be read at all is 2, since nothing was compared.
constexpr int kExitDifferent = 1;

}  // namespace tonemill::tool
