#pragma once

#include <cstddef>
#include <cstdint>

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
// buffer is flushed when full and when it is destroyed, so the lines reach
// stdout before the operation returns to its caller.
class TraceBuffer {
public:
    TraceBuffer() = default;
    TraceBuffer(const TraceBuffer&) = delete;
    TraceBuffer& operator=(const TraceBuffer&) = delete;
    ~TraceBuffer() { flush(); }

    template <class... Args>
    void print(const char* format, Args... args) {
        const TraceArg list[] = {TraceArg(args)..., TraceArg(0)};
        format_(format, list, sizeof...(Args));
    }

    void flush();

private:
    void format_(const char* format, const TraceArg* args, size_t count);
    void put(const char* text, size_t length);

    static constexpr size_t kCapacity = 4096;
    size_t mLength = 0;
    char mBuffer[kCapacity];
};

}  // namespace tonemill
