#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/InputError.h"

namespace tonemill::tool {

// Reads big-endian bit fields and Exp-Golomb codes from a byte buffer, as
// HEVC and the HDR10+ payload pack them. Reading past the end throws a
// FieldError naming the field.
// The name of a field with up to two indices, made into text only when an
// error names it.
struct FieldName {
    FieldName(const char* n, int a = -1, int b = -1) : name(n), first(a), second(b) {}
    FieldName(const std::string& n) : name(n.c_str()) {}
    std::string text() const {
        std::string out = name;
        if (first >= 0) out += "[" + std::to_string(first) + "]";
        if (second >= 0) out += "[" + std::to_string(second) + "]";
        return out;
    }
    const char* name;
    int first;
    int second;
};

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    uint32_t read(unsigned bits, const FieldName& field) {
        if (bits > mSize * 8 - mBit) {
            throw FieldError(field.text(), "the data ends inside this field (" + std::to_string(mSize) +
                                               " bytes, the field needs " + std::to_string(bits) +
                                               " bits from bit " + std::to_string(mBit) + ")");
        }
        uint32_t value = 0;
        for (unsigned i = 0; i < bits; ++i, ++mBit)
            value = (value << 1) | ((mData[mBit >> 3] >> (7 - (mBit & 7))) & 1u);
        return value;
    }

    void skip(size_t bits, const FieldName& field) {
        if (bits > mSize * 8 - mBit) throw FieldError(field.text(), "the data ends inside this field");
        mBit += bits;
    }

    // ue(v): up to 31 leading zero bits.
    uint32_t readUnsignedExpGolomb(const FieldName& field) {
        unsigned zeros = 0;
        while (read(1, field) == 0) {
            if (++zeros > 31) throw FieldError(field.text(), "an Exp-Golomb code longer than 32 bits");
        }
        if (zeros == 0) return 0;
        return static_cast<uint32_t>((uint64_t(1) << zeros) - 1 + read(zeros, field));
    }

    size_t bitPosition() const { return mBit; }
    size_t bytesUsed() const { return (mBit + 7) / 8; }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mBit = 0;
};

}  // namespace tonemill::tool
