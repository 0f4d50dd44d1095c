#include "base/trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/capture.h"

namespace tonemill {
namespace {

template <class... Args>
std::string viaPrintf(const char* format, Args... args) {
    char buffer[512];
    snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

template <class... Args>
std::string viaTrace(const char* format, Args... args) {
    return test::captureStdout([&] {
        TraceBuffer trace;
        trace.print(format, args...);
    });
}

// The trace formatter must produce exactly what printf does for every
// conversion the traces use, including %d of unsigned values.
TEST(TraceBuffer, MatchesPrintfByteForByte) {
    int local = 0;
    EXPECT_EQ(viaTrace("%s(%d)coef_regs[%d] : %d\n", "write", 376, 32, 4294734614u),
              viaPrintf("%s(%d)coef_regs[%d] : %d\n", "write", 376, 32, 4294734614u));
    EXPECT_EQ(viaTrace("%s(%d)index : %d, dataspace : %d\n", "setLayerStaticMetadata", 466, -7,
                       -2147483647 - 1),
              viaPrintf("%s(%d)index : %d, dataspace : %d\n", "setLayerStaticMetadata", 466, -7,
                        -2147483647 - 1));
    EXPECT_EQ(viaTrace("%s(%d)meta knee_pointx : %hu\n", "meta2meta", 387, (unsigned short)65535),
              viaPrintf("%s(%d)meta knee_pointx : %hu\n", "meta2meta", 387, (unsigned short)65535));
    EXPECT_EQ(viaTrace("%s(%d)meta@@ : %p\n", "setLayerOpaqueData", 481, (const void*)&local),
              viaPrintf("%s(%d)meta@@ : %p\n", "setLayerOpaqueData", 481, (const void*)&local));
    EXPECT_EQ(viaTrace("%s(%d)meta@@ : %p\n", "x", 1, (const void*)nullptr),
              viaPrintf("%s(%d)meta@@ : %p\n", "x", 1, (const void*)nullptr));
    EXPECT_EQ(viaTrace("%s(%d)failed to open '%s'\n", "load", 149, "/no/such 100%"),
              viaPrintf("%s(%d)failed to open '%s'\n", "load", 149, "/no/such 100%"));
    EXPECT_EQ(viaTrace("100%% %s", "done"), viaPrintf("100%% %s", "done"));
}

// Formats are parsed once and remembered; a buffer that alternates between
// formats, or meets one with more conversions than it remembers, must still
// print exactly what printf prints.
TEST(TraceBuffer, AlternatingAndLongFormatsMatchPrintf) {
    const char* a = "%s(%d)meta knee_pointx : %hu\n";
    const char* b = "%s(%d)order : %d after meta bezier_curve_anchors[%d]: %hu\n";
    const char* longFormat = "%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s 100%% %d\n";
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        expected += viaPrintf(a, "meta2meta", 387, (unsigned short)(i * 1000));
        expected += viaPrintf(b, "meta2meta", 425, 9, i, (unsigned short)(65535 - i));
        expected += viaPrintf(longFormat, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -17, "x", i);
    }
    const std::string got = test::captureStdout([&] {
        TraceBuffer trace;
        for (int i = 0; i < 3; ++i) {
            trace.print(a, "meta2meta", 387, (unsigned short)(i * 1000));
            trace.print(b, "meta2meta", 425, 9, i, (unsigned short)(65535 - i));
            trace.print(longFormat, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -17, "x", i);
        }
    });
    EXPECT_EQ(got, expected);
}

TEST(TraceBuffer, KeepsOrderAcrossFlushesOfALongBatch) {
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += viaPrintf("%s(%d)coef_regs[%d] : %d\n", "write", 376, i, i * 7);
    const std::string got = test::captureStdout([] {
        TraceBuffer trace;
        for (int i = 0; i < 2000; ++i) trace.print("%s(%d)coef_regs[%d] : %d\n", "write", 376, i, i * 7);
    });
    EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace tonemill
