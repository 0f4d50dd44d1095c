#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tonemill/Hdr10Lut.h"

namespace tonemill::test {

// Words of the tables in the test preset: every word of a table is its tag,
// so a copied table shows which entry it came from.
enum PresetTag : uint32_t {
    kPqEotf1000 = 101,
    kPqEotf4000 = 102,
    kHlgEotf = 103,
    kSrgbOetfRoot0 = 201,
    kSrgbOetfRoot500Key1000 = 202,
    kSrgbOetfRoot500Key4000 = 203,
};

// The nine coefficients of the one gamut mapping, bt2020 -> bt709.
constexpr int32_t kBt2020ToBt709[9] = {1660, -588, -73, -125, 1133, -8, -18, -101, 1119};

// A private store loaded from a small preset file written for the test:
// "st2084-pq" EOTF tables for 1000 and 4000 nits, one "hlg" EOTF table,
// "srgb" OETF tables under roots 0 and 500, and the bt2020 -> bt709 mapping.
std::unique_ptr<Hdr10Lut> makeTestStore();

}  // namespace tonemill::test
