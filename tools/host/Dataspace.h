#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tonemill::tool {

// Dataspace codes by the names the command line accepts ("srgb",
// "bt2020-pq", ...), or as a decimal or 0x-hexadecimal number.
std::optional<int> parseDataspace(const std::string& text);

// "name (0x........)" for a known code, else the hexadecimal code.
std::string dataspaceLabel(int code);

// The accepted names, for help texts.
std::vector<std::string> dataspaceNames();

}  // namespace tonemill::tool
