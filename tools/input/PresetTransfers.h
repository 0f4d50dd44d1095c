#pragma once

#include <string>
#include <vector>

namespace tonemill::tool {

// The transfers a preset file has tables for, as its entries name them
// ("function"), each once and in the file's order: its OETFs, one list per
// target transfer, and its EOTFs, one per layer transfer. Read by the tool
// itself (jsoncpp), to say what a preset serves when the library finds no
// table; the library's own reading is what counts. Empty for a file that is
// not a JSON object.
struct PresetTransfers {
    std::vector<std::string> oetf;
    std::vector<std::string> eotf;
};
PresetTransfers readPresetTransfers(const std::string& path);

// "the preset's OETFs (a target's transfer) are for gamma2.2; its EOTFs (a
// layer's transfer) for st2084-pq, hlg", or that it has none of either.
std::string describePresetTransfers(const PresetTransfers& transfers);

}  // namespace tonemill::tool
