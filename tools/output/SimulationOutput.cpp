/*
 * Writes a simulation's three output files at the same time, one writer for each. The report's
 * data is built first, and the writers then only read the shared plan, run and report. Two atomic
 * counters carry their progress to the bar, and the folder is committed last.
 */
#include "tools/output/SimulationOutput.h"

#include <atomic>
#include <functional>

#include "tools/common/FileHandle.h"
#include "tools/common/ParallelFor.h"
#include "tools/common/Progress.h"
#include "tools/output/FramesCsv.h"
#include "tools/output/OutputFolder.h"
#include "tools/output/Report.h"

namespace tonemill::tool {

void writeSimulationOutputs(const SimulationSetup& setup, const SimulationPlan& plan, const SimulationRun& run,
                            const SimulationAnalysis& analysis, bool showProgress) {
    const ReportData report = simulationReport(setup, plan, run, analysis);
    const size_t frameCount = plan.frameCount();
    OutputFolder folder(setup.out, "simulate");
    std::atomic<size_t> blocksDone{0}, rowsDone{0};
    const std::function<void()> writers[] = {
        [&] {
            writeFile(folder.file("blocks.bin"), [&](FILE* blocks) {
                for (size_t i = 0; i < frameCount; ++i) {
                    fwrite(&run.hostFrameOf(plan, i).block, sizeof(hdrCoef), 1, blocks);
                    // Stored once every 4096 frames to keep the shared counter cheap; the exact
                    // count follows after the loop.
                    if ((i & 0xfff) == 0) blocksDone = i;
                }
            });
            blocksDone = frameCount;
        },
        [&] {
            writeFile(folder.file("frames.csv"), [&](FILE* csv) { writeFramesCsv(csv, plan, run, rowsDone); });
            rowsDone = frameCount;
        },
        [&] { writeFile(folder.file("report.html"), [&](FILE* html) { writeReport(html, report); }); },
    };
    {
        // Blocks and CSV rows each count every frame, hence twice the frame count; the HTML page
        // adds nothing to the bar.
        Progress progress(showProgress, "writing", 2 * frameCount);
        parallelFor(
            std::size(writers), std::size(writers),
            [&](size_t first, size_t end) {
                for (size_t w = first; w < end; ++w) writers[w]();
            },
            [&] { progress.update(blocksDone.load() + rowsDone.load()); });
    }
    // Must stay after parallelFor: an exception leaving that call skips the commit.
    folder.commit();
}

}  // namespace tonemill::tool
