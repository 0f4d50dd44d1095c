#include "tools/commands/CommandLine.h"

#include <system/graphics.h>

#include <map>
#include <regex>
#include <stdexcept>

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

void addAssumePqFlag(CLI::App* command, bool& assumePq) {
    command->add_flag("--assume-pq", assumePq,
                      "The video is PQ though it has no transfer tag (an untagged 8-bit video is refused without it)");
}

bool parseFrameList(const std::string& text, std::vector<FrameRange>& frames) {
    size_t at = 0;
    while (at <= text.size()) {
        const size_t comma = std::min(text.find(',', at), text.size());
        const std::string part = text.substr(at, comma - at);
        const std::regex range(R"(\s*(\d{1,12})\s*(?:-\s*(\d{1,12})\s*)?)");
        std::smatch m;
        if (!std::regex_match(part, m, range)) return false;
        const int64_t first = std::stoll(m[1]);
        const int64_t last = m[2].matched ? std::stoll(m[2]) : first;
        if (last < first || last - first > 100000) return false;
        frames.push_back({first, last});
        at = comma + 1;
    }
    return !frames.empty();
}

void addPanelOptions(CLI::App* command, PanelOptions& o, const std::string& targetDescription) {
    command->add_option("--target", o.target, targetDescription + ": " + dataspaceHelp())->capture_default_str();
    command->add_option("--layer-dataspace", o.hdrDataspace, "Dataspace of the HDR10+ layer")->capture_default_str();
    command->add_option("--layer-peak", o.layerPeak,
                        "Static peak luminance of the layer, nits (BT.2390's source white; default: the film's MaxCLL "
                        "or mastering display peak, else 1000)")
        ->check(CLI::Range(1u, 10000u));
    command->add_option("--panel-min", o.panelMin, "Panel minimum luminance in nits (as simulate's; BT.2390 lifts black to it)")
        ->capture_default_str();
    command->add_option("--max-pixels", o.maxPixels, "Largest decoded picture, in pixels (a larger one is refused)")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
}

PanelDataspaces parsePanelDataspaces(const PanelOptions& options) {
    const auto target = parseDataspace(options.target);
    if (!target) throw std::invalid_argument("--target: '" + options.target + "' is not a dataspace name or number");
    const auto hdr = parseDataspace(options.hdrDataspace);
    if (!hdr)
        throw std::invalid_argument("--layer-dataspace: '" + options.hdrDataspace +
                                    "' is not a dataspace name or number");
    return {*target, *hdr, (*target & HAL_DATASPACE_STANDARD_MASK) == HAL_DATASPACE_STANDARD_DCI_P3};
}

void checkPanelPeak(unsigned int nits) {
    if (nits == 0 || nits > 10000)
        throw std::invalid_argument("--panel: " + std::to_string(nits) + " is not a panel peak (1 to 10000 nits)");
}

}  // namespace tonemill::tool
