#include "base/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/capture.h"

namespace tonemill {
namespace {

template <class... Args>
std::string viaPrintf(const char* format, Args... args) {
    const int length = snprintf(nullptr, 0, format, args...);
    std::string text(static_cast<size_t>(length) + 1, '\0');
    snprintf(text.data(), text.size(), format, args...);
    text.pop_back();
    return text;
}

// One line printed through a TraceBuffer and through printf.
struct FormatCase {
    const char* name;
    std::function<void(TraceBuffer&)> print;
    std::function<std::string()> expected;
};

template <TraceFormat Format, class... Args>
FormatCase line(const char* name, Args... args) {
    return {name, [=](TraceBuffer& trace) { trace.print<Format>(args...); },
            [=] { return viaPrintf(Format.text, args...); }};
}

int gLocal = 0;
const std::string gLongPath = "/" + std::string(5000, 'p') + "/preset.json";

// Every conversion the traces use, with the values where a formatter can go
// wrong: %d of unsigned values shows their signed reading, %hu the low 16 bits.
const FormatCase kFormatCases[] = {
    line<"%s(%d)coef_regs[%d] : %d\n">("UnsignedAsSigned", "write", 376, 32, 4294734614u),
    line<"%s(%d)index : %d, dataspace : %d\n">("MostNegative", "setLayerStaticMetadata", 466, -7,
         -2147483647 - 1),
    line<"%s(%d)meta knee_pointx : %hu\n">("ShortValue", "meta2meta", 387, (unsigned short)65535),
    line<"%s(%d)meta@@ : %p\n">("Pointer", "setLayerOpaqueData", 481, (const void*)&gLocal),
    line<"%s(%d)meta@@ : %p\n">("NullPointer", "x", 1, (const void*)nullptr),
    line<"%s(%d)failed to open '%s'\n">("PercentInText", "load", 149, "/no/such 100%"),
    line<"100%% %s">("LiteralPercent", "done"),
    line<"%d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %d %s 100%% %d\n">(
        "ManyConversions", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, -17, "x", 18),
    line<"%s(%d)failed to open '%s'\n">("LineLongerThanTheBuffer", "load", 149, gLongPath.c_str()),
};

class TraceFormatting : public ::testing::TestWithParam<FormatCase> {};

TEST_P(TraceFormatting, MatchesPrintfByteForByte) {
    const FormatCase& c = GetParam();
    const std::string got = test::captureStdout([&] {
        TraceBuffer trace;
        c.print(trace);
    });
    EXPECT_EQ(got, c.expected());
}

INSTANTIATE_TEST_SUITE_P(Conversions, TraceFormatting, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs of lines in one buffer: formats alternating from line to line, and
// the order must survive the flushes of a batch many times the buffer's size,
// long lines included.
struct BatchCase {
    const char* name;
    std::vector<FormatCase> lines;
    int repeat;
};

const BatchCase kBatchCases[] = {
    {"AlternatingFormats",
     {line<"%s(%d)meta knee_pointx : %hu\n">("a", "meta2meta", 387, (unsigned short)1000),
      line<"%s(%d)order : %d after meta bezier_curve_anchors[%d]: %hu\n">("b", "meta2meta", 425, 9, 2,
           (unsigned short)65533),
      kFormatCases[7]},
     3},
    {"ManyFlushes", {line<"%s(%d)coef_regs[%d] : %d\n">("row", "write", 376, 31, 1626509)}, 2000},
    {"LongLinesBetweenShortOnes", {kFormatCases[0], kFormatCases[8], kFormatCases[3]}, 20},
};

class TraceBatch : public ::testing::TestWithParam<BatchCase> {};

TEST_P(TraceBatch, KeepsTheLinesAndTheirOrder) {
    const BatchCase& c = GetParam();
    std::string expected;
    for (int i = 0; i < c.repeat; ++i)
        for (const FormatCase& l : c.lines) expected += l.expected();
    const std::string got = test::captureStdout([&] {
        TraceBuffer trace;
        for (int i = 0; i < c.repeat; ++i)
            for (const FormatCase& l : c.lines) l.print(trace);
    });
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, TraceBatch, ::testing::ValuesIn(kBatchCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A column printed with printRows: each row must be what printf makes of the
// fixed arguments, the row index and the value.
struct RowsCase {
    const char* name;
    std::function<void(TraceBuffer&, const unsigned int*, size_t)> print;
    std::function<std::string(int, unsigned int)> expectedRow;
};

template <TraceFormat Format, class... Fixed>
RowsCase rows(const char* name, Fixed... fixed) {
    return {name,
            [=](TraceBuffer& trace, const unsigned int* values, size_t count) {
                trace.printRows<Format>(values, count, fixed...);
            },
            [=](int row, unsigned int value) {
                // printf receives the value as the conversion reads it.
                const char* format = Format.text;
                const bool shortValue = strstr(format, "%hu") != nullptr;
                return shortValue ? viaPrintf(format, fixed..., row, static_cast<unsigned short>(value))
                                  : viaPrintf(format, fixed..., row, value);
            }};
}

const std::string gLongName(300, 'n');

const RowsCase kRowsCases[] = {
    rows<"%s(%d)coef_regs[%d] : %d\n">("RegisterColumn", "write", 376),
    rows<"%s(%d)order : %d after meta bezier_curve_anchors[%d]: %hu\n">("ShortValues", "meta2meta", 425, 10),
    rows<"%s(%d)coef_regs[%d] : %d\n">("PrefixLongerThanItsRoom", gLongName.c_str(), 376),
    rows<"%s 100%% (%d)[%d] : %d\n">("PercentAmongTheFixed", "x", 7),
    rows<"[%d] = %d\n">("NoFixedArguments"),
};

class TraceRows : public ::testing::TestWithParam<RowsCase> {};

TEST_P(TraceRows, MatchPrintfRowByRow) {
    const RowsCase& c = GetParam();
    const unsigned int values[] = {0, 1, 1023, 65535, 65536, 70000, 1626509, 2147483647u, 2147483648u,
                                   4294734614u, 4294967295u};
    constexpr size_t kCount = sizeof values / sizeof values[0];
    std::string expected;
    for (size_t i = 0; i < kCount; ++i) expected += c.expectedRow(static_cast<int>(i), values[i]);
    const std::string got = test::captureStdout([&] {
        TraceBuffer trace;
        c.print(trace, values, kCount);
    });
    EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(Columns, TraceRows, ::testing::ValuesIn(kRowsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a full buffer lets out before it is destroyed ends at a line's end:
// another thread's lines may come next without cutting one of ours.
TEST(TraceBuffer, AFullBufferLetsOutWholeLinesOnly) {
    const FormatCase row = line<"%s(%d)coef_regs[%d] : %d\n">("row", "write", 376, 17, -232682);
    std::string soFar;
    test::captureStdout([&] {
        TraceBuffer trace;
        // Well past one buffer, ending in the middle of nowhere in particular.
        for (int i = 0; i < 1000; ++i) row.print(trace);
        trace.print<"%s(%d)unfinished ">("x", 1);
        fflush(stdout);
        // What stdout holds now (the capture's temporary file; pread leaves
        // its offset alone).
        char buffer[4096];
        ssize_t n;
        while ((n = pread(1, buffer, sizeof buffer, static_cast<off_t>(soFar.size()))) > 0)
            soFar.append(buffer, static_cast<size_t>(n));
    });
    ASSERT_FALSE(soFar.empty());
    EXPECT_EQ(soFar.back(), '\n');
    EXPECT_EQ(soFar.size() % row.expected().size(), 0u);
}

}  // namespace
}  // namespace tonemill
