/*
 * Tells the same simulation twice: as the data behind the HTML report and as plain text on a
 * stream. Both draw on the setup, the plan, the run and the analysis, so their counts and maxima
 * agree. Per-frame values are looked up through the plan's record index, because the run holds its
 * results per distinct record. Neither function changes its inputs, but the analysis must be
 * complete before either is called.
 */
#include "tools/output/SimulationSummary.h"

#include <algorithm>
#include <cmath>

#include "tonemill/hdrCoef.h"

namespace tonemill::tool {

namespace {

// Four decimals, as in the printed summary, where std::to_string would give six: 0.51234 becomes
// "0.5123".
std::string itpText(double value) {
    char text[32];
    snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

// Builds the page's content by value, so the result does not depend on the analysis or plan
// staying alive. The timeline vectors are filled in step with the frame numbers and must keep the
// same length, one entry per frame.
ReportData simulationReport(const SimulationSetup& setup, const SimulationPlan& plan, const SimulationRun& run,
                            const SimulationAnalysis& analysis) {
    const size_t frameCount = plan.frameCount();
    ReportData report;
    report.title = "tonemill simulate: " + setup.input;
    // Blocks are counted by subtraction: 1000 frames with 40 lacking one read "960 of 1000". A
    // largest-deviation record of -1 means that nothing exceeded 0, and a dash is shown in place
    // of a number and record.
    report.facts = {
        {"input", setup.input + " (" + setup.format + ")"},
        {"frames", std::to_string(frameCount) + " simulated" +
                       (plan.framesWithoutMetadata ? ", " + std::to_string(plan.framesWithoutMetadata) +
                                                         " before the first metadata skipped"
                                                   : std::string())},
        {"distinct records",
         std::to_string(plan.records.size()) + " in " + std::to_string(analysis.scenes) + " scenes"},
        {"panel", setup.panel},
        {"target dataspace", setup.target},
        {"layers", setup.layers},
        {"blocks", std::to_string(frameCount - analysis.framesWithoutBlock) + " of " + std::to_string(frameCount) +
                       " frames got a block from getParams()"},
        {"largest table deviation", analysis.largestDeviationRecord < 0
                                        ? std::string("-")
                                        : std::to_string(analysis.largestDeviation) + " of full output (record " +
                                              std::to_string(analysis.largestDeviationRecord) + ")"},
        {"largest table deviation in ΔE ITP",
         analysis.largestDeviationItpRecord < 0
             ? std::string("-")
             : itpText(analysis.largestDeviationItp) + " on greys (record " +
                   std::to_string(analysis.largestDeviationItpRecord) + ")"},
    };
    // Added after the fixed list so that a run without a preset has no empty row.
    if (!setup.preset.empty()) report.facts.push_back({"preset", setup.preset});
    report.notes = setup.inputNotes;
    for (const auto& [text, count] : run.logMessages)
        report.notes.push_back("library log, " + std::to_string(count) + " times: " + text);
    // All records are copied whatever the limit; chartLimit only decides how many are drawn with
    // curves.
    report.records = analysis.records;
    report.chartLimit = setup.reportRecords;

    report.frameNumbers = plan.frameNumbers;
    report.sourcePeak.reserve(frameCount);
    report.adaptedKneeX.reserve(frameCount);
    report.adaptedKneeY.reserve(frameCount);
    // Spreads the per-record results over the frames: with frameRecord 0, 0, 1 the source peak of
    // record 0 is entered twice, then that of record 1.
    for (size_t i = 0; i < frameCount; ++i) {
        const RecordAnalysis& a = run.records[size_t(plan.frameRecord[i])];
        report.sourcePeak.push_back(a.sourcePeak);
        report.adaptedKneeX.push_back(a.adapted.knee_point_x);
        report.adaptedKneeY.push_back(a.adapted.knee_point_y);
    }
    return report;
}

// Prints from the same figures as the report, plus the job count, host frames and times. It names
// the output files as written, so it belongs after writeSimulationOutputs has returned.
void printSimulationSummary(FILE* s, const SimulationSetup& setup, const SimulationPlan& plan,
                            const SimulationRun& run, const SimulationAnalysis& analysis,
                            const SimulationTimes& times) {
    const size_t frameCount = plan.frameCount();
    // The limits start inverted so that the first record replaces both ends; a single record gives
    // equal low and high. With no records they stay inverted, which is why the ranges are printed
    // only when there are some.
    float peakLow = INFINITY, peakHigh = -INFINITY;
    unsigned kneeLow = 65535, kneeHigh = 0;
    // Goes over distinct records, not frames: a record shown for many frames cannot change a
    // minimum or maximum more than once.
    for (const RecordAnalysis& r : run.records) {
        peakLow = std::min(peakLow, r.sourcePeak);
        peakHigh = std::max(peakHigh, r.sourcePeak);
        kneeLow = std::min<unsigned>(kneeLow, r.adapted.knee_point_x);
        kneeHigh = std::max<unsigned>(kneeHigh, r.adapted.knee_point_x);
    }
    fprintf(s, "tonemill simulate: %s (%s)\n", setup.input.c_str(), setup.format.c_str());
    for (const std::string& note : setup.inputNotes) fprintf(s, "  note: %s\n", note.c_str());
    fprintf(s, "  panel: %s; target dataspace %s\n", setup.panel.c_str(), setup.target.c_str());
    fprintf(s, "  layers: %s\n", setup.layers.c_str());
    fprintf(s, "  frames: %zu simulated", frameCount);
    if (plan.framesWithoutMetadata)
        fprintf(s, ", %zu before the first metadata skipped", plan.framesWithoutMetadata);
    fprintf(s, "; %zu distinct records in %zu scenes\n", plan.records.size(), analysis.scenes);
    fprintf(s, "  host frames run: %zu (%s), %u job%s\n", plan.hostFrameCount(),
            plan.hostFramePerFrame ? "every frame" : "one per distinct record", setup.jobs,
            setup.jobs == 1 ? "" : "s");
    fprintf(s, "  blocks: %zu of %zu frames got a block from getParams()\n", frameCount - analysis.framesWithoutBlock,
            frameCount);
    // Without this check an empty plan would print a range from inf to -inf.
    if (!plan.records.empty()) {
        fprintf(s, "  source peak: %g to %g nits; adapted knee point x: %u to %u (/4095)\n", double(peakLow),
                double(peakHigh), kneeLow, kneeHigh);
        // Unlike the report's dash, a run in which no deviation exceeded 0 prints 0.000000 and
        // record -1 here.
        fprintf(s, "  largest table deviation: %.6f of full output (record %d)\n", analysis.largestDeviation,
                analysis.largestDeviationRecord);
        fprintf(s, "  largest table deviation in ΔE ITP: %.4f on greys (record %d)\n", analysis.largestDeviationItp,
                analysis.largestDeviationItpRecord);
    }
    // The message is passed as an argument, not as the format, so a percent sign in it prints as
    // it stands.
    for (const auto& [text, count] : run.logMessages)
        fprintf(s, "  library log (%zu times): %s\n", count, text.c_str());
    const char* out = setup.out.c_str();
    // There is one block per frame, including frames that got none from getParams(), so blocks.bin
    // holds frameCount times sizeof(hdrCoef) bytes and frame i starts at i times that size.
    fprintf(s, "  wrote %s/blocks.bin (%zu blocks of %zu bytes), %s/frames.csv, %s/report.html\n", out, frameCount,
            sizeof(hdrCoef), out, out);
    fprintf(s, "  time: %.3f s (read %.3f, host frames %.3f, curves %.3f, write %.3f)\n", times.total, times.read,
            times.hostFrames, times.curves, times.write);
    fflush(s);
}

}  // namespace tonemill::tool
