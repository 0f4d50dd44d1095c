// A display's frames in a loop, for profilers and memory checkers:
//
//   tonemill_frame_loop [FRAMES] [MIX]      MIX: hdr4 (default), hdr1, preset4, mixed, all
//
// The library's trace lines go to standard output (send them to /dev/null);
// the end prints the tone table checksum to standard error, so two builds can
// be compared. "all" cycles through the four mixes and the panel luminance.
#include <android/log.h>
#include <system/graphics.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sample_frames.h"
#include "tests/support/synthetic_preset.h"
#include "tonemill/Hdr10Lut.h"
#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace {


// Takes the place of liblog's own logger, so log messages are dropped and add no output to the
// run. Trace lines go to stdout without passing through here.
void discardLog(const struct __android_logger_data*, const char*) {}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? strtol(argv[1], nullptr, 10) : 10000;
    const std::string mix = argc > 2 ? argv[2] : "hdr4";
    // The order matters to "all": frame % 4 picks the entry, so frame 0 is hdr1, 1 hdr4, 2 preset4
    // and 3 mixed. Reordering changes the checksum's sequence.
    const std::vector<std::string> mixes = {"hdr1", "hdr4", "preset4", "mixed"};
    if (mix != "all" && std::find(mixes.begin(), mixes.end(), mix) == mixes.end()) {
        fprintf(stderr, "usage: %s [FRAMES] [hdr1|hdr4|preset4|mixed|all]\n", argv[0]);
        return 2;
    }
    __android_log_set_logger(discardLog);

    // mkstemp replaces the X's in place, so this must be a writable array. Only the name is needed
    // afterwards, hence the immediate close.
    char path[] = "/tmp/tonemill-frame-loop-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return 1;
    close(fd);
    const bool loaded = tonemill::test::writePresetFile(path, tonemill::test::typicalShape()) &&
                        gHdr10Lut.load(path);
    // Removed before the result is tested, so a failed load leaves no file behind either.
    unlink(path);
    if (!loaded) return 1;

    const std::vector<_OrvaneHdrDynamicInfo> records = tonemill::test::sampleRecords(4);

    std::unique_ptr<IDPUHdr10CommandWriter> writer(IDPUHdr10CommandWriter::createInstance());
    writer->setTargetInfo(HAL_DATASPACE_STANDARD_BT709 | HAL_DATASPACE_TRANSFER_GAMMA2_2 | HAL_DATASPACE_RANGE_FULL,
                          nullptr);
    writer->setTargetDisplayLuminance(0, 500);
    uint64_t checksum = 0;
    long failed = 0;
    for (long frame = 0; frame < frames; ++frame) {
        const std::string& kind = mix == "all" ? mixes[static_cast<size_t>(frame) % mixes.size()] : mix;
        // 97 is coprime to the 4 mixes, so successive changes land on different ones: frame 0 sets
        // 300 on hdr1 (replacing the 500 above), frame 97 sets 397 on hdr4.
        if (mix == "all" && frame % 97 == 0) writer->setTargetDisplayLuminance(0, 300 + frame % 1000);
        using tonemill::test::LayerKind;
        // Static, so the lists are built once and their allocations don't recur in each profiled
        // frame.
        static const std::vector<LayerKind> kH = {LayerKind::Hdr10Plus};
        static const std::vector<LayerKind> kHHHH(4, LayerKind::Hdr10Plus);
        static const std::vector<LayerKind> kPPPP(4, LayerKind::Preset);
        static const std::vector<LayerKind> kMixed = {LayerKind::Hdr10Plus, LayerKind::Preset, LayerKind::Bypass,
                                                      LayerKind::Hdr10Plus};
        // The last branch needs no test, since unknown names were rejected at the start.
        const auto& layers = kind == "hdr1" ? kH : kind == "hdr4" ? kHHHH : kind == "preset4" ? kPPPP : kMixed;
        tonemill::test::declareLayers(*writer, layers, records, static_cast<size_t>(frame));
        const hdrCoef* block = writer->getParams();
        if (block == nullptr) {
            ++failed;
            continue;
        }
        // Multiplying before each addition makes the order of points and frames count; the
        // unsigned arithmetic wraps at 64 bits. From 0, the points (2, 3) and (1, 1) give 95, then
        // 95 * 1000003 + 32 = 95000317.
        for (int i = 0; i < 33; ++i) checksum = checksum * 1000003u + block->tm_x[i] + 31u * block->tm_y[i];
    }
    // Pushes out buffered trace lines first, so the summary follows them when both streams share a
    // destination.
    fflush(stdout);
    fprintf(stderr, "%ld frames (%s), %ld failed, tone table checksum %016llx\n", frames, mix.c_str(), failed,
            static_cast<unsigned long long>(checksum));
    return failed == 0 ? 0 : 1;
}
