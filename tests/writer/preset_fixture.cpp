/*
 * Builds a small preset document as JSON values, from single-tag tables and one gamut entry, and
 * has storeFrom turn it into an Hdr10Lut that the caller owns.
 */
#include "tests/writer/preset_fixture.h"

#include "tests/support/synthetic_preset.h"

namespace tonemill::test {

std::unique_ptr<Hdr10Lut> makeTestStore() {
    Json::Value pq4000 = uniformLutEntry("st2084-pq", 65, kPqEotf4000);
    pq4000["max_luminance"] = 4000;
    Json::Value pq1000 = uniformLutEntry("st2084-pq", 65, kPqEotf1000);
    pq1000["max_luminance"] = 1000;
    // Sets both peaks on an sRGB entry; the root 0 table below skips this helper, so neither is
    // set here.
    const auto srgbOetf = [](uint32_t tag, uint32_t root, uint32_t key) {
        Json::Value entry = uniformLutEntry("srgb", 33, tag);
        entry["product_peak"] = root;
        entry["max_luminance"] = key;
        return entry;
    };
    return storeFrom(presetDocument(
        {pq4000, pq1000, uniformLutEntry("hlg", 65, kHlgEotf)},
        {uniformLutEntry("srgb", 33, kSrgbOetfRoot0), srgbOetf(kSrgbOetfRoot500Key1000, 500, 1000),
         srgbOetf(kSrgbOetfRoot500Key4000, 500, 4000)},
        {gamutEntry("bt2020", "bt709", kBt2020ToBt709)}));
}

}  // namespace tonemill::test
