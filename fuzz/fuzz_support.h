#pragma once

// Shared by the fuzz targets: reading fields out of the fuzzer's bytes, and
// keeping the library's trace and log output out of the fuzzer's own.

#include <android/log.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tonemill::fuzz {

// Little-endian fields taken from the front of the input; past its end every
// field reads as 0, so any input decodes to something.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    bool empty() const { return mOffset >= mSize; }
    size_t remaining() const { return mOffset < mSize ? mSize - mOffset : 0; }

    uint8_t u8() { return mOffset < mSize ? mData[mOffset++] : 0; }
    uint32_t u32() {
        uint32_t value = 0;
        for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{u8()} << shift;
        return value;
    }
    // Copies up to `size` bytes into `out` and zero-fills the rest.
    void bytes(void* out, size_t size) {
        const size_t n = remaining() < size ? remaining() : size;
        memcpy(out, mData + mOffset, n);
        memset(static_cast<uint8_t*>(out) + n, 0, size - n);
        mOffset += n;
    }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mOffset = 0;
};

inline void discardLog(const struct __android_logger_data*, const char*) {}

// Traces go to /dev/null (they are formatted all the same) and the platform
// log to nowhere: a fuzzer's output is its findings.
inline void quietLibrary() {
    fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    __android_log_set_logger(discardLog);
}

}  // namespace tonemill::fuzz
