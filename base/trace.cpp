#include "base/trace.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace tonemill {

namespace {
// Room for the longest conversion: "-2147483648", or "0x" and 16 hex digits.
constexpr size_t kNumberRoom = 24;
}  // namespace

// Each fwrite holds the stream's lock, so the lines of one call reach stdout
// together, between those of other threads.
void TraceBuffer::flush() {
    if (!mLongLine.empty()) {
        mLongLine.append(mBuffer, mLength);
        fwrite(mLongLine.data(), 1, mLongLine.size(), stdout);
        mLongLine.clear();
    } else if (mLength > 0) {
        fwrite(mBuffer, 1, mLength, stdout);
    }
    mLength = 0;
    mLineStart = 0;
}

void TraceBuffer::makeRoom(size_t length) {
    // The whole lines go out; the line being written moves to the front.
    if (mLineStart > 0) {
        fwrite(mBuffer, 1, mLineStart, stdout);
        memmove(mBuffer, mBuffer + mLineStart, mLength - mLineStart);
        mLength -= mLineStart;
        mLineStart = 0;
    }
    // A line that fills the buffer on its own is collected aside until it ends.
    if (mLength + length > kCapacity) {
        mLongLine.append(mBuffer, mLength);
        mLength = 0;
    }
}

void TraceBuffer::putLong(const char* text, size_t length) {
    makeRoom(kCapacity);  // leaves the buffer empty: its line is in mLongLine
    mLongLine.append(text, length);
}

// Reads one segment at `p`: the literal text up to the next conversion (or
// the end) and that conversion. Returns where the next segment starts.
const char* TraceBuffer::cutSegment(const char* p, Segment& segment) {
    const char* literal = p;
    while (*p != '%' && *p != '\0') ++p;
    segment.literal = literal;
    segment.literalLength = static_cast<uint32_t>(p - literal);
    segment.shortValue = false;
    segment.conversion = '\0';
    if (*p == '\0') return p;
    ++p;
    if (*p == 'h') {
        segment.shortValue = true;
        ++p;
    }
    segment.conversion = *p;
    return *p != '\0' ? p + 1 : p;
}

// Cuts `format` into segments; false when it has more conversions than the
// segment table holds.
bool TraceBuffer::parse(const char* format) {
    mParsedFormat = nullptr;
    mSegmentCount = 0;
    const char* p = format;
    do {
        if (mSegmentCount == kMaxSegments) return false;
        p = cutSegment(p, mSegments[mSegmentCount++]);
    } while (mSegments[mSegmentCount - 1].conversion != '\0');
    mParsedFormat = format;
    return true;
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

namespace {
// A copy of a few bytes without a call.
inline char* copyShort(char* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    return out + length;
}
}  // namespace

void TraceBuffer::printRows(const char* format, const char* name, int line,
                            const unsigned int* values, size_t count) {
    const bool parsed = format == mParsedFormat || parse(format);
    const Segment* s = mSegments;
    const bool rowShape = parsed && mSegmentCount == 5 && s[0].conversion == 's' &&
                          s[1].conversion == 'd' && !s[1].shortValue && s[2].conversion == 'd' &&
                          !s[2].shortValue && s[3].conversion == 'd' && !s[3].shortValue &&
                          s[4].conversion == '\0' && name != nullptr;
    // The text before the row index, the same on every row.
    char prefix[128];
    size_t prefixLength = 0;
    if (rowShape) {
        const size_t nameLength = strlen(name);
        if (s[0].literalLength + nameLength + s[1].literalLength + kNumberRoom + s[2].literalLength <=
            sizeof prefix) {
            char* out = copyShort(prefix, s[0].literal, s[0].literalLength);
            out = copyShort(out, name, nameLength);
            out = copyShort(out, s[1].literal, s[1].literalLength);
            out = std::to_chars(out, prefix + sizeof prefix, line).ptr;
            out = copyShort(out, s[2].literal, s[2].literalLength);
            prefixLength = static_cast<size_t>(out - prefix);
        }
    }
    const size_t rowRoom =
        prefixLength == 0 ? 0 : prefixLength + s[3].literalLength + s[4].literalLength + 2 * kNumberRoom;
    if (rowRoom == 0 || rowRoom > kCapacity) {
        for (size_t i = 0; i < count; ++i) print(format, name, line, static_cast<int>(i), values[i]);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        char* const start = reserve(rowRoom);
        char* out = copyShort(start, prefix, prefixLength);
        out = std::to_chars(out, out + kNumberRoom, static_cast<int32_t>(i)).ptr;
        out = copyShort(out, s[3].literal, s[3].literalLength);
        // %d of an unsigned value: its two's-complement reading, as printf shows it.
        out = std::to_chars(out, out + kNumberRoom, static_cast<int32_t>(values[i])).ptr;
        out = copyShort(out, s[4].literal, s[4].literalLength);
        mLength += static_cast<size_t>(out - start);
        endPrint();
    }
}

void TraceBuffer::format_(const char* format, const TraceArg* args, size_t count) {
    // A format with more conversions than the table holds is printed segment
    // by segment as it is read.
    const bool parsed = format == mParsedFormat || parse(format);
    const char* p = format;
    size_t next = 0;
    for (size_t i = 0;; ++i) {
        Segment cut;
        if (!parsed) p = cutSegment(p, cut);
        const Segment& segment = parsed ? mSegments[i] : cut;
        if (segment.conversion == '\0') {
            put(segment.literal, segment.literalLength);
            return;
        }
        const bool takesArgument = segment.conversion != '%';
        emit(segment, takesArgument && next < count ? &args[next] : nullptr);
        if (takesArgument) ++next;
    }
}

}  // namespace tonemill
