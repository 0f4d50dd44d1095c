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

    // The lines print(format, name, line, i, values[i]) for i = 0 .. count - 1,
    // as a column of a table is traced: `format` has the conversions %s, %d,
    // %d, %d in this order. The part before the row index is formatted once.
    void printRows(const char* format, const char* name, int line, const unsigned int* values,
                   size_t count);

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

    void format_(const char* format, const TraceArg* args, size_t count);
    static const char* cutSegment(const char* p, Segment& segment);
    bool parse(const char* format);
    void emit(const Segment& segment, const TraceArg* arg);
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
    // The parsed form of the last format printed: most lines of a conversion
    // repeat the format of the line before.
    const char* mParsedFormat = nullptr;
    size_t mSegmentCount = 0;
    Segment mSegments[kMaxSegments];
};

}  // namespace tonemill
