/*
 * Turns a finished run into the per-record and whole-simulation figures that the report and
 * summary show. A first pass over the frames counts each record's frames, builds its runs and
 * tallies scenes and missing blocks. A second pass copies in the run's results, decodes the tone
 * table and passes it to measureTable, whose two deviations then compete for the overall maxima.
 * Plan records, run records and analysis records share one index, which also becomes the id.
 */
#include "tools/output/SimulationAnalysis.h"

#include <algorithm>

#include "tools/common/Ictcp.h"
#include "tools/common/ToneCurve.h"

namespace tonemill::tool {

void measureTable(ReportRecord& r, const PanelRange& panel) {
    static const FastIctcp fast;  // the samples' PQ; the search uses the formula
    r.panel = panel;
    const double peak = panel.peak;
    const std::vector<Deviation> found = tableDeviations(
        toneCurveOf(r.adapted), r.table,
        {{[](double curveOutput, double tableOutput) { return std::fabs(tableOutput - curveOutput); }, {}},
         {[peak](double curveOutput, double tableOutput) {
              // Clamping comes before scaling, so outputs beyond full scale count as the panel's
              // peak: at 500 nits, 1.2 and 1.0 both become 500 and do not differ.
              return deltaEItpOfGreys(std::clamp(curveOutput, 0.0, 1.0) * peak,
                                      std::clamp(tableOutput, 0.0, 1.0) * peak);
          },
          [peak](double curveOutput, double tableOutput) {
              // Greys differ only in intensity, which leaves 720 times the PQ difference: 0.500
              // against 0.505 gives 3.6.
              return 720.0 * std::fabs(fast.pq(std::clamp(curveOutput, 0.0, 1.0) * peak) -
                                       fast.pq(std::clamp(tableOutput, 0.0, 1.0) * peak));
          }}});
    r.deviation = found[0];
    r.deviationItp = found[1];
}

SimulationAnalysis analyseSimulation(const SimulationPlan& plan, const SimulationRun& run, const PanelRange& panel) {
    SimulationAnalysis analysis;
    analysis.records.resize(plan.records.size());
    for (size_t i = 0; i < plan.frameCount(); ++i) {
        ReportRecord& r = analysis.records[size_t(plan.frameRecord[i])];
        ++r.frameCount;
        // A scene's first frame opens a run and later frames move its end, so frames 10, 11 and 12
        // give [10, 12]. The plan must start a scene at a record's first frame, since back() needs
        // an existing run.
        if (plan.startsScene(i)) {
            r.runs.push_back({plan.frameNumbers[i], plan.frameNumbers[i]});
            ++analysis.scenes;
        } else {
            r.runs.back().second = plan.frameNumbers[i];
        }
        if (!run.hostFrameOf(plan, i).blockReturned) ++analysis.framesWithoutBlock;
    }
    for (size_t r = 0; r < plan.records.size(); ++r) {
        ReportRecord& rr = analysis.records[r];
        const RecordAnalysis& a = run.records[r];
        rr.id = static_cast<int32_t>(r);
        rr.record = plan.records[r];
        rr.adapted = a.adapted;
        rr.sourcePeak = a.sourcePeak;
        rr.blockReturned = a.tableFromBlock;
        rr.table = decodeToneTable(a.tableX, a.tableY);
        measureTable(rr, panel);
        // Strictly greater: on a tie the earlier record stays, and if no deviation exceeds 0 the
        // record remains -1.
        if (rr.deviation.largest > analysis.largestDeviation) {
            analysis.largestDeviation = rr.deviation.largest;
            analysis.largestDeviationRecord = rr.id;
        }
        if (rr.deviationItp.largest > analysis.largestDeviationItp) {
            analysis.largestDeviationItp = rr.deviationItp.largest;
            analysis.largestDeviationItpRecord = rr.id;
        }
    }
    return analysis;
}

}  // namespace tonemill::tool
