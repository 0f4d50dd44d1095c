/*
 * Ties the name tables to the platform's dataspace codes at compile time, then looks names up in
 * them. Each row sits at the index its code implies, so code to name is a single bounds-checked
 * access, while name to code scans the standard rows. A miss comes back as null or an empty
 * optional, never as a default row.
 */
#include "preset/DataspaceNames.h"

#include <system/graphics.h>

namespace tonemill {

// The codes are the platform's; the names are this library's own spellings.
static_assert(kTransferNames[0].code == HAL_DATASPACE_TRANSFER_UNSPECIFIED);
static_assert(kTransferNames[1].code == HAL_DATASPACE_TRANSFER_LINEAR);
static_assert(kTransferNames[2].code == HAL_DATASPACE_TRANSFER_SRGB);
static_assert(kTransferNames[3].code == HAL_DATASPACE_TRANSFER_SMPTE_170M);
static_assert(kTransferNames[4].code == HAL_DATASPACE_TRANSFER_GAMMA2_2);
static_assert(kTransferNames[5].code == HAL_DATASPACE_TRANSFER_GAMMA2_6);
static_assert(kTransferNames[6].code == HAL_DATASPACE_TRANSFER_GAMMA2_8);
static_assert(kTransferNames[7].code == HAL_DATASPACE_TRANSFER_ST2084);
static_assert(kTransferNames[8].code == HAL_DATASPACE_TRANSFER_HLG);
static_assert(HAL_DATASPACE_TRANSFER_SHIFT == kTransferShift);

static_assert(kStandardNames[0].code == HAL_DATASPACE_STANDARD_UNSPECIFIED);
static_assert(kStandardNames[1].code == HAL_DATASPACE_STANDARD_BT709);
static_assert(kStandardNames[2].code == HAL_DATASPACE_STANDARD_BT601_625);
static_assert(kStandardNames[3].code == HAL_DATASPACE_STANDARD_BT601_625_UNADJUSTED);
static_assert(kStandardNames[4].code == HAL_DATASPACE_STANDARD_BT601_525);
static_assert(kStandardNames[5].code == HAL_DATASPACE_STANDARD_BT601_525_UNADJUSTED);
static_assert(kStandardNames[6].code == HAL_DATASPACE_STANDARD_BT2020);
static_assert(kStandardNames[7].code == HAL_DATASPACE_STANDARD_BT2020_CONSTANT_LUMINANCE);
static_assert(kStandardNames[8].code == HAL_DATASPACE_STANDARD_BT470M);
static_assert(kStandardNames[9].code == HAL_DATASPACE_STANDARD_FILM);
static_assert(kStandardNames[10].code == HAL_DATASPACE_STANDARD_DCI_P3);
static_assert(kStandardNames[11].code == HAL_DATASPACE_STANDARD_ADOBE_RGB);
static_assert(HAL_DATASPACE_STANDARD_MASK == kStandardMask);

// Printing indexes the tables directly: every row sits at its own index.
static_assert([] {
    // Row 7, for example, must hold 7 << 22 = 0x1c00000; a row inserted out of place stops the
    // build instead of printing wrong names.
    for (unsigned i = 0; i < kTransferNames.size(); ++i)
        if (kTransferNames[i].code != i << kTransferShift) return false;
    for (unsigned i = 0; i < kStandardNames.size(); ++i)
        if (kStandardNames[i].code != i << 16) return false;
    return true;
}());

const char* transferName(unsigned index) {
    return index < kTransferNames.size() ? kTransferNames[index].name : nullptr;
}

const char* standardName(uint32_t code) {
    // Only the low 16 bits are dropped, so the caller masks first: 0x60000 gives row 6, bt2020,
    // but 0x1c60000 with its transfer bits gives row 454 and so null.
    const uint32_t row = code >> 16;
    return row < kStandardNames.size() ? kStandardNames[row].name : nullptr;
}

std::optional<uint32_t> standardCodeFromName(std::string_view name) {
    // A different spelling such as "BT709" matches no row, and the preset reader then skips that
    // mapping.
    for (const StandardName& row : kStandardNames)
        if (name == row.name) return row.code;
    return std::nullopt;
}

}  // namespace tonemill
