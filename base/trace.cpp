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

char* TraceBuffer::convert(char* out, size_t room, const TracePiece& piece, const TraceArg* arg) {
    char* const end = out + room;
    if (piece.conversion == '%') {
        if (room < 1) return nullptr;
        *out = '%';
        return out + 1;
    }
    if (arg == nullptr) return out;
    switch (piece.conversion) {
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
            const uint32_t value = piece.shortValue ? static_cast<uint16_t>(arg->integer)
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

void TraceBuffer::emit(const char* text, const TracePiece& piece, const TraceArg* arg) {
    put(text + piece.offset, piece.length);
    if (piece.conversion == 's' && arg != nullptr) {
        // Text of any length: as long lines are.
        const char* value = arg->kind == TraceArg::Kind::Text && arg->text ? arg->text : "(null)";
        put(value, strlen(value));
        return;
    }
    char* out = reserve(kNumberRoom);
    mLength += static_cast<size_t>(convert(out, kNumberRoom, piece, arg) - out);
}

namespace {
// A copy of a few bytes without a call.
inline char* copyShort(char* out, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) out[i] = text[i];
    return out + length;
}
}  // namespace

void TraceBuffer::printColumn(const char* text, const TracePiece* pieces, size_t pieceCount,
                              const TraceArg* fixed, size_t fixedCount, const unsigned int* values,
                              size_t count) {
    const TracePiece* p = pieces;
    bool rowShape = pieceCount == fixedCount + 3 && p[fixedCount].conversion == 'd' &&
                    !p[fixedCount].shortValue &&
                    (p[fixedCount + 1].conversion == 'd' || p[fixedCount + 1].conversion == 'u') &&
                    p[fixedCount + 2].conversion == '\0';
    // Every fixed conversion takes its argument (no %% among them).
    for (size_t i = 0; rowShape && i < fixedCount; ++i) rowShape = p[i].conversion != '%';
    // The text before the row index, the same on every row.
    char prefix[128] = {};
    size_t prefixLength = 0;
    if (rowShape) {
        char* out = prefix;
        for (size_t i = 0; i <= fixedCount && out != nullptr; ++i) {
            const size_t room = static_cast<size_t>(prefix + sizeof prefix - out);
            if (p[i].length > room) {
                out = nullptr;
                break;
            }
            out = copyShort(out, text + p[i].offset, p[i].length);
            if (i < fixedCount) {
                out = convert(out, static_cast<size_t>(prefix + sizeof prefix - out), p[i], &fixed[i]);
            }
        }
        if (out != nullptr) prefixLength = static_cast<size_t>(out - prefix);
    }
    if (prefixLength == 0) {
        // Row by row through the general formatter.
        TraceArg args[kMostFixedArguments + 2];
        for (size_t i = 0; i < fixedCount; ++i) args[i] = fixed[i];
        for (size_t row = 0; row < count; ++row) {
            args[fixedCount] = TraceArg(static_cast<int>(row));
            args[fixedCount + 1] = TraceArg(values[row]);
            format_(text, pieces, args, fixedCount + 2);
            endPrint();
        }
        return;
    }
    const TracePiece& value = p[fixedCount + 1];
    const TracePiece& tail = p[fixedCount + 2];
    // The prefix is copied whole (a fixed-size copy is a few vector moves);
    // only its length counts.
    const size_t rowRoom = sizeof prefix + value.length + tail.length + 2 * kNumberRoom;
    for (size_t row = 0; row < count; ++row) {
        char* const start = reserve(rowRoom);
        memcpy(start, prefix, sizeof prefix);
        char* out = start + prefixLength;
        out = std::to_chars(out, out + kNumberRoom, static_cast<int32_t>(row)).ptr;
        out = copyShort(out, text + value.offset, value.length);
        // %d reads the value as an int, %hu its low 16 bits, %u as it is.
        if (value.conversion == 'd') {
            out = std::to_chars(out, out + kNumberRoom, static_cast<int32_t>(values[row])).ptr;
        } else if (value.shortValue) {
            out = std::to_chars(out, out + kNumberRoom, static_cast<uint16_t>(values[row])).ptr;
        } else {
            out = std::to_chars(out, out + kNumberRoom, static_cast<uint32_t>(values[row])).ptr;
        }
        out = copyShort(out, text + tail.offset, tail.length);
        mLength += static_cast<size_t>(out - start);
        endPrint();
    }
}

void TraceBuffer::format_(const char* text, const TracePiece* pieces, const TraceArg* args, size_t count) {
    size_t next = 0;
    for (const TracePiece* piece = pieces;; ++piece) {
        if (piece->conversion == '\0') {
            put(text + piece->offset, piece->length);
            return;
        }
        const bool takesArgument = piece->conversion != '%';
        emit(text, *piece, takesArgument && next < count ? &args[next] : nullptr);
        if (takesArgument) ++next;
    }
}

}  // namespace tonemill
