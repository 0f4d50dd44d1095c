#include "tools/commands/PanelRecords.h"

#include <atomic>
#include <map>
#include <new>
#include <string>

#include "tools/common/InputError.h"
#include "tools/input/VideoDecoder.h"
#include "tools/output/SimulationAnalysis.h"

namespace tonemill::tool {

StaticPeak layerPeakOf(unsigned layerPeak, const StaticMetadata& film) {
    if (layerPeak > 0) return {layerPeak, "--layer-peak", false};
    return staticPeakOf(film);
}

StaticPeak layerPeakOfInput(unsigned layerPeak, const MetadataInput& input, int64_t maxPixels) {
    StaticMetadata film;
    if (layerPeak == 0 && isVideo(input.format)) {
        try {
            film = readFilmStaticMetadata(input.path, maxPixels);
        } catch (const std::bad_alloc&) {
            throw;  // memory ran out: not a fact about the film
        } catch (const std::exception&) {  // not decodable: nothing is known of it
        }
    }
    return layerPeakOf(layerPeak, film);
}

std::string describeLayerPeak(const StaticPeak& peak) {
    return std::to_string(peak.nits) + " cd/m2 (" + peak.source + ")";
}

FilmLayer readFilmLayer(const std::string& film, const std::string& metadata, unsigned layerPeak, int64_t maxPixels,
                        InputFormat format) {
    FilmLayer layer;
    MetadataInput own =
        readMetadata(film, metadata.empty() ? format : InputFormat::Auto, nullptr, PayloadNeed::NoneAccepted);
    layer.frames = int64_t(own.frames.size());
    layer.framePts = own.framePts;
    layer.notes = own.notes;
    if (own.wasCut() || metadata.empty()) {  // a cut film's frames are not all known
        layer.records = std::move(own);
        if (layer.records.wasCut()) return layer;
    } else {
        layer.records = readMetadata(metadata, format);
        layer.ownRecords = false;
        if (layer.records.wasCut()) return layer;
        if (int64_t(layer.records.frames.size()) != layer.frames)
            throw InputError(metadata + ": " + std::to_string(layer.records.frames.size()) +
                             " frames of metadata for the " + std::to_string(layer.frames) + " frames of " + film);
    }
    layer.filmStatic = readFilmStaticMetadata(film, maxPixels);
    layer.peak = layerPeakOf(layerPeak, layer.filmStatic);
    return layer;
}

DistinctRecords collectDistinctRecords(const MetadataInput& input) {
    DistinctRecords distinct;
    // Frames without a payload keep -1.
    distinct.recordOfFrame.assign(input.frames.size(), -1);
    std::map<std::string, int32_t> known;
    for (size_t f = 0; f < input.frames.size(); ++f) {
        if (input.frames[f] < 0) continue;
        const _OrvaneHdrDynamicInfo record = toRecord(input.payloads[size_t(input.frames[f])]);
        // Compared by bytes, so different payloads that convert to the same record share one
        // entry.
        const std::string key(reinterpret_cast<const char*>(&record), sizeof record);
        const auto [it, inserted] = known.emplace(key, int32_t(distinct.records.size()));
        if (inserted) {
            // Checking new records only is enough: a repeat has already passed. The error names
            // the first frame that carries the record.
            if (record.num_bezier_curve_anchors > 14)
                throw InputError(describeInputProblem(input.path, int64_t(f), "num_bezier_curve_anchors",
                                                      "15 anchors; the host record takes at most 14"));
            distinct.records.push_back({record, {}});
        }
        distinct.recordOfFrame[f] = it->second;
    }
    return distinct;
}

// Appends one result per panel to each record, in the order of panels. On false, results of
// earlier panels stay appended.
bool analyseOnPanels(std::vector<RecordOnPanels>& records, const std::vector<unsigned>& panels,
                     const HostSettings& base) {
    // These point into records, which must not grow or shrink while they are in use; appending to
    // perPanel moves no record.
    std::vector<const _OrvaneHdrDynamicInfo*> pointers;
    for (const RecordOnPanels& r : records) pointers.push_back(&r.record);
    for (unsigned panel : panels) {
        HostSettings settings = base;
        settings.panelPeak = panel;
        std::vector<HostFrameResult> host;
        std::atomic<size_t> done{0};
        if (!runHostFrames(pointers, settings, host, done, {})) return false;
        std::vector<const HostFrameResult*> hostPointers;
        for (const HostFrameResult& h : host) hostPointers.push_back(&h);
        std::vector<RecordAnalysis> analyses;
        analyseRecords(pointers, hostPointers, settings, analyses, done, {});
        for (size_t i = 0; i < records.size(); ++i) {
            ReportRecord rr;
            rr.id = static_cast<int32_t>(i);
            rr.record = records[i].record;
            rr.adapted = analyses[i].adapted;
            rr.sourcePeak = analyses[i].sourcePeak;
            rr.blockReturned = analyses[i].tableFromBlock;
            rr.table = decodeToneTable(analyses[i].tableX, analyses[i].tableY);
            measureTable(rr, {double(panel), double(settings.panelMin), double(settings.layerPeak)});
            records[i].perPanel.push_back(std::move(rr));
        }
    }
    return true;
}

bool hasSourcePeak(const RecordOnPanels& record) { return record.perPanel.front().sourcePeak > 0.0f; }

// The panel must be the one r was measured for, since the EETF takes its peak from r.panel.
ToneSetup toneSetupFor(const ReportRecord& r, unsigned panel) {
    ToneSetup s;
    s.curve = toneCurveOf(r.adapted);
    s.table = r.table;
    s.sourcePeak = r.sourcePeak;
    s.panelPeak = panel;
    s.eetf = makeBt2390Eetf({r.panel.layerPeak, 0.0, r.panel.peak, r.panel.min});
    return s;
}

}  // namespace tonemill::tool
