#include "base/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tonemill {

namespace {
// Room for the longest conversion: "-2147483648", or "0x" and 16 hex digits.
constexpr size_t kNumberRoom = 24;
}  // namespace

void TraceBuffer::flush() {
    if (mLength == 0) return;
    fwrite(mBuffer, 1, mLength, stdout);
    mLength = 0;
}

void TraceBuffer::putLong(const char* text, size_t length) {
    flush();
    fwrite(text, 1, length, stdout);
}

// Cuts `format` into segments; false when it has more conversions than the
// segment table holds.
bool TraceBuffer::parse(const char* format) {
    mParsedFormat = nullptr;
    mSegmentCount = 0;
    const char* literal = format;
    const char* p = format;
    while (true) {
        if (*p != '%' && *p != '\0') {
            ++p;
            continue;
        }
        if (mSegmentCount == kMaxSegments) return false;
        Segment& segment = mSegments[mSegmentCount++];
        segment.literal = literal;
        segment.literalLength = static_cast<uint32_t>(p - literal);
        segment.shortValue = false;
        if (*p == '\0') {
            segment.conversion = '\0';
            mParsedFormat = format;
            return true;
        }
        ++p;
        if (*p == 'h') {
            segment.shortValue = true;
            ++p;
        }
        segment.conversion = *p;
        if (*p != '\0') ++p;
        literal = p;
    }
}

void TraceBuffer::emit(const Segment& segment, const TraceArg* arg) {
    put(segment.literal, segment.literalLength);
    if (segment.conversion == '%') {
        put("%", 1);
        return;
    }
    if (arg == nullptr) return;
    switch (segment.conversion) {
        case 's': {
            const char* text = arg->kind == TraceArg::Kind::Text && arg->text ? arg->text : "(null)";
            put(text, strlen(text));
            break;
        }
        case 'd': {
            // printf reads an int: an unsigned argument shows its two's-complement reading.
            const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(arg->integer));
            char* out = reserve(kNumberRoom);
            mLength += static_cast<size_t>(std::to_chars(out, out + kNumberRoom, value).ptr - out);
            break;
        }
        case 'u': {
            const uint32_t value = segment.shortValue ? static_cast<uint16_t>(arg->integer)
                                                      : static_cast<uint32_t>(arg->integer);
            char* out = reserve(kNumberRoom);
            mLength += static_cast<size_t>(std::to_chars(out, out + kNumberRoom, value).ptr - out);
            break;
        }
        case 'p': {
            if (arg->pointer == nullptr) {
                put("(nil)", 5);
                break;
            }
            char* out = reserve(kNumberRoom);
            out[0] = '0';
            out[1] = 'x';
            const auto end = std::to_chars(out + 2, out + kNumberRoom,
                                           reinterpret_cast<uintptr_t>(arg->pointer), 16).ptr;
            mLength += static_cast<size_t>(end - out);
            break;
        }
        default:
            break;
    }
}

void TraceBuffer::format_(const char* format, const TraceArg* args, size_t count) {
    if (format != mParsedFormat && !parse(format)) {
        // More conversions than the table holds: print it piece by piece.
        const char* p = format;
        size_t next = 0;
        while (*p != '\0') {
            const char* percent = strchr(p, '%');
            if (percent == nullptr) break;
            Segment segment{p, static_cast<uint32_t>(percent - p), percent[1], false};
            p = percent + 1;
            if (*p == 'h') {
                segment.shortValue = true;
                segment.conversion = *++p;
            }
            if (*p != '\0') ++p;
            const bool takesArgument = segment.conversion != '%';
            emit(segment, takesArgument && next < count ? &args[next] : nullptr);
            if (takesArgument) ++next;
        }
        put(p, strlen(p));
        return;
    }
    size_t next = 0;
    for (size_t i = 0; i < mSegmentCount; ++i) {
        const Segment& segment = mSegments[i];
        if (segment.conversion == '\0') {
            put(segment.literal, segment.literalLength);
            break;
        }
        const bool takesArgument = segment.conversion != '%';
        emit(segment, takesArgument && next < count ? &args[next] : nullptr);
        if (takesArgument) ++next;
    }
}

}  // namespace tonemill
