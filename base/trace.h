#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tonemill {

// One argument of a trace line, kept with the C type that printf would have
// received, so that "%d" of an unsigned value prints its signed 32-bit
// reading and "%hu" prints the low 16 bits, exactly as printf does.
struct TraceArg {
    enum class Kind : uint8_t { Integer, Text, Pointer };
    Kind kind;
    union {
        int64_t integer;
        const char* text;
        const void* pointer;
    };
    TraceArg() : kind(Kind::Integer), integer(0) {}
    TraceArg(int v) : kind(Kind::Integer), integer(v) {}
    TraceArg(unsigned int v) : kind(Kind::Integer), integer(v) {}
    TraceArg(unsigned short v) : kind(Kind::Integer), integer(v) {}
    TraceArg(const char* v) : kind(Kind::Text), text(v) {}
    TraceArg(const void* v) : kind(Kind::Pointer), pointer(v) {}
};

// Collects the trace lines of one operation and writes them to stdout in one
// piece. The lines are byte-identical to printf with the same format; only the
// conversions the traces use are understood: %s, %d, %hu, %p and %%. The
// buffer is flushed when it is destroyed, so the lines reach stdout before the
// operation returns to its caller, and, when full, only up to the end of the
// last whole line: like printf, two buffers on two threads never interleave
// parts of their lines. A line longer than the buffer is collected on the heap
// and goes out in one piece.
class TraceBuffer {
public:
    TraceBuffer() = default;
    TraceBuffer(const TraceBuffer&) = delete;
    TraceBuffer& operator=(const TraceBuffer&) = delete;
    ~TraceBuffer() { flush(); }

    // `format` is a string literal: its parsed form is remembered by address.
    template <class... Args>
    void print(const char* format, Args... args) {
        const TraceArg list[] = {TraceArg(args)..., TraceArg(0)};
        format_(format, list, sizeof...(Args));
        endPrint();
    }

    // The lines print(format, fixed..., i, values[i]) for i = 0 .. count - 1,
    // as a column of a table is traced: after the fixed arguments'
    // conversions, `format` has %d for the row index and %d or %hu for the
    // value. The part before the row index is formatted once.
    template <class... Fixed>
    void printRows(const char* format, const unsigned int* values, size_t count, Fixed... fixed) {
        static_assert(sizeof...(Fixed) <= kMaxSegments, "more fixed arguments than a format holds");
        const TraceArg list[] = {TraceArg(fixed)..., TraceArg(0)};
        printColumn(format, list, sizeof...(Fixed), values, count);
    }

    void flush();

private:
    // A format string cut at its conversions: the literal text before each
    // conversion, then the conversion; the last segment has conversion '\0'
    // and holds the text after the last conversion.
    struct Segment {
        const char* literal;
        uint32_t literalLength;
        char conversion;  // 's', 'd', 'u', 'p', '%' or '\0'
        bool shortValue;  // "%hu"
    };
    static constexpr size_t kMaxSegments = 16;
    // A format cut into segments, remembered by the literal's address.
    struct ParsedFormat {
        const char* format;
        size_t count;
        Segment segments[kMaxSegments];
    };

    void format_(const char* format, const TraceArg* args, size_t count);
    void printColumn(const char* format, const TraceArg* fixed, size_t fixedCount,
                     const unsigned int* values, size_t count);
    static const char* cutSegment(const char* p, Segment& segment);
    // The parsed form of `format`, or nullptr when it has more conversions
    // than a parsed form holds.
    const ParsedFormat* parsed(const char* format);
    void emit(const Segment& segment, const TraceArg* arg);
    // Writes the conversion of `arg` at `out`; returns where it ends, or
    // nullptr when it needs more than the `room` bytes there.
    static char* convert(char* out, size_t room, const Segment& segment, const TraceArg* arg);
    // Room for `length` more bytes at the end of the buffer (making room
    // first when it is too full); `length` is at most kCapacity.
    char* reserve(size_t length) {
        if (mLength + length > kCapacity) makeRoom(length);
        return mBuffer + mLength;
    }
    void makeRoom(size_t length);
    // A print whose text ends with a newline ends a line: what the buffer
    // holds up to there may go out.
    void endPrint() {
        if (mLength > 0 ? mBuffer[mLength - 1] == '\n'
                        : !mLongLine.empty() && mLongLine.back() == '\n') {
            if (!mLongLine.empty()) return flush();
            mLineStart = mLength;
        }
    }
    void put(const char* text, size_t length) {
        if (length > kCapacity) return putLong(text, length);
        char* out = reserve(length);
        // Most pieces are a few bytes: a plain copy beats a call to memcpy.
        for (size_t i = 0; i < length; ++i) out[i] = text[i];
        mLength += length;
    }
    void putLong(const char* text, size_t length);

    // A 4-layer frame prints about 14 KB: it goes out in one piece.
    static constexpr size_t kCapacity = 16384;
    size_t mLength = 0;
    // Where the line being written starts: the bytes before it are whole lines.
    size_t mLineStart = 0;
    char mBuffer[kCapacity];
    // The start of a line that did not fit in the buffer; mBuffer holds its
    // continuation (and mLineStart is 0) while this is not empty.
    std::string mLongLine;
    // The parsed forms of the last formats printed: an operation prints the
    // same few formats over and over (a frame's layers all print the same).
    static constexpr size_t kRememberedFormats = 8;
    ParsedFormat mFormats[kRememberedFormats];
    size_t mRemembered = 0;   // slots in use
    size_t mNextSlot = 0;     // the slot the next new format takes
};

}  // namespace tonemill
