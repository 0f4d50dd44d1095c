#pragma once

#include <cstdint>

namespace tonemill::tool {

// The random numbers of `tonemill synth`, defined here to the bit so that a
// seed writes the same file with every compiler and standard library (the
// standard fixes std::mt19937's raw output but not how a distribution maps it
// to a range).
//
// The generator is PCG32 (O'Neill's PCG-XSH-RR: a 64-bit linear congruential
// state, output by an xorshift and a state-dependent rotation), seeded as the
// reference pcg32_srandom_r seeds it: seed 42 on stream 54 starts 0xa15c02b7,
// 0x7b47f409, 0xba1d3330. `uniform` maps its output to a range without bias
// by Lemire's multiply-and-shift with rejection.
class Pcg32 {
public:
    // `stream` selects one of 2^63 sequences; `seed` the start within it.
    Pcg32(uint64_t seed, uint64_t stream) : mIncrement((stream << 1) | 1u) {
        next();
        mState += seed;
        next();
    }

    uint32_t next() {
        const uint64_t old = mState;
        mState = old * 6364136223846793005u + mIncrement;
        const auto xorShifted = static_cast<uint32_t>(((old >> 18) ^ old) >> 27);
        const auto rotation = static_cast<uint32_t>(old >> 59);
        return (xorShifted >> rotation) | (xorShifted << ((0u - rotation) & 31u));
    }

    // Uniform over [low, high], both included; low <= high. The raw value
    // times the range's size is a 64-bit number whose upper half is the pick.
    // The lower half tells whether the raw value lies in the 2^32 mod size
    // values that would make some picks one more likely than others: those
    // are drawn again. One draw almost always; never more for a size of 1.
    uint32_t uniform(uint32_t low, uint32_t high) {
        const uint32_t size = high - low + 1u;  // 0: all 2^32 values
        if (size == 0) return next();
        uint64_t product = uint64_t{next()} * size;
        auto fraction = static_cast<uint32_t>(product);
        if (fraction < size) {
            const uint32_t rejected = (0u - size) % size;  // 2^32 mod size
            while (fraction < rejected) {
                product = uint64_t{next()} * size;
                fraction = static_cast<uint32_t>(product);
            }
        }
        return low + static_cast<uint32_t>(product >> 32);
    }

private:
    uint64_t mState = 0;
    uint64_t mIncrement;
};

}  // namespace tonemill::tool
