#include "tools/commands/Pcg32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tonemill::tool {
namespace {

// Expected values from an independent Python transcription of the reference
// PCG32 (pcg32_srandom_r, pcg32_random_r) and of Lemire's bounded mapping.

std::vector<uint32_t> draws(Pcg32& random, int count, uint32_t low, uint32_t high) {
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i) values.push_back(random.uniform(low, high));
    return values;
}

TEST(Pcg32, RawOutputIsTheReferenceSequence) {
    Pcg32 reference(42, 54);  // the reference implementation's demonstration seed
    std::vector<uint32_t> values;
    for (int i = 0; i < 6; ++i) values.push_back(reference.next());
    EXPECT_EQ(values, (std::vector<uint32_t>{0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e}));

    Pcg32 other(1, 1);  // the seed 1 of `tonemill synth`'s stream
    EXPECT_EQ(other.next(), 0xc9828f91u);
    EXPECT_EQ(other.next(), 0x1592e274u);
}

TEST(Pcg32, UniformMapsWithoutBias) {
    struct Case {
        const char* name;
        uint32_t low;
        uint32_t high;
        std::vector<uint32_t> expected;
    } cases[] = {
        // One draw each: a rejection needs the lower half of value x 39001
        // below 2^32 mod 39001 = 21172, which these six miss.
        {"a range of synth's", 1000, 40000, {25582, 19781, 29354, 21083, 30196, 32067}},
        // 2^31 - 1 of the 2^32 raw values are rejected for this size: the six
        // picks take 1, 0, 2, 2, 0 and 1 further draws.
        {"half the values rejected", 0, 0x80000000,
         {0x3da3fa04, 0x5d0e9998, 0x65f6b037, 0x730f982d, 0x7c9c25c8, 0x0ee01afc}},
        {"the whole range is the raw output", 0, 0xffffffff,
         {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e}},
        {"a single value", 5, 5, {5, 5, 5}},
    };
    for (const Case& c : cases) {
        Pcg32 random(42, 54);
        EXPECT_EQ(draws(random, static_cast<int>(c.expected.size()), c.low, c.high), c.expected) << c.name;
    }
}

TEST(Pcg32, EveryPickAndRejectionTakesOneDraw) {
    // The six half-rejected picks above took twelve draws: the next raw value
    // is the thirteenth; two single-value picks took two.
    Pcg32 rejecting(42, 54);
    draws(rejecting, 6, 0, 0x80000000);
    EXPECT_EQ(rejecting.next(), 0xed786826u);

    Pcg32 single(42, 54);
    draws(single, 2, 5, 5);
    EXPECT_EQ(single.next(), 0xba1d3330u);
}

}  // namespace
}  // namespace tonemill::tool
