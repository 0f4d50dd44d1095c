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

// A piece of a trace format: the literal text before a conversion (or, for
// the last piece, after the last one), then the conversion.
struct TracePiece {
    uint16_t offset;  // of the literal text in the format
    uint16_t length;
    char conversion;  // 's', 'd', 'u', 'p', '%' or '\0' (the last piece)
    bool shortValue;  // "%hu"
};

// A trace format cut into pieces when the program is compiled: a string
// literal given as a template argument, print<"%s(%d)...\n">(...).
template <size_t N>
struct TraceFormat {
    char text[N] = {};
    TracePiece pieces[N] = {};  // a format of N - 1 characters has fewer pieces
    size_t count = 0;

    consteval TraceFormat(const char (&format)[N]) {
        for (size_t i = 0; i < N; ++i) text[i] = format[i];
        size_t p = 0;
        for (;;) {
            TracePiece& piece = pieces[count++];
            piece.offset = static_cast<uint16_t>(p);
            while (text[p] != '%' && text[p] != '\0') ++p;
            piece.length = static_cast<uint16_t>(p - piece.offset);
            if (text[p] == '\0') return;  // conversion '\0': the last piece
            ++p;
            if (text[p] == 'h') {
                piece.shortValue = true;
                ++p;
            }
            piece.conversion = text[p];
            if (text[p] == '\0') return;
            ++p;
        }
    }
};

// Collects the trace lines of one operation and writes them to stdout in one
// piece. The lines are byte-identical to printf with the same format; only the
// conversions the traces use are understood: %s, %d, %hu, %p and %%. Formats
// are string literals, cut into pieces at compile time. The buffer is flushed
// when it is destroyed, so the lines reach stdout before the operation returns
// to its caller, and, when full, only up to the end of the last whole line:
// like printf, two buffers on two threads never interleave parts of their
// lines. A line longer than the buffer is collected on the heap and goes out
// in one piece.
class TraceBuffer {
public:
    TraceBuffer() = default;
    TraceBuffer(const TraceBuffer&) = delete;
    TraceBuffer& operator=(const TraceBuffer&) = delete;
    ~TraceBuffer() { flush(); }

    template <TraceFormat Format, class... Args>
    void print(Args... args) {
        const TraceArg list[] = {TraceArg(args)..., TraceArg(0)};
        format_(pieced<Format>.text, pieced<Format>.pieces, list, sizeof...(Args));
        endPrint();
    }

    // The lines print<Format>(fixed..., i, values[i]) for i = 0 .. count - 1,
    // as a column of a table is traced: after the fixed arguments'
    // conversions, the format has %d for the row index and %d or %hu for the
    // value. The part before the row index is formatted once.
    template <TraceFormat Format, class... Fixed>
    void printRows(const unsigned int* values, size_t count, Fixed... fixed) {
        static_assert(sizeof...(Fixed) <= kMostFixedArguments, "more fixed arguments than a row takes");
        const TraceArg list[] = {TraceArg(fixed)..., TraceArg(0)};
        printColumn(pieced<Format>.text, pieced<Format>.pieces, pieced<Format>.count, list, sizeof...(Fixed),
                    values, count);
    }

    void flush();

private:
    // The format as a variable of its own, aligned as its type: clang places
    // the template argument object itself without regard to the pieces'
    // alignment.
    template <TraceFormat Format>
    static constexpr auto pieced = Format;

    // The fixed arguments of a column at most (its rows may be printed one by
    // one with them).
    static constexpr size_t kMostFixedArguments = 16;

    // `pieces` ends with the piece of conversion '\0'.
    void format_(const char* text, const TracePiece* pieces, const TraceArg* args, size_t count);
    void printColumn(const char* text, const TracePiece* pieces, size_t pieceCount, const TraceArg* fixed,
                     size_t fixedCount, const unsigned int* values, size_t count);
    void emit(const char* text, const TracePiece& piece, const TraceArg* arg);
    // Writes the conversion of `arg` at `out`; returns where it ends, or
    // nullptr when it needs more than the `room` bytes there.
    static char* convert(char* out, size_t room, const TracePiece& piece, const TraceArg* arg);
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
};

}  // namespace tonemill
