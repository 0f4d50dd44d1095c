/*
 * Turns the parsed metadata into the work list of a simulation. Payloads that some frame shows
 * become host records, with byte-identical ones sharing an entry, and frames that carry metadata
 * are listed in order with the index of their record. The passes depend on each other: the first
 * finds the frame that shows a payload, the second converts and deduplicates, the third maps
 * frames through the payload table.
 */
#include "tools/host/SimulationPlan.h"

#include <string_view>
#include <unordered_map>

#include "tools/input/InputError.h"

namespace tonemill::tool {

SimulationPlan planSimulation(const MetadataInput& input, bool hostFramePerFrame) {
    SimulationPlan plan;
    plan.hostFramePerFrame = hostFramePerFrame;

    // -1 marks a payload that no frame refers to. For the others the first frame is kept, so that
    // an error can name it.
    std::vector<int64_t> firstFrameOfPayload(input.payloads.size(), -1);
    for (size_t f = 0; f < input.frames.size(); ++f) {
        const int32_t p = input.frames[f];
        if (p >= 0 && firstFrameOfPayload[size_t(p)] < 0) firstFrameOfPayload[size_t(p)] = int64_t(f);
    }

    // Payloads to host records; identical records are evaluated once.
    std::vector<int32_t> recordOfPayload(input.payloads.size(), -1);
    std::vector<_OrvaneHdrDynamicInfo>& records = plan.records;
    std::unordered_map<std::string_view, int32_t> known;
    records.reserve(input.payloads.size());
    known.reserve(input.payloads.size());
    for (size_t p = 0; p < input.payloads.size(); ++p) {
        if (firstFrameOfPayload[p] < 0) continue;  // not shown by any frame
        const _OrvaneHdrDynamicInfo record = toRecord(input.payloads[p]);
        if (record.num_bezier_curve_anchors > 14)
            throw InputError(describeInputProblem(input.path, firstFrameOfPayload[p], "num_bezier_curve_anchors",
                                                  "15 anchors; the host record takes at most 14, so this "
                                                  "metadata cannot be handed to the library"));
        records.push_back(record);
        // Keys point into `records`, whose storage was reserved up front and never moves.
        const std::string_view key(reinterpret_cast<const char*>(&records.back()), sizeof(_OrvaneHdrDynamicInfo));
        // For payloads A, B, A the third record is pushed at index 2, matches the key of index 0
        // and is popped again, so payload 2 maps to record 0.
        const auto [it, inserted] = known.emplace(key, static_cast<int32_t>(records.size() - 1));
        if (!inserted) records.pop_back();
        recordOfPayload[p] = it->second;
    }

    plan.frameNumbers.reserve(input.frames.size());
    plan.frameRecord.reserve(input.frames.size());
    for (size_t f = 0; f < input.frames.size(); ++f) {
        if (input.frames[f] < 0) {
            ++plan.framesWithoutMetadata;
            continue;
        }
        plan.frameNumbers.push_back(int64_t(f));
        plan.frameRecord.push_back(recordOfPayload[size_t(input.frames[f])]);
    }
    return plan;
}

}  // namespace tonemill::tool
