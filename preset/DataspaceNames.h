#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// Names of the two dataspace fields the preset store keys its tables by: the
// transfer function (bits 22-26) and the colour standard (bits 16-21). The
// preset file spells both as text, and the store's traces print them.
namespace tonemill {

struct TransferName {
    uint32_t code;  // transfer field in place: index << 22
    const char* name;
};

struct StandardName {
    uint32_t code;  // standard field in place: row << 16
    const char* name;
};

// Row number == transfer index == index of the store's EOTF and OETF lists.
inline constexpr std::array<TransferName, 9> kTransferNames = {{
    {0x0, "unspecified"},
    {0x400000, "linear"},
    {0x800000, "srgb"},
    {0xc00000, "smpte170m"},
    {0x1000000, "gamma2.2"},
    {0x1400000, "gamma2.6"},
    {0x1800000, "gamma2.8"},
    {0x1c00000, "st2084-pq"},
    {0x2000000, "hlg"},
}};

// Row number == standard code >> 16. Names may contain a blank.
inline constexpr std::array<StandardName, 12> kStandardNames = {{
    {0x0, "unspecified"},
    {0x10000, "bt709"},
    {0x20000, "bt601-625"},
    {0x30000, "bt601-625 unadjusted"},
    {0x40000, "bt601-525"},
    {0x50000, "bt601-525 unadjusted"},
    {0x60000, "bt2020"},
    {0x70000, "bt2020_constant"},
    {0x80000, "bt470m"},
    {0x90000, "film"},
    {0xa0000, "dci-p3"},
    {0xb0000, "adobe rgb"},
}};

inline constexpr unsigned kTransferShift = 22;
inline constexpr uint32_t kStandardMask = 0x3f0000;

// 0..31; only 0..8 have a name and table lists.
constexpr unsigned transferIndex(uint32_t dataspace) {
    return (dataspace >> kTransferShift) & 0x1f;
}

// The standard field left in place (not shifted), the form gamut-mapping
// entries store and compare.
constexpr uint32_t standardCode(uint32_t dataspace) { return dataspace & kStandardMask; }

// Name of a transfer index 0..8; null for any other index.
const char* transferName(unsigned index);

// Name of a standard code (standard field in place); null when its row does
// not exist.
const char* standardName(uint32_t code);

// Code of the first standard row whose name equals `name` exactly (same
// bytes, case-sensitive, no trimming).
std::optional<uint32_t> standardCodeFromName(std::string_view name);

}  // namespace tonemill
