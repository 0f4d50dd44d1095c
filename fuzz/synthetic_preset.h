#pragma once

// Preset documents made from formulas, for the fuzzers, the benchmarks and
// the stress tests: every table word is derived from the entry's number, so a
// block that received the wrong table shows it.

#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace tonemill::synthetic {

struct PresetShape {
    std::vector<std::string> eotfTransfers;   // transfer names ("st2084-pq", ...)
    std::vector<uint32_t> eotfLuminances;     // max_luminance keys, nits
    std::vector<std::string> oetfTransfers;
    std::vector<uint32_t> productPeaks;       // OETF root keys, nits
    std::vector<uint32_t> oetfLuminances;     // OETF keys within a root, nits
    std::vector<std::pair<std::string, std::string>> gamutMappings;  // source, target
};

// One table of `points` x-values (0 to 1023 on a 10-bit scale) and y-values
// that rise with the entry number `seed`.
inline void fillTable(Json::Value& entry, unsigned points, uint32_t seed) {
    Json::Value x(Json::arrayValue);
    Json::Value y(Json::arrayValue);
    for (unsigned i = 0; i < points; ++i) {
        x.append(Json::UInt(i * 1023u / (points - 1)));
        y.append(Json::UInt((seed * 7919u + i * 1021u) & 0xffffu));
    }
    entry["x-values"] = x;
    entry["y-values"] = y;
}

inline Json::Value makePresetDocument(const PresetShape& shape) {
    Json::Value document(Json::objectValue);
    uint32_t seed = 1;
    Json::Value eotf(Json::arrayValue);
    for (const std::string& transfer : shape.eotfTransfers) {
        for (uint32_t luminance : shape.eotfLuminances) {
            Json::Value entry(Json::objectValue);
            entry["function"] = transfer;
            entry["max_luminance"] = Json::UInt(luminance);
            fillTable(entry, 65, seed++);
            eotf.append(entry);
        }
    }
    Json::Value oetf(Json::arrayValue);
    for (const std::string& transfer : shape.oetfTransfers) {
        bool first = true;
        for (uint32_t peak : shape.productPeaks) {
            for (uint32_t luminance : shape.oetfLuminances) {
                Json::Value entry(Json::objectValue);
                entry["function"] = transfer;
                entry["product_peak"] = Json::UInt(peak);
                entry["max_luminance"] = Json::UInt(luminance);
                if (first) entry["default"] = true;
                first = false;
                fillTable(entry, 33, seed++);
                oetf.append(entry);
            }
        }
    }
    Json::Value gamut(Json::arrayValue);
    for (const auto& [source, target] : shape.gamutMappings) {
        Json::Value entry(Json::objectValue);
        entry["source"] = source;
        entry["target"] = target;
        Json::Value values(Json::arrayValue);
        for (int i = 0; i < 9; ++i) values.append(Json::Int(static_cast<int>(seed) * 10 - 4 * i));
        ++seed;
        entry["values"] = values;
        gamut.append(entry);
    }
    document["eotf"] = eotf;
    document["oetf"] = oetf;
    document["gamut_mapping"] = gamut;
    return document;
}

// Number of entries the document of `shape` holds.
inline size_t entryCount(const PresetShape& shape) {
    return shape.eotfTransfers.size() * shape.eotfLuminances.size() +
           shape.oetfTransfers.size() * shape.productPeaks.size() * shape.oetfLuminances.size() +
           shape.gamutMappings.size();
}

inline bool writePresetFile(const std::string& path, const PresetShape& shape) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << Json::writeString(builder, makePresetDocument(shape));
    return static_cast<bool>(out);
}

// Tables for the HDR transfers against SDR-gamma and PQ targets: what a
// display stack with HDR10, HLG and SDR layers needs.
inline PresetShape typicalShape() {
    PresetShape shape;
    shape.eotfTransfers = {"st2084-pq", "hlg", "linear", "gamma2.6"};
    shape.eotfLuminances = {1000, 4000};
    shape.oetfTransfers = {"gamma2.2", "srgb", "st2084-pq"};
    shape.productPeaks = {500, 1000};
    shape.oetfLuminances = {1000, 4000};
    shape.gamutMappings = {{"bt2020", "bt709"}, {"dci-p3", "bt709"}, {"bt2020", "dci-p3"},
                           {"bt709", "bt2020"}};
    return shape;
}

}  // namespace tonemill::synthetic
