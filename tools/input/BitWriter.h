#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tonemill::tool {

// Packs big-endian bit fields and Exp-Golomb codes; the last byte is padded
// with zero bits.
class BitWriter {
public:
    void write(uint32_t value, unsigned bits) {
        for (unsigned i = bits; i-- > 0;) {
            if ((mBit & 7) == 0) mBytes.push_back(0);
            if ((value >> i) & 1u) mBytes.back() |= static_cast<uint8_t>(0x80u >> (mBit & 7));
            ++mBit;
        }
    }
    // ue(v)
    void writeUnsignedExpGolomb(uint32_t value) {
        const uint64_t coded = uint64_t(value) + 1;
        unsigned bits = 0;
        while ((coded >> bits) > 1) ++bits;
        write(0, bits);
        write(static_cast<uint32_t>(coded), bits + 1);
    }
    // rbsp_trailing_bits: a one bit, then zero bits to the byte boundary.
    void writeTrailingBits() {
        write(1, 1);
        while (mBit & 7) write(0, 1);
    }
    std::vector<uint8_t> take() { return std::move(mBytes); }

private:
    std::vector<uint8_t> mBytes;
    size_t mBit = 0;
};

}  // namespace tonemill::tool
