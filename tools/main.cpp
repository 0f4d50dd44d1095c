// tonemill: a host simulator and metadata tool for libtonemill. It links the
// shared library as a display stack does and uses only its exported names.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <vector>

#include "tools/commands/Commands.h"
#include "tools/host/LibraryIo.h"

using namespace tonemill::tool;

int main(int argc, char** argv) {
    CLI::App app{"tonemill: plays a display host for libtonemill and reads HDR10+ metadata"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "tonemill 0.1");
    const std::vector<Command> commands = {registerSimulate(app), registerInspect(app), registerPresetCheck(app),
                                           registerSynth(app),    registerExtract(app), registerInject(app),
                                           registerPreview(app)};

    CLI11_PARSE(app, argc, argv);

    // From here on the library's standard output is kept apart from ours.
    StandardOutput::start();
    // Commands report their own errors; anything else that escapes one (memory
    // running out, a library's exception) is still one line, exit status 2.
    try {
        for (const Command& command : commands)
            if (*command.chosen) return command.run();
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "tonemill: out of memory\n");
        return kExitUsage;
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        return kExitUsage;
    }
    return kExitUsage;
}
