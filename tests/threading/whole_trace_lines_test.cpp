// Two displays composing at once print their trace lines into the one
// standard output. Like printf, the library must never cut a line: every line
// read back is a line a single-threaded run prints, and the lines of the two
// displays together are exactly the lines of the two displays run one after
// the other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "tests/support/sample_frames.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace tonemill {
namespace {

// Each frame prints about 360 lines (14 KB): many times the trace buffer.
constexpr int kFramesPerDisplay = 1000;

using LineCounts = std::unordered_map<std::string, size_t>;

// Addresses ("0x7ffd...") differ between threads and runs; they read "PTR".
std::string maskPointers(const char* begin, const char* end) {
    std::string line;
    line.reserve(static_cast<size_t>(end - begin));
    for (const char* p = begin; p < end;) {
        if (end - p > 2 && p[0] == '0' && p[1] == 'x' && isxdigit(static_cast<unsigned char>(p[2]))) {
            line += "PTR";
            p += 2;
            while (p < end && isxdigit(static_cast<unsigned char>(*p))) ++p;
        } else {
            line += *p++;
        }
    }
    return line;
}

// Points file descriptor 1 at a pipe while it lives; a thread reads the pipe
// and counts the lines (pointers masked). A last line without its newline
// counts as a line too.
class StdoutLineCounter {
public:
    StdoutLineCounter() {
        fflush(stdout);
        int ends[2];
        if (pipe(ends) != 0) abort();
        mSaved = dup(1);
        dup2(ends[1], 1);
        close(ends[1]);
        mReader = std::thread([this, in = ends[0]] { readAll(in); });
    }

    // Restores stdout and returns the lines read.
    LineCounts finish() {
        fflush(stdout);
        dup2(mSaved, 1);  // the reader sees the end of its input
        close(mSaved);
        mReader.join();
        return std::move(mCounts);
    }

private:
    void readAll(int in) {
        std::string pending;
        char chunk[65536];
        ssize_t n;
        while ((n = read(in, chunk, sizeof chunk)) > 0) {
            pending.append(chunk, static_cast<size_t>(n));
            size_t start = 0;
            for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
                ++mCounts[maskPointers(pending.data() + start, pending.data() + end)];
            pending.erase(0, start);
        }
        if (!pending.empty()) ++mCounts[maskPointers(pending.data(), pending.data() + pending.size())];
        close(in);
    }

    int mSaved;
    std::thread mReader;
    LineCounts mCounts;
};

struct Display {
    unsigned int panelPeak;  // nits
    size_t recordOffset;     // which records its layers show first
};

// Frames of four HDR10+ layers; the records rotate from frame to frame.
void runDisplay(const Display& display, const std::vector<_OrvaneHdrDynamicInfo>& records) {
    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    writer->setTargetInfo(HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 |
                              HAL_DATASPACE_RANGE_FULL,
                          nullptr);
    writer->setTargetDisplayLuminance(0, display.panelPeak);
    const std::vector<test::LayerKind> layers(4, test::LayerKind::Hdr10Plus);
    for (int frame = 0; frame < kFramesPerDisplay; ++frame) {
        test::declareLayers(*writer, layers, records, display.recordOffset + static_cast<size_t>(frame));
        if (writer->getParams() == nullptr) abort();
    }
}

TEST(WholeTraceLines, TwoDisplaysAtOncePrintTheLinesOfTwoSingleThreadedRuns) {
    const std::vector<_OrvaneHdrDynamicInfo> records = test::sampleRecords(6);
    const Display phone{500, 0};
    const Display external{1000, 3};

    StdoutLineCounter oneAfterTheOther;
    runDisplay(phone, records);
    runDisplay(external, records);
    const LineCounts expected = oneAfterTheOther.finish();

    StdoutLineCounter atOnce;
    std::thread phoneThread(runDisplay, std::cref(phone), std::cref(records));
    std::thread externalThread(runDisplay, std::cref(external), std::cref(records));
    phoneThread.join();
    externalThread.join();
    const LineCounts got = atOnce.finish();

    size_t foreignLines = 0;
    std::string firstForeign;
    for (const auto& [line, count] : got) {
        if (expected.count(line) != 0) continue;
        if (foreignLines == 0) firstForeign = line;
        foreignLines += count;
    }
    EXPECT_EQ(foreignLines, 0u) << "lines no single-threaded run prints, e.g. \"" << firstForeign << "\"";
    EXPECT_TRUE(got == expected) << "the two displays' lines differ from two single-threaded runs";
}

}  // namespace
}  // namespace tonemill
