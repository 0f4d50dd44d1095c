/*
 * Translates dataspace codes to and from text through one constant table. Parsing tries the names
 * first, exactly as spelt, and then reads a number; labelling looks the code up the other way. The
 * help list follows the table's order, so a new entry serves all three functions.
 */
#include "tools/host/Dataspace.h"

#include <system/graphics.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tonemill::tool {

namespace {

struct NamedDataspace {
    const char* name;
    int code;
};

constexpr NamedDataspace kDataspaces[] = {
    {"srgb", HAL_DATASPACE_V0_SRGB},
    {"srgb-linear", HAL_DATASPACE_V0_SRGB_LINEAR},
    {"transfer-srgb", HAL_DATASPACE_TRANSFER_SRGB},
    {"display-p3", HAL_DATASPACE_DISPLAY_P3},
    {"dci-p3", HAL_DATASPACE_DCI_P3},
    {"bt709", HAL_DATASPACE_V0_BT709},
    {"bt601-625", HAL_DATASPACE_V0_BT601_625},
    {"bt601-525", HAL_DATASPACE_V0_BT601_525},
    {"bt2020", HAL_DATASPACE_BT2020},
    {"bt2020-pq", HAL_DATASPACE_BT2020_PQ},
    {"bt2020-hlg", HAL_DATASPACE_BT2020_HLG},
    {"unknown", HAL_DATASPACE_UNKNOWN},
};

}  // namespace

std::optional<int> parseDataspace(const std::string& text) {
    for (const NamedDataspace& d : kDataspaces)
        if (text == d.name) return d.code;
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtoull() reports overflow through errno but leaves it alone on success.
    errno = 0;
    const unsigned long long value = strtoull(text.c_str(), &end, 0);
    // strtoull() would accept a minus sign and wrap the value; the test of *end rejects trailing
    // text, as in "12x".
    if (errno != 0 || end == nullptr || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFull)
        return std::nullopt;
    // Codes from 0x80000000 on become negative ints; dataspaceLabel() casts back and shows the
    // same digits.
    return static_cast<int>(static_cast<unsigned>(value));
}

std::string dataspaceLabel(int code) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(code));
    for (const NamedDataspace& d : kDataspaces)
        if (d.code == code) return std::string(d.name) + " (" + hex + ")";
    return hex;
}

std::vector<std::string> dataspaceNames() {
    std::vector<std::string> names;
    for (const NamedDataspace& d : kDataspaces) names.emplace_back(d.name);
    return names;
}

}  // namespace tonemill::tool
