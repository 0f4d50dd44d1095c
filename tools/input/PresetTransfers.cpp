#include "tools/input/PresetTransfers.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "tools/common/InputSpool.h"

namespace tonemill::tool {

namespace {

std::vector<std::string> functionsOf(const Json::Value& document, const char* section) {
    std::vector<std::string> names;
    const Json::Value* entries = document.find(section, section + strlen(section));
    if (entries == nullptr || !entries->isArray()) return names;
    for (const Json::Value& entry : *entries) {
        if (!entry.isObject() || !entry["function"].isString()) continue;
        const std::string name = entry["function"].asString();
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "no transfer" : text;
}

}  // namespace

PresetTransfers readPresetTransfers(const std::string& path) {
    std::ifstream stream(readablePath(path), std::ios::binary);
    Json::CharReaderBuilder builder;
    Json::Value document;
    std::string errors;
    if (!stream || !Json::parseFromStream(builder, stream, &document, &errors) || !document.isObject()) return {};
    return {functionsOf(document, "oetf"), functionsOf(document, "eotf")};
}

std::string describePresetTransfers(const PresetTransfers& transfers) {
    return "the preset's OETFs (a target's transfer) are for " + joined(transfers.oetf) +
           "; its EOTFs (a layer's transfer) for " + joined(transfers.eotf);
}

}  // namespace tonemill::tool
