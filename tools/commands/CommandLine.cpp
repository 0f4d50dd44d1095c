#include "tools/commands/CommandLine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <regex>
#include <stdexcept>

#include "tools/common/InputSpool.h"
#include "tools/host/Dataspace.h"

namespace tonemill::tool {

namespace {

// Several spellings share one format: every container name leads to the same value, and "obu" and
// "av1" are the same choice.
const std::map<std::string, InputFormat> kFormats = {
    {"auto", InputFormat::Auto}, {"json", InputFormat::Json}, {"hevc", InputFormat::Hevc}, {"raw", InputFormat::Raw},
    {"obu", InputFormat::Av1}, {"av1", InputFormat::Av1}, {"container", InputFormat::Container},
    {"mkv", InputFormat::Container}, {"webm", InputFormat::Container}, {"mp4", InputFormat::Container},
    {"mov", InputFormat::Container}, {"ts", InputFormat::Container}, {"m2ts", InputFormat::Container},
    {"ivf", InputFormat::Container}};

std::string panelPeakRange() { return "a panel peak from 1 to 10000 nits"; }

std::string panelPeakProblem(unsigned nits) {
    if (nits == 0 || nits > 10000) return std::to_string(nits) + " is not " + panelPeakRange();
    return "";
}

// What a value of an option's type is, for a value CLI11 could not convert.
std::string typeDescription(const std::string& typeName) {
    if (typeName.rfind("UINT", 0) == 0) return "a whole number from 0";
    if (typeName.rfind("INT", 0) == 0) return "a whole number";
    if (typeName.rfind("FLOAT", 0) == 0) return "a number";
    return "a value of " + typeName;
}

// The deepest (sub)command the command line reached: the one whose options
// and subcommands a message names.
const CLI::App* reachedCommand(const CLI::App& app) {
    const CLI::App* reached = &app;
    for (;;) {
        const std::vector<const CLI::App*> chosen = reached->get_subcommands({});
        const auto next = std::find_if(chosen.begin(), chosen.end(), [](const CLI::App* c) { return c->parsed(); });
        if (next == chosen.end()) return reached;
        reached = *next;
    }
}

std::string commandNames(const CLI::App& command) {
    std::string names;
    for (const CLI::App* sub : command.get_subcommands({}))
        names += (names.empty() ? "" : ", ") + sub->get_name();
    return names;
}

std::string formatNames() {
    std::string names;
    for (const auto& [name, format] : kFormats) names += (names.empty() ? "" : ", ") + name;
    return names;
}

}  // namespace

CLI::Option* addFormatOption(CLI::App* command, const std::string& name, InputFormat& format,
                             const std::string& description) {
    // The name becomes the enumerator's number, which CLI11 then converts;
    // the help names the formats rather than CLI11's table of numbers.
    const CLI::Validator toFormat(
        [](std::string& value) {
            std::string lower = value;
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            const auto found = kFormats.find(lower);
            if (found == kFormats.end()) return "'" + value + "' is not a format (" + formatNames() + ")";
            value = std::to_string(static_cast<int>(found->second));
            return std::string();
        },
        "");
    return command->add_option(name, format, description + ": " + formatNames())->transform(toFormat)->type_name("FORMAT");
}

CLI::Validator readableFile() {
    return CLI::Validator(
        [](std::string& path) {
            // A pipe is opened once, to be copied: a reader that opened it and
            // closed it again could leave its writer with a broken pipe.
            struct stat named {};
            if (path == "-" || (stat(path.c_str(), &named) == 0 &&
                                  (S_ISFIFO(named.st_mode) || S_ISSOCK(named.st_mode) || S_ISCHR(named.st_mode))))
                return spoolIfStream(path);
            // O_NONBLOCK: the check must never wait on what it opens.
            const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return path + ": cannot read: " + strerror(errno);
            struct stat status {};
            const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
            close(fd);
            return folder ? path + ": cannot read: it is a folder, not a file" : std::string();
        },
        "");
}

CLI::Validator wholeNumber(long long min, long long max) {
    const std::string accepted = "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    return CLI::Validator(
        [min, max, accepted](std::string& text) {
            long long value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            if (text.empty() || ec != std::errc() || stop != end || value < min || value > max)
                return "'" + text + "' is not " + accepted;
            return std::string();
        },
        "");
}

CLI::Validator panelPeak() {
    return CLI::Validator(
        [](std::string& text) {
            unsigned value = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, value);
            if (text.empty() || ec != std::errc() || stop != end) return "'" + text + "' is not " + panelPeakRange();
            return panelPeakProblem(value);
        },
        "");
}

CLI::Validator dataspace() {
    return CLI::Validator(
        [](std::string& text) {
            return parseDataspace(text) ? std::string() : "'" + text + "' is not a dataspace: " + dataspaceHelp();
        },
        "");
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

void addAssumePqFlag(CLI::App* command, bool& assumePq) {
    command->add_flag("--assume-pq", assumePq,
                      "The video is PQ whatever its transfer tag says, or though it has none (a video tagged with another "
                      "transfer, or untagged and 8-bit, is refused without it)");
}

namespace {

bool parseFrames(const std::string& text, std::vector<FrameRange>& frames, int64_t longestRange) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::regex range(R"(\s*(\d{1,12})\s*(?:-\s*(\d{1,12})\s*)?)");
        std::smatch m;
        if (!std::regex_match(part, m, range)) return false;
        const int64_t first = std::stoll(m[1]);
        const int64_t last = m[2].matched ? std::stoll(m[2]) : first;
        if (last < first || last - first >= longestRange) return false;
        frames.push_back({first, last});
        at = comma + 1;
    }
    return !frames.empty();
}

}  // namespace

