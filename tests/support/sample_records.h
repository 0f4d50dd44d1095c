#pragma once

// HDR10+ records for tests, benchmarks and fuzzers: the scenes of the real
// metadata samples in tests/data/hdr10plus, and synthetic grades made by a
// deterministic generator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill::test {

// The record of every scene of a metadata file in the JSON form of the common
// HDR10+ extraction tool ("SceneInfo"), in file order; empty when the file
// cannot be read. The bytes nothing interprets carry a recognisable pattern.
std::vector<_OrvaneHdrDynamicInfo> recordsFromMetadataJson(const std::string& path);

// `count` records of plausible grades, the same for the same `seed` on every
// platform: peaks of 400 to 10000 nits, ten rising percentiles, targeted
// displays of 400 to 4000 nits; about half carry a concave curve of 1 to 14
// rising anchors (a few announce 15), the others none.
std::vector<_OrvaneHdrDynamicInfo> syntheticRecords(size_t count, uint32_t seed);

}  // namespace tonemill::test
