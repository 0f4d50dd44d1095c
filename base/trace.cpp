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

const TraceBuffer::ParsedFormat* TraceBuffer::parsed(const char* format) {
    for (size_t i = 0; i < mRemembered; ++i)
        if (mFormats[i].format == format) return &mFormats[i];

    ParsedFormat& slot = mFormats[mNextSlot];
    slot.format = nullptr;
    slot.count = 0;
    const char* p = format;
    do {
        if (slot.count == kMaxSegments) return nullptr;
        p = cutSegment(p, slot.segments[slot.count++]);
    } while (slot.segments[slot.count - 1].conversion != '\0');
    slot.format = format;
    mNextSlot = (mNextSlot + 1) % kRememberedFormats;
    if (mRemembered < kRememberedFormats) ++mRemembered;
    return &slot;
}

char* TraceBuffer::convert(char* out, size_t room, const Segment& segment, const TraceArg* arg) {
    char* const end = out + room;
    if (segment.conversion == '%') {
        if (room < 1) return nullptr;
        *out = '%';
        return out + 1;
    }
    if (arg == nullptr) return out;
    switch (segment.conversion) {
        case 's': {
            const char* text = arg->kind == TraceArg::Kind::Text && arg->text ? arg->text : "(null)";
            const size_t length = strlen(text);
            if (length > room) return nullptr;
            memcpy(out, text, length);
            return out + length;
        }
        case 'd': {
            // printf reads an int: an unsigned argument shows its two's-complement reading.
            const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(arg->integer));
            const auto result = std::to_chars(out, end, value);
            return result.ec == std::errc() ? result.ptr : nullptr;
        }
        case 'u': {
            const uint32_t value = segment.shortValue ? static_cast<uint16_t>(arg->integer)
                                                      : static_cast<uint32_t>(arg->integer);
            const auto result = std::to_chars(out, end, value);
            return result.ec == std::errc() ? result.ptr : nullptr;
        }
        case 'p': {
            if (arg->pointer == nullptr) {
                if (room < 5) return nullptr;
                memcpy(out, "(nil)", 5);
                return out + 5;
            }
            if (room < 2) return nullptr;
            out[0] = '0';
            out[1] = 'x';
            const auto result = std::to_chars(out + 2, end, reinterpret_cast<uintptr_t>(arg->pointer), 16);
            return result.ec == std::errc() ? result.ptr : nullptr;
        }
        default:
            return out;
    }
}

void TraceBuffer::emit(const Segment& segment, const TraceArg* arg) {
    put(segment.literal, segment.literalLength);
    if (segment.conversion == 's' && arg != nullptr) {
        // Text of any length: as long lines are.
        const char* text = arg->kind == TraceArg::Kind::Text && arg->text ? arg->text : "(null)";
        put(text, strlen(text));
        return;
    }
    char* out = reserve(kNumberRoom);
    mLength += static_cast<size_t>(convert(out, kNumberRoom, segment, arg) - out);
}

namespace {
// A copy of a few bytes without a call.
inline char* copyShort(char* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    return out + length;
}
}  // namespace

void TraceBuffer::printColumn(const char* format, const TraceArg* fixed, size_t fixedCount,
                              const unsigned int* values, size_t count) {
    const ParsedFormat* form = parsed(format);
    const Segment* s = form != nullptr ? form->segments : nullptr;
    bool rowShape = form != nullptr && form->count == fixedCount + 3 &&
                          s[fixedCount].conversion == 'd' && !s[fixedCount].shortValue &&
                          (s[fixedCount + 1].conversion == 'd' || s[fixedCount + 1].conversion == 'u') &&
                          s[fixedCount + 2].conversion == '\0';
    // Every fixed conversion takes its argument (no %% among them).
    for (size_t i = 0; rowShape && i < fixedCount; ++i) rowShape = s[i].conversion != '%';
    // The text before the row index, the same on every row.
    char prefix[128] = {};
    size_t prefixLength = 0;
    if (rowShape) {
        char* out = prefix;
        for (size_t i = 0; i <= fixedCount && out != nullptr; ++i) {
            const size_t room = static_cast<size_t>(prefix + sizeof prefix - out);
            if (s[i].literalLength > room) {
                out = nullptr;
                break;
            }
            out = copyShort(out, s[i].literal, s[i].literalLength);
            if (i < fixedCount) out = convert(out, static_cast<size_t>(prefix + sizeof prefix - out), s[i], &fixed[i]);
        }
        if (out != nullptr) prefixLength = static_cast<size_t>(out - prefix);
    }
    if (prefixLength == 0) {
        // Row by row through the general formatter.
        TraceArg args[kMaxSegments + 2];
        for (size_t i = 0; i < fixedCount; ++i) args[i] = fixed[i];
        for (size_t row = 0; row < count; ++row) {
            args[fixedCount] = TraceArg(static_cast<int>(row));
            args[fixedCount + 1] = TraceArg(values[row]);
            format_(format, args, fixedCount + 2);
            endPrint();
        }
        return;
    }
    const Segment& value = s[fixedCount + 1];
    const Segment& tail = s[fixedCount + 2];
    // The prefix is copied whole (a fixed-size copy is a few vector moves);
    // only its length counts.
    const size_t rowRoom = sizeof prefix + value.literalLength + tail.literalLength + 2 * kNumberRoom;
    for (size_t row = 0; row < count; ++row) {
        char* const start = reserve(rowRoom);
        memcpy(start, prefix, sizeof prefix);
        char* out = start + prefixLength;
        out = std::to_chars(out, out + kNumberRoom, static_cast<int32_t>(row)).ptr;
        out = copyShort(out, value.literal, value.literalLength);
        const TraceArg cell(values[row]);
        out = convert(out, kNumberRoom, value, &cell);
        out = copyShort(out, tail.literal, tail.literalLength);
        mLength += static_cast<size_t>(out - start);
        endPrint();
    }
}

void TraceBuffer::format_(const char* format, const TraceArg* args, size_t count) {
    // A format with more conversions than a parsed form holds is printed
    // segment by segment as it is read.
    const ParsedFormat* form = parsed(format);
    const char* p = format;
    size_t next = 0;
    for (size_t i = 0;; ++i) {
        Segment cut;
        if (form == nullptr) p = cutSegment(p, cut);
        const Segment& segment = form != nullptr ? form->segments[i] : cut;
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
