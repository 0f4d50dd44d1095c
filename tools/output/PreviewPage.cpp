#include "tools/output/PreviewPage.h"

#include <cmath>

namespace tonemill::tool {

namespace {

std::string general(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Nits as people write them: 10000, 203, 0.1, 97.45.
std::string nits(double value) {
    char text[64];
    snprintf(text, sizeof text, value >= 1000.0 ? "%.0f" : "%.4g", value);
    return text;
}

std::string percent(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f%%", value);
    return text;
}

const char* kPreviewStyle = R"(
body{max-width:none}
.item{border:1px solid #ddd;border-radius:6px;padding:12px;margin:18px 0}
.row{border-top:1px solid #eee;padding:10px 0}
.pictures{display:flex;flex-wrap:wrap;gap:10px}
figure{margin:0;width:320px}figure img{width:320px;display:block;background:#000}
figcaption{font-size:12px;color:#444}
.frame{position:relative}
.label{position:absolute;font:9px/1.1 system-ui,sans-serif;color:#fff;background:rgba(0,0,0,.55);padding:0 2px;
 transform:translate(-50%,-50%);white-space:nowrap}
.scale{display:inline-block;width:120px;height:10px;vertical-align:middle;
 background:linear-gradient(90deg,#000,#f00 33.3%,#ff0 66.7%,#fff)}
table.patches td,table.patches th{padding:1px 10px 1px 0;text-align:right}
table.patches th:first-child,table.patches td:first-child{text-align:left}
)";

// A picture with, for chart pictures, each patch's nits on the panel written
// over it ("source -> panel"), placed in percent of the picture.
std::string figure(const std::string& file, const std::string& caption, const PreviewItem& item,
                   const std::vector<PatchReading>& patches, double PatchReading::*panelNits) {
    std::string html = "<figure><div class=\"frame\"><a href=\"" + htmlEscape(file) + "\"><img src=\"" +
                       htmlEscape(file) + "\" alt=\"" + htmlEscape(caption) + "\" loading=\"lazy\"></a>";
    if (panelNits != nullptr && item.width > 0 && item.height > 0) {
        for (const PatchReading& p : patches) {
            const double cx = 100.0 * (p.patch.x + p.patch.width / 2.0) / item.width;
            const double cy = 100.0 * (p.patch.y + p.patch.height / 2.0) / item.height;
            html += "<span class=\"label\" style=\"left:" + general(cx) + "%;top:" + general(cy) + "%\">" +
                    nits(p.sourceNits) + "<br>&rarr;" + nits(p.*panelNits) + "</span>";
        }
    }
    return html + "</div><figcaption>" + caption + "</figcaption></figure>";
}

std::string patchTable(const PreviewRow& row) {
    std::string html = "<table class=\"patches\"><tr><th>patch</th><th>source (nits)</th><th>ideal</th>"
                       "<th>table</th><th>clip</th></tr>";
    for (const PatchReading& p : row.patches)
        html += "<tr><td>" + htmlEscape(p.patch.name) + "</td><td>" + nits(p.sourceNits) + "</td><td>" +
                nits(p.idealNits) + "</td><td>" + nits(p.tableNits) + "</td><td>" + nits(p.clipNits) +
                "</td></tr>";
    return html + "</table>";
}

}  // namespace

void writePreviewPage(FILE* out, const PreviewPageData& d) {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(d.title) +
            "</title><style>" + reportStyleSheet() + kPreviewStyle + "</style></head><body>\n";
    html += "<h1>" + htmlEscape(d.title) + "</h1>\n<table class=\"facts\">";
    for (const auto& [name, value] : d.facts)
        html += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>";
    html += "</table>\n";
    for (const std::string& note : d.notes) html += "<p class=\"note\">" + htmlEscape(note) + "</p>\n";
    html += "<p class=\"note\"><b>ideal</b>: the adapted curve in double precision; <b>table</b>: the block's 33 "
            "points, gain interpolated linearly between them; <b>clip</b>: no tone mapping, linear light over the "
            "panel peak, clipped; <b>difference</b>: the largest channel difference between ideal and table in "
            "normalised output (1 = panel peak), amplified to the scale shown. On chart pictures each patch reads "
            "<i>source nits &rarr; panel nits</i> (maxRGB).</p>\n";
    html += "<div class=\"legend\"><span><i style=\"color:#999;border-top-style:dashed\"></i>identity</span>"
            "<span><i style=\"color:#e08a00;border-top-style:dashed\"></i>the record's own curve</span>"
            "<span><i style=\"color:#1f5fbf\"></i>curve adapted to the panel</span>"
            "<span><i style=\"color:#d62728\"></i>33-point table</span></div>\n";

    for (const PreviewItem& item : d.items) {
        html += "<div class=\"item\"><h2>" + htmlEscape(item.heading) + "</h2>\n<table class=\"facts\">";
        for (const auto& [name, value] : item.facts)
            html += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>";
        html += "</table>\n";
        for (const PreviewRow& row : item.rows) {
            const ReportRecord& r = row.record;
            const bool chart = !row.patches.empty();
            html += "<div class=\"row\"><h3>Panel " + std::to_string(row.panelPeak) + " nits</h3>\n";
            html += "<table class=\"facts\"><tr><th>source peak</th><td>" + general(r.sourcePeak) +
                    " nits (input 1 of the curve)</td></tr>";
            if (r.table.empty()) {
                html += "<tr><th>table</th><td class=\"warn\">no table</td></tr>";
            } else {
                html += "<tr><th>largest deviation</th><td>" + general(r.deviation.largest) +
                        " of full output at input " + general(r.deviation.atInput) +
                        " (the report's, table against curve)</td></tr>";
            }
            html += "<tr><th>largest pixel difference</th><td>" + general(row.largestDifference) +
                    " of full output (" + percent(100.0 * row.largestDifference) + ")</td></tr>";
            html += "<tr><th>difference scale</th><td>0 <span class=\"scale\"></span> " +
                    general(row.differenceScale) + " of full output (amplified " +
                    general(1.0 / row.differenceScale) + "&times;)</td></tr>";
            if (!r.blockReturned)
                html += "<tr><th>block</th><td class=\"warn\">getParams() returned no block; the table comes "
                        "from meta2lut_dtm</td></tr>";
            html += "</table>\n<div class=\"pictures\">";
            html += figure(row.idealFile, "ideal (adapted curve)", item, row.patches,
                           chart ? &PatchReading::idealNits : nullptr);
            html += figure(row.tableFile, "table (33 points)", item, row.patches,
                           chart ? &PatchReading::tableNits : nullptr);
            html += figure(row.clipFile, "clip (no tone mapping)", item, row.patches,
                           chart ? &PatchReading::clipNits : nullptr);
            html += figure(row.differenceFile,
                           "difference ideal vs table, white = " + general(row.differenceScale), item, {}, nullptr);
            html += "</div>\n<div class=\"charts\">" + recordCurveChart(r) + recordGainChart(r) + "</div>\n";
            if (chart) html += patchTable(row);
            html += "</div>\n";
        }
        html += "</div>\n";
    }
    html += "</body></html>\n";
    fwrite(html.data(), 1, html.size(), out);
}

void writePreviewCsv(FILE* out, const PreviewPageData& d) {
    fprintf(out, "picture,panel_nits,record,source_peak_nits,largest_deviation,largest_pixel_difference,patch,"
                 "patch_source_nits,ideal_nits,table_nits,clip_nits\n");
    for (const PreviewItem& item : d.items) {
        for (const PreviewRow& row : item.rows) {
            char start[256];
            snprintf(start, sizeof start, "%s,%u,%d,%.9g,%.9g,%.9g", item.name.c_str(), row.panelPeak, row.record.id,
                     double(row.record.sourcePeak), row.record.deviation.largest, row.largestDifference);
            if (row.patches.empty()) fprintf(out, "%s,,,,,\n", start);
            for (const PatchReading& p : row.patches)
                fprintf(out, "%s,%s,%.9g,%.9g,%.9g,%.9g\n", start, p.patch.name.c_str(), p.sourceNits, p.idealNits,
                        p.tableNits, p.clipNits);
        }
    }
}

}  // namespace tonemill::tool
