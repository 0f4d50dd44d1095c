// A minimal host: loads libtonemill with dlopen(), resolves the writer's
// factory by its C++ name, drives a few frames with SDR and HDR10+ layers and
// prints what the block holds. The library's trace lines go to stdout; this
// host keeps them out of its own report by pointing fd 1 at /dev/null while
// it calls the writer (pass --traces to see them).
#include <dlfcn.h>
#include <fcntl.h>
#include <system/graphics.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "tonemill/IDPUHdr10CommandWriter.h"
#include "tonemill/OrvaneHdrDynamicInfo.h"

namespace {

FILE* gReport = stdout;
int gSavedStdout = -1;

void quietLibrary(bool quiet) {
    fflush(stdout);
    if (quiet) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    } else {
        dup2(gSavedStdout, 1);
    }
}

// An HDR10+ frame: statistics of a 4000-nit grade, optionally with a curve
// made for a 1000-nit display.
_OrvaneHdrDynamicInfo makeRecord(bool withCurve) {
    _OrvaneHdrDynamicInfo record{};
    record.targeted_system_display_maximum_luminance = 1000;
    record.maxscl[0] = 40000;
    record.maxscl[1] = 30000;
    record.maxscl[2] = 20000;
    const uint8_t percentages[] = {1, 5, 10, 25, 50, 75, 90, 95, 99};
    const uint32_t percentiles[] = {10, 50, 100, 500, 1000, 3000, 8000, 15000, 30000};
    record.num_maxrgb_percentiles = sizeof percentages;
    memcpy(record.maxrgb_percentages, percentages, sizeof percentages);
    memcpy(record.maxrgb_percentiles, percentiles, sizeof percentiles);
    if (withCurve) {
        const uint16_t anchors[] = {511, 614, 665, 716, 767, 818, 870, 921, 972};
        record.tone_mapping_flag = 1;
        record.knee_point_x = 1024;
        record.knee_point_y = 1638;
        record.num_bezier_curve_anchors = 9;
        memcpy(record.bezier_curve_anchors, anchors, sizeof anchors);
    }
    return record;
}

void printToneTable(const hdrCoef& block) {
    // x: input in units of 2^-27; y: output/input ratio, 1048575 = 1. The last
    // entry holds the step to full scale.
    fprintf(gReport, "    %4s %12s %12s %10s %10s\n", "i", "x", "y", "input", "output");
    unsigned int input = 0;
    for (int i = 0; i < 33; ++i) {
        input = i < 32 ? block.tm_x[i] : input + block.tm_x[i];
        const int32_t ratio = static_cast<int32_t>(block.tm_y[i]);
        const double in = input / 134217728.0;
        const double out = i < 32 ? in * ratio / 1048575.0 : 0.0;
        if (i < 32)
            fprintf(gReport, "    %4d %12u %12d %10.6f %10.6f\n", i, block.tm_x[i], ratio, in, out);
        else
            fprintf(gReport, "    %4d %12u %12d   (step to full scale)\n", i, block.tm_x[i], ratio);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool showTraces = argc > 1 && strcmp(argv[1], "--traces") == 0;
    gSavedStdout = dup(1);
    gReport = fdopen(dup(1), "w");

    void* library = dlopen(TONEMILL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "demo_host: cannot load %s: %s\n", TONEMILL_LIBRARY_PATH, dlerror());
        return 1;
    }
    using Factory = IDPUHdr10CommandWriter* (*)();
    auto create = reinterpret_cast<Factory>(dlsym(library, "_ZN22IDPUHdr10CommandWriter14createInstanceEv"));
    if (create == nullptr) {
        fprintf(stderr, "demo_host: no writer factory in %s\n", TONEMILL_LIBRARY_PATH);
        return 1;
    }
    fprintf(gReport, "loaded %s\n", TONEMILL_LIBRARY_PATH);

    IDPUHdr10CommandWriter* writer = create();
    _OrvaneHdrDynamicInfo withoutCurve = makeRecord(false);
    _OrvaneHdrDynamicInfo withCurve = makeRecord(true);

    struct Frame {
        const char* what;
        unsigned int panel;
        _OrvaneHdrDynamicInfo* record;
    } frames[] = {
        {"SDR layers only (sRGB and gamma 2.2 on an sRGB target)", 500, nullptr},
        {"HDR10+ layer without a curve of its own, 500-nit panel", 500, &withoutCurve},
        {"HDR10+ layer with a curve for a 1000-nit display, 500-nit panel", 500, &withCurve},
        {"the same record on a 2000-nit panel", 2000, &withCurve},
    };
    int failures = 0;
    for (const Frame& frame : frames) {
        quietLibrary(!showTraces);
        writer->setTargetInfo(HAL_DATASPACE_V0_SRGB, nullptr);
        writer->setTargetDisplayLuminance(0, frame.panel);
        writer->setLayerStaticMetadata(0, HAL_DATASPACE_V0_SRGB, 0, 100);
        writer->setLayerStaticMetadata(1, HAL_DATASPACE_TRANSFER_GAMMA2_2, 0, 100);
        writer->setLayerOpaqueData(2, frame.record, frame.record ? sizeof *frame.record : 0);
        if (frame.record) writer->setLayerStaticMetadata(2, HAL_DATASPACE_BT2020_PQ, 0, 4000);
        hdrCoef* block = writer->getParams();
        quietLibrary(false);

        fprintf(gReport, "\nframe: %s\n", frame.what);
        if (block == nullptr) {
            fprintf(gReport, "  getParams() failed\n");
            ++failures;
            continue;
        }
        fprintf(gReport, "  block ready, control words %u %u %u %u %u\n", block->hdr_ctrl, block->oetf_ctrl,
                block->eotf_ctrl, block->gm_ctrl, block->tm_ctrl);
        if (frame.record) printToneTable(*block);
    }
    fflush(gReport);
    delete writer;
    dlclose(library);
    return failures == 0 ? 0 : 1;
}
