#include "base/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tonemill {

void TraceBuffer::flush() {
    if (mLength == 0) return;
    fwrite(mBuffer, 1, mLength, stdout);
    mLength = 0;
}

void TraceBuffer::put(const char* text, size_t length) {
    if (mLength + length > kCapacity) {
        flush();
        if (length > kCapacity) {
            fwrite(text, 1, length, stdout);
            return;
        }
    }
    memcpy(mBuffer + mLength, text, length);
    mLength += length;
}

void TraceBuffer::format_(const char* format, const TraceArg* args, size_t count) {
    size_t next = 0;
    char digits[24];
    const char* literal = format;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            ++p;
            continue;
        }
        put(literal, static_cast<size_t>(p - literal));
        ++p;
        if (*p == '%') {
            put("%", 1);
            literal = ++p;
            continue;
        }
        bool shortValue = false;
        if (*p == 'h') {
            shortValue = true;
            ++p;
        }
        const char conversion = *p++;
        literal = p;
        if (next >= count) break;  // a format with more conversions than arguments
        const TraceArg& arg = args[next++];
        switch (conversion) {
            case 's': {
                const char* text = arg.kind == TraceArg::Kind::Text && arg.text ? arg.text : "(null)";
                put(text, strlen(text));
                break;
            }
            case 'd': {
                // printf reads an int: an unsigned argument shows its two's-complement reading.
                const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(arg.integer));
                const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                put(digits, static_cast<size_t>(end - digits));
                break;
            }
            case 'u': {
                const uint32_t value = shortValue ? static_cast<uint16_t>(arg.integer)
                                                  : static_cast<uint32_t>(arg.integer);
                const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
                put(digits, static_cast<size_t>(end - digits));
                break;
            }
            case 'p': {
                if (arg.pointer == nullptr) {
                    put("(nil)", 5);
                    break;
                }
                digits[0] = '0';
                digits[1] = 'x';
                const auto end = std::to_chars(digits + 2, digits + sizeof digits,
                                               reinterpret_cast<uintptr_t>(arg.pointer), 16).ptr;
                put(digits, static_cast<size_t>(end - digits));
                break;
            }
            default:
                break;
        }
    }
    put(literal, static_cast<size_t>(p - literal));
}

}  // namespace tonemill
