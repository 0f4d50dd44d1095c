// tonemill: a host simulator and metadata tool for libtonemill. It links the
// shared library as a display stack does and uses only its exported names.

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <system_error>
#include <vector>

#include "tools/commands/CommandLine.h"
#include "tools/commands/Commands.h"
#include "tools/common/PartialOutputs.h"
#include "tools/host/LibraryIo.h"

using namespace tonemill::tool;

int main(int argc, char** argv) {
    // First, before any thread starts: every thread then leaves the signals
    // to the one that cleans up.
    takeInterruptions();
    CLI::App app{"tonemill: plays a display host for libtonemill and reads HDR10+ metadata"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "tonemill 0.1");
    const std::vector<Command> commands = {registerSimulate(app), registerInspect(app), registerPresetCheck(app),
                                           registerSynth(app),    registerExtract(app), registerInject(app),
                                           registerPreview(app),  registerCompare(app), registerAnalyze(app),
                                           registerRender(app)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version: CLI11 prints them. A usage error is one line
        // of ours, and its status the one of every usage error (not CLI11's
        // own codes, 105 for a failed check, 106 for a missing argument, ...).
        int status = kExitOk;
        if (e.get_exit_code() == 0) {
            app.exit(e);
        } else {
            fprintf(stderr, "tonemill: %s\n", usageErrorLine(e, app, argc, argv).c_str());
            status = kExitUsage;
        }
        errno = 0;
        std::cout.flush();
        if (!std::cout || fflush(stdout) != 0 || ferror(stdout)) {
            fprintf(stderr, "tonemill: standard output: cannot write: %s\n", strerror(errno != 0 ? errno : EIO));
            return kExitUsage;
        }
        return status;
    }

    // From here on the library's standard output is kept apart from ours.
    StandardOutput::start();
    // Commands report their own errors; anything else that escapes one (memory
    // running out, a library's exception) is still one line, exit status 2.
    int status = kExitUsage;
    try {
        for (const Command& command : commands)
            if (*command.chosen) {
                status = command.run();
                break;
            }
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "tonemill: out of memory\n");
        status = kExitUsage;
    } catch (const std::system_error& e) {
        // A thread that cannot be started has no memory for its stack.
        const bool noMemory = e.code() == std::errc::resource_unavailable_try_again ||
                              e.code() == std::errc::not_enough_memory;
        fprintf(stderr, "tonemill: %s\n", noMemory ? "out of memory (a thread could not be started)" : e.what());
        status = kExitUsage;
    } catch (const std::exception& e) {
        fprintf(stderr, "tonemill: %s\n", e.what());
        status = kExitUsage;
    }
    // What the command printed is only done once it reached the file or
    // pipe. A command that stopped with status 2 has said why already.
    if (const int error = StandardOutput::finish()) {
        if (status != kExitUsage) fprintf(stderr, "tonemill: standard output: cannot write: %s\n", strerror(error));
        return kExitUsage;
    }
    return status;
}
