#include "tools/commands/CommandLine.h"

#include <map>

#include "tools/host/Dataspace.h"

namespace tonemill::tool {

namespace {

const std::map<std::string, InputFormat> kFormats = {
    {"auto", InputFormat::Auto}, {"json", InputFormat::Json}, {"hevc", InputFormat::Hevc}, {"raw", InputFormat::Raw},
    {"obu", InputFormat::Av1}, {"av1", InputFormat::Av1}, {"container", InputFormat::Container},
    {"mkv", InputFormat::Container}, {"webm", InputFormat::Container}, {"mp4", InputFormat::Container},
    {"mov", InputFormat::Container}, {"ts", InputFormat::Container}, {"m2ts", InputFormat::Container},
    {"ivf", InputFormat::Container}};

}  // namespace

CLI::Option* addFormatOption(CLI::App* command, const std::string& name, InputFormat& format,
                             const std::string& description) {
    return command->add_option(name, format, description)
        ->transform(CLI::CheckedTransformer(kFormats, CLI::ignore_case));
}

std::string dataspaceHelp() {
    std::string names;
    for (const std::string& n : dataspaceNames()) names += (names.empty() ? "" : ", ") + n;
    return "a name (" + names + ") or a number (decimal or 0x hex)";
}

void addProgressFlags(CLI::App* command, ProgressFlags& flags, const std::string& neverDescription) {
    command->add_flag("--progress", flags.always, "Always show a progress bar on standard error");
    command->add_flag("--no-progress", flags.never, neverDescription);
}

}  // namespace tonemill::tool