bool parseFrameList(const std::string& text, std::vector<FrameRange>& frames) {
    return parseFrames(text, frames, 100001);
}

std::vector<FrameRange> parseFramesOption(const std::string& text, bool list) {
    std::vector<FrameRange> frames;
    if (!parseFrames(text, frames, INT64_MAX) || (!list && frames.size() != 1))
        throw std::invalid_argument("--frames: '" + text + "' is not " +
                                    (list ? "a list of frames N and ranges A-B (from 0, A <= B), as 0,12,40-47"
                                          : "one frame N or one range A-B (from 0, A <= B)"));
    return frames;
}

std::string framesPastTheEnd(const std::string& text, const std::vector<FrameRange>& frames, int64_t count) {
    for (const FrameRange& range : frames)
        if (range.last >= count)
            return "--frames " + text + ": frame " + std::to_string(std::max(range.first, count)) +
                   " is past the end (the input has " + std::to_string(count) + " frames" +
                   (count > 0 ? ", 0 to " + std::to_string(count - 1) : std::string()) + ")";
    return "";
}

void addPanelOptions(CLI::App* command, PanelOptions& o, const std::string& targetDescription) {
    command->add_option("--target", o.target, targetDescription + ": " + dataspaceHelp())
        ->check(dataspace())
        ->capture_default_str();
    command->add_option("--layer-dataspace", o.hdrDataspace, "Dataspace of the HDR10+ layer")
        ->check(dataspace())
        ->capture_default_str();
    command->add_option("--layer-peak", o.layerPeak,
                        "Static peak luminance of the layer, nits (BT.2390's source white; default: the film's MaxCLL "
                        "or mastering display peak, else 1000)")
        ->check(wholeNumber(1, 10000));
    command->add_option("--panel-min", o.panelMin, "Panel minimum luminance in nits (as simulate's; BT.2390 lifts black to it)")
        ->capture_default_str();
    command->add_option("--max-pixels", o.maxPixels, "Largest decoded picture, in pixels (a larger one is refused)")
        ->check(wholeNumber(1, INT64_MAX))
        ->capture_default_str();
}

PanelDataspaces parsePanelDataspaces(const PanelOptions& options) {
    const auto target = parseDataspace(options.target);
    if (!target) throw std::invalid_argument("--target: '" + options.target + "' is not a dataspace name or number");
    const auto hdr = parseDataspace(options.hdrDataspace);
    if (!hdr)
        throw std::invalid_argument("--layer-dataspace: '" + options.hdrDataspace +
                                    "' is not a dataspace name or number");
    // The mask keeps only the standard bits, so the P3 test ignores the target's transfer and
    // range.
    return {*target, *hdr, (*target & HAL_DATASPACE_STANDARD_MASK) == HAL_DATASPACE_STANDARD_DCI_P3};
}

void checkPanelPeak(unsigned int nits) {
    const std::string problem = panelPeakProblem(nits);
    if (!problem.empty()) throw std::invalid_argument("--panel: " + problem);
}

std::string usageErrorLine(const CLI::ParseError& e, const CLI::App& app, int argc, char** argv) {
    const CLI::App& command = *reachedCommand(app);
    std::string path = command.get_name();
    for (const CLI::App* up = command.get_parent(); up != nullptr && up->get_parent() != nullptr; up = up->get_parent())
        path = up->get_name() + " " + path;
    const std::string help = "tonemill " + (command.get_parent() ? path + " " : std::string()) + "--help";
    std::string message = e.what();
    if (dynamic_cast<const CLI::RequiredError*>(&e) && !command.get_subcommands({}).empty() &&
        message.rfind("A subcommand", 0) == 0) {
        // The first word after the command's own name, if any, is not one of its commands.
        int at = 1;
        if (&command != &app) {
            while (at < argc && argv[at] != command.get_name()) ++at;
            ++at;
        }
        std::string given;
        for (; at < argc && given.empty(); ++at)
            if (argv[at][0] != '-') given = argv[at];
        message = (given.empty() ? "no command given" : "'" + given + "' is not a command") + "; the commands are " +
                  commandNames(command) + " (" + help + ")";
    } else if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        // "Could not convert: NAME = VALUE"
        const std::string prefix = "Could not convert: ";
        const size_t equals = message.find(" = ");
        if (message.rfind(prefix, 0) == 0 && equals != std::string::npos) {
            const std::string name = message.substr(prefix.size(), equals - prefix.size());
            const std::string value = message.substr(equals + 3);
            const CLI::Option* option = command.get_option_no_throw(name);
            message = name + ": '" + value + "' is not " +
                      (option ? typeDescription(option->get_type_name()) : std::string("a value it takes"));
        }
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && message.find(" missing") != std::string::npos) {
        // "NAME: 1 required TYPE missing": the option was given without its value.
        const std::string name = message.substr(0, message.find(':'));
        const CLI::Option* option = command.get_option_no_throw(name);
        message = name + ": needs a value" +
                  (option ? " (" + typeDescription(option->get_type_name()) + ")" : std::string()) + " (" + help + ")";
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) || dynamic_cast<const CLI::ExtrasError*>(&e) ||
               dynamic_cast<const CLI::RequiredError*>(&e)) {
        message += " (" + help + ")";
    }
    // One line, whatever a message holds.
    for (char& c : message)
        if (c == '\n' || c == '\r') c = ' ';
    return message;
}

}  // namespace tonemill::tool
