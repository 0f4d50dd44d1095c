#include "tools/output/SimulationAnalysis.h"

#include "tools/common/ToneCurve.h"

namespace tonemill::tool {

SimulationAnalysis analyseSimulation(const SimulationPlan& plan, const SimulationRun& run) {
    SimulationAnalysis analysis;
    analysis.records.resize(plan.records.size());
    for (size_t i = 0; i < plan.frameCount(); ++i) {
        ReportRecord& r = analysis.records[size_t(plan.frameRecord[i])];
        ++r.frameCount;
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
        rr.deviation = tableDeviation(toneCurveOf(a.adapted), rr.table);
        if (rr.deviation.largest > analysis.largestDeviation) {
            analysis.largestDeviation = rr.deviation.largest;
            analysis.largestDeviationRecord = rr.id;
        }
    }
    return analysis;
}

}  // namespace tonemill::tool
