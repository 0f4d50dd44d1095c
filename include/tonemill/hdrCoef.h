#pragma once

#include <cstddef>
#include <cstdint>

// The register image of the display processor's HDR conversion block: 354
// words, native byte order. Tables hold all x-values, then all y-values.
struct hdrCoef {
    uint32_t hdr_ctrl;
    uint32_t reserved_4;
    uint32_t oetf_ctrl;
    uint32_t oetf_lut[66];  // 33 x, then 33 y
    uint32_t reserved_276[64];
    uint32_t eotf_ctrl;
    uint32_t eotf_lut[130];  // 65 x, then 65 y
    uint32_t reserved_1056[3];
    uint32_t gm_ctrl;
    int32_t gm_coef[9];  // 3x3 gamut-mapping matrix
    uint32_t reserved_1108[3];
    uint32_t tm_ctrl;
    uint32_t tm_x[33];  // input, units of 2^-27 of the range
    uint32_t tm_y[33];  // output/input ratio, 1048575 = 1
    uint32_t reserved_1388[7];
};

static_assert(offsetof(hdrCoef, hdr_ctrl) == 0);
static_assert(offsetof(hdrCoef, reserved_4) == 4);
static_assert(offsetof(hdrCoef, oetf_ctrl) == 8);
static_assert(offsetof(hdrCoef, oetf_lut) == 12);
static_assert(offsetof(hdrCoef, reserved_276) == 276);
static_assert(offsetof(hdrCoef, eotf_ctrl) == 532);
static_assert(offsetof(hdrCoef, eotf_lut) == 536);
static_assert(offsetof(hdrCoef, reserved_1056) == 1056);
static_assert(offsetof(hdrCoef, gm_ctrl) == 1068);
static_assert(offsetof(hdrCoef, gm_coef) == 1072);
static_assert(offsetof(hdrCoef, reserved_1108) == 1108);
static_assert(offsetof(hdrCoef, tm_ctrl) == 1120);
static_assert(offsetof(hdrCoef, tm_x) == 1124);
static_assert(offsetof(hdrCoef, tm_y) == 1256);
static_assert(offsetof(hdrCoef, reserved_1388) == 1388);
static_assert(sizeof(hdrCoef) == 1416);
