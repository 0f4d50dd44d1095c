#include "tools/output/PreviewPage.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tonemill::tool {

namespace {

// Four significant digits, trailing zeros dropped: 0.0123456 gives 0.01235. From 10000 up this
// format turns to exponents (1e+04), which nits() avoids.
std::string general(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Nits as people write them: 10000, 203, 0.1, 97.45.
std::string nits(double value) {
    char text[64];
    // Whole nits from 1000 up, since four significant digits would print 10000 as 1e+04. Below
    // that the digits go to dark values: 0.0051234 gives 0.005123, and 999.96 still rounds to a
    // plain 1000.
    snprintf(text, sizeof text, value >= 1000.0 ? "%.0f" : "%.4g", value);
    return text;
}

std::string percent(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.2f%%", value);
    return text;
}

std::string jnd(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// The gradient covers 0 to 3 JND, so its stops at one and two thirds are 1 (blue) and 2 (yellow).
// The tick row is 152 px wide to match the 150 px strip with its two 1 px borders. Change these
// stops and the ticks in jndLegend() together.
const char* kPreviewStyle = R"(
body{max-width:none}
.item{border:1px solid #ddd;border-radius:6px;padding:12px;margin:18px 0}
.row{border-top:1px solid #eee;padding:10px 0}
.pictures{display:flex;flex-wrap:wrap;gap:10px;align-items:flex-start}
figure{margin:0;width:320px}figure.wide{width:640px}figure img{width:100%;display:block;background:#000;cursor:zoom-in}
figcaption{font-size:12px;color:#444}
.patchrow{position:relative;height:30px;border-bottom:1px dotted #ddd}
.patchlabel{position:absolute;top:1px;font:12px/14px system-ui,sans-serif;color:#222;text-align:center;white-space:nowrap}
.jndscale{display:inline-block;width:150px;height:12px;vertical-align:middle;border:1px solid #999;
 background:linear-gradient(90deg,#000,#2659ff 33.33%,#ffd900 66.67%,#fff)}
.jndticks{display:inline-flex;width:152px;justify-content:space-between;font-size:12px;color:#444;vertical-align:middle}
table.patches td,table.patches th{padding:1px 10px 1px 0;text-align:right}
table.patches th:first-child,table.patches td:first-child{text-align:left}
.ab{margin:10px 0 4px}.ab label{margin-right:12px;font-size:13px}
.abview{position:relative;display:inline-block;max-width:100%;margin-top:6px;line-height:0;background:#000}
.abview img{display:block;max-width:100%}.abview img.a{position:absolute;left:0;top:0}
.abline{position:absolute;top:0;bottom:0;width:0;border-left:1px solid #fff;pointer-events:none}
.abtag{position:absolute;top:4px;font:12px/1.3 system-ui,sans-serif;color:#fff;background:rgba(0,0,0,.6);padding:1px 5px}
#zoom{display:none;position:fixed;inset:0;background:rgba(0,0,0,.92);overflow:auto;z-index:10;cursor:zoom-out}
#zoom.on{display:block}#zoom img{display:block;margin:0 auto}
#zoom p{color:#ddd;font-size:13px;margin:6px 12px}
)";

// The page's script: the full-size view of a clicked picture, and each A/B
// view's wipe and swap. Nothing is fetched.
const char* kPreviewScript = R"(
(function(){
var zoom=document.getElementById('zoom'),zimg=zoom.querySelector('img'),zcap=zoom.querySelector('p');
document.querySelectorAll('img.zoomable').forEach(function(img){
 img.addEventListener('click',function(){zimg.src=img.getAttribute('src');zcap.textContent=img.alt+' (full size; click or Esc to close)';zoom.className='on';});
});
zoom.addEventListener('click',function(){zoom.className='';});
document.addEventListener('keydown',function(e){if(e.key==='Escape')zoom.className='';});
document.querySelectorAll('.ab').forEach(function(ab){
 var a=ab.querySelector('select.a'),b=ab.querySelector('select.b'),wipe=ab.querySelector('input'),
  ia=ab.querySelector('img.a'),ib=ab.querySelector('img.b'),line=ab.querySelector('.abline'),
  ta=ab.querySelector('.abtag.a'),tb=ab.querySelector('.abtag.b');
 function show(){
  ia.src=a.value;ib.src=b.value;ia.alt=a.options[a.selectedIndex].text;ib.alt=b.options[b.selectedIndex].text;
  ta.textContent='A: '+ia.alt;tb.textContent='B: '+ib.alt;
  var w=Number(wipe.value);ia.style.clipPath='inset(0 '+(100-w)+'% 0 0)';line.style.left=w+'%';
  ta.style.left='4px';tb.style.right='4px';
 }
 a.addEventListener('change',show);b.addEventListener('change',show);wipe.addEventListener('input',show);
 ab.querySelector('button').addEventListener('click',function(){var t=a.value;a.value=b.value;b.value=t;show();});
 show();
});
})();
)";

// A picture that opens at full size when clicked.
std::string picture(const std::string& file, const std::string& alt) {
    // The script binds its click handler to this class and reuses src and alt for the full-size
    // view and its caption. Callers pass plain text: both values are escaped for their attributes,
    // so an HTML entity in alt would show up literally.
    return "<img class=\"zoomable\" src=\"" + htmlEscape(file) + "\" alt=\"" + htmlEscape(alt) + "\" loading=\"lazy\">";
}

// Under a chart picture, each patch's reading on the panel in its own strip
// per row of patches, at the patch's place across: "source" over "-> panel"
// nits (maxRGB), 12 px, clear of the picture.
std::string patchLabels(const PreviewItem& item, const std::vector<PatchReading>& patches,
                        double PatchReading::*panelNits) {
    // Patches with the same top edge share a strip. The map's ordering puts the strips in the
    // picture's order from top to bottom, and patches keep their given order within one. The
    // pointers refer into the caller's vector, which outlives this map.
    std::map<int, std::vector<const PatchReading*>> rows;  // by the patches' top edge
    for (const PatchReading& p : patches) rows[p.patch.y].push_back(&p);
    std::string html;
    for (const auto& [top, row] : rows) {
        html += "<div class=\"patchrow\">";
        for (const PatchReading* p : row) {
            // Percentages keep the labels under their patches at whatever size the browser shows
            // the image: x 480 and width 240 in a 1920 wide picture give left 25% and width 12.5%.
            // The item's width must not be zero, which figure() checks before calling.
            const double left = 100.0 * p->patch.x / item.width, width = 100.0 * p->patch.width / item.width;
            html += "<span class=\"patchlabel\" style=\"left:" + general(left) + "%;width:" + general(width) +
                    "%\" title=\"" + htmlEscape(p->patch.name) + "\">" + nits(p->sourceNits) + "<br>&rarr;" +
                    nits(p->*panelNits) + "</span>";
        }
        html += "</div>";
    }
    return html;
}

// A rendering with its caption and, for chart pictures, the patch labels.
std::string figure(const std::string& file, const std::string& caption, const PreviewItem& item,
                   const std::vector<PatchReading>& patches, double PatchReading::*panelNits) {
    // The member pointer selects which rendering's reading goes under this picture, and null asks
    // for no labels. patchLabels() divides by the item's width and reads through the pointer
    // without a test of its own, so all three conditions belong here.
    const bool chart = panelNits != nullptr && item.width > 0 && !patches.empty();
    std::string html = std::string("<figure") + (chart ? " class=\"wide\"" : "") + ">" + picture(file, caption);
    if (chart) html += patchLabels(item, patches, panelNits);
    return html + "<figcaption>" + caption + "</figcaption></figure>";
}

// The map's scale; `under`: its numbers on a line of their own.
std::string jndLegend(bool under = true) {
    // The ticks are spread evenly, which puts 1 and 2 at thirds of the strip, under the gradient's
    // blue and yellow stops. The explanatory note passes false to keep strip and ticks in the
    // running text.
    return std::string("<span class=\"jndscale\"></span>") + (under ? "<br>" : " ") + "<span class=\"jndticks\"><span>0</span><span>1</span><span>2</span>"
           "<span>3+ JND</span></span>";
}

// The caption contains the legend's markup, so unlike in figure() it cannot double as alt text.
// alt spells the Greek letter directly, since an entity would be escaped there.
std::string deltaEFigure(const PreviewRow& row) {
    const bool chart = !row.patches.empty();
    return std::string("<figure") + (chart ? " class=\"wide\"" : "") + ">" +
           picture(row.deltaEFile, "ΔE ITP of table against ideal, " + std::to_string(row.panelPeak) + " nits") +
           "<figcaption>&Delta;E ITP, table against ideal: " + jndLegend() + "</figcaption></figure>";
}

std::string itpStats(const DeltaEStats& s) {
    return "largest " + jnd(s.largest) + ", 99th percentile " + jnd(s.p99) + ", " + percent(100.0 * s.shareAbove1) +
           " of pixels above 1 JND";
}

std::string patchTable(const PreviewRow& row) {
    std::string html = "<table class=\"patches\"><tr><th>patch</th><th>source (nits)</th><th>ideal</th>"
                       "<th>table</th><th>BT.2390</th><th>clip</th><th>&Delta;E ITP table</th></tr>";
    for (const PatchReading& p : row.patches)
        html += "<tr><td>" + htmlEscape(p.patch.name) + "</td><td>" + nits(p.sourceNits) + "</td><td>" +
                nits(p.idealNits) + "</td><td>" + nits(p.tableNits) + "</td><td>" + nits(p.bt2390Nits) +
                "</td><td>" + nits(p.clipNits) + "</td><td>" + jnd(p.deltaEItpTable) + "</td></tr>";
    return html + "</table>";
}

// The renderings of a picture, on every panel, by name and file.
std::vector<std::pair<std::string, std::string>> renderingsOf(const PreviewItem& item) {
    std::vector<std::pair<std::string, std::string>> list;
    for (const PreviewRow& row : item.rows) {
        const std::string panel = std::to_string(row.panelPeak) + " nits: ";
        const std::pair<const char*, const std::string*> files[] = {{"ideal", &row.idealFile},
                                                                   {"table", &row.tableFile},
                                                                   {"BT.2390", &row.bt2390File},
                                                                   {"clip", &row.clipFile},
                                                                   {"ΔE ITP map", &row.deltaEFile}};
        for (const auto& [name, file] : files)
            if (!file->empty()) list.push_back({panel + name, *file});  // the static path has two
    }
    return list;
}

// Two renderings of one picture over each other: A on the left of the wipe,
// B on the right; the button swaps them.
std::string abView(const PreviewItem& item) {
    const auto list = renderingsOf(item);
    // Each row adds five entries, so this returns early just for an item without rows, where the
    // preselected index 1 would not exist.
    if (list.size() < 2) return "";
    // The option's value is the picture file and its text the rendering's name; the script copies
    // the first into the image source and the second into the alt text and the A and B tags.
    auto options = [&](size_t chosen) {
        std::string html;
        for (size_t i = 0; i < list.size(); ++i)
            html += "<option value=\"" + htmlEscape(list[i].second) + "\"" + (i == chosen ? " selected" : "") + ">" +
                    htmlEscape(list[i].first) + "</option>";
        return html;
    };
    // A starts as the table and B as ideal; the images have no source until the script's first
    // show(). Image b stays in the flow and sizes the box, while a lies over it and is clipped
    // from the right: at wipe 50 the left half shows A.
    return "<div class=\"ab\"><b>A/B</b> <label>A <select class=\"a\">" + options(1) +
           "</select></label><label>B <select class=\"b\">" + options(0) +
           "</select></label><button type=\"button\">swap A and B</button> <label>wipe <input type=\"range\" "
           "min=\"0\" max=\"100\" value=\"50\"></label><br><div class=\"abview\"><img class=\"b\" alt=\"\">"
           "<img class=\"a\" alt=\"\"><div class=\"abline\"></div><span class=\"abtag a\"></span>"
           "<span class=\"abtag b\"></span></div></div>\n";
}

// The warning of a video frame whose pixels lie above the curve's input
// range (the chart spans all of PQ on purpose: it gets none).
std::string aboveSourcePeakWarning(const PreviewItem& item) {
    const PreviewRow* worst = nullptr;
    if (!item.rows.empty() && !item.rows.front().patches.empty()) return "";
    for (const PreviewRow& row : item.rows)
        if (!row.staticPath && (worst == nullptr || row.shareAboveSourcePeak > worst->shareAboveSourcePeak)) worst = &row;
    if (worst == nullptr || !(worst->shareAboveSourcePeak > kAboveSourcePeakWarning)) return "";
    return "<p class=\"warn\">" + percent(100.0 * worst->shareAboveSourcePeak) +
           " of this picture's pixels are brighter than the curve's source peak (" +
           general(worst->record.sourcePeak) + " nits, input 1), more than " +
           percent(100.0 * kAboveSourcePeakWarning) +
           ": the curve holds them all at its top, so the metadata does not describe this picture. "
           "<code>tonemill analyze</code> measures the pictures against their metadata.</p>\n";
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
            "points, gain interpolated linearly between them; <b>BT.2390</b>: what a display does with the layer's "
            "static metadata alone (the BT.2390 EETF from the layer's peak and black 0 to the panel's peak and "
            "minimum, on maxRGB, the colour scaled by the same ratio); <b>clip</b>: no tone mapping, linear light "
            "over the panel peak, clipped; <b>&Delta;E ITP</b>: the colour difference of table against ideal as "
            "the panel shows them (BT.2124; 1 is about one just noticeable difference), on a fixed scale: "
            + jndLegend(false) + ". Click a picture to see it at full size; the A/B view of each picture lays any two "
            "of its renderings over each other. Under chart pictures each patch reads <i>source nits &rarr; panel "
            "nits</i> (maxRGB).</p>\n";
    html += "<div class=\"legend\"><span><i style=\"color:#999;border-top-style:dashed\"></i>identity</span>"
            "<span><i style=\"color:#e08a00;border-top-style:dashed\"></i>the record's own curve</span>"
            "<span><i style=\"color:#1f5fbf\"></i>curve adapted to the panel</span>"
            "<span><i style=\"color:#d62728\"></i>33-point table</span>"
            "<span><i style=\"color:#2ca02c;border-top-style:dotted\"></i>BT.2390 EETF</span></div>\n";

    for (const PreviewItem& item : d.items) {
        html += "<div class=\"item\"><h2>" + htmlEscape(item.heading) + "</h2>\n<table class=\"facts\">";
        for (const auto& [name, value] : item.facts)
            html += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>";
        html += "</table>\n";
        html += aboveSourcePeakWarning(item);
        html += abView(item);
        for (const PreviewRow& row : item.rows) {
            const ReportRecord& r = row.record;
            const bool chart = !row.patches.empty();
            html += "<div class=\"row\"><h3>Panel " + std::to_string(row.panelPeak) + " nits</h3>\n";
            if (row.staticPath) {
                html += "<table class=\"facts\"><tr><th>static path</th><td>no dynamic record: the panel shows the "
                        "frame with the layer's static metadata alone, by the BT.2390 EETF from " +
                        general(r.sourcePeak) + " nits</td></tr><tr><th>above the static peak</th><td>" +
                        percent(100.0 * row.shareAboveSourcePeak) + " of pixels</td></tr></table>\n<div class=\"pictures\">";
                html += figure(row.bt2390File, "BT.2390 (static metadata)", item, row.patches, nullptr);
                html += figure(row.clipFile, "clip (no tone mapping)", item, row.patches, nullptr);
                html += "</div>\n</div>\n";
                continue;
            }
            html += "<table class=\"facts\"><tr><th>source peak</th><td>" + general(r.sourcePeak) +
                    " nits (input 1 of the curve)</td></tr>";
            if (r.table.empty()) {
                html += "<tr><th>table</th><td class=\"warn\">no table</td></tr>";
            } else {
                html += "<tr><th>largest deviation</th><td>" + general(r.deviation.largest) +
                        " of full output at input " + general(r.deviation.atInput) +
                        " (the report's, table against curve); in &Delta;E ITP " + itpDeviationText(r) +
                        "</td></tr>";
            }
            html += "<tr><th>&Delta;E ITP, table</th><td>" + itpStats(row.tableItp) + " (against ideal)</td></tr>";
            html += "<tr><th>&Delta;E ITP, BT.2390</th><td>" + itpStats(row.bt2390Itp) +
                    " (against ideal)</td></tr>";
            html += "<tr><th>largest pixel difference</th><td>" + general(row.largestDifference) +
                    " of full output (" + percent(100.0 * row.largestDifference) + "), table against ideal</td></tr>";
            html += "<tr><th>above the source peak</th><td>" + percent(100.0 * row.shareAboveSourcePeak) +
                    " of pixels</td></tr>";
            if (!r.blockReturned)
                html += "<tr><th>block</th><td class=\"warn\">getParams() returned no block; the table comes "
                        "from meta2lut_dtm</td></tr>";
            html += "</table>\n<div class=\"pictures\">";
            html += figure(row.idealFile, "ideal (adapted curve)", item, row.patches,
                           chart ? &PatchReading::idealNits : nullptr);
            html += figure(row.tableFile, "table (33 points)", item, row.patches,
                           chart ? &PatchReading::tableNits : nullptr);
            html += figure(row.bt2390File, "BT.2390 (static metadata)", item, row.patches,
                           chart ? &PatchReading::bt2390Nits : nullptr);
            html += figure(row.clipFile, "clip (no tone mapping)", item, row.patches,
                           chart ? &PatchReading::clipNits : nullptr);
            html += deltaEFigure(row);
            html += "</div>\n<div class=\"charts\">" + recordCurveChart(r) + recordGainChart(r) + "</div>\n";
            if (chart) html += patchTable(row);
            html += "</div>\n";
        }
        html += "</div>\n";
    }
    html += "<div id=\"zoom\"><p></p><img alt=\"\"></div>\n<script>" + std::string(kPreviewScript) +
            "</script>\n</body></html>\n";
    fwrite(html.data(), 1, html.size(), out);
}

void writePreviewCsv(FILE* out, const PreviewPageData& d) {
    fprintf(out, "picture,panel_nits,record,source_peak_nits,largest_deviation,largest_pixel_difference,patch,"
                 "patch_source_nits,ideal_nits,table_nits,clip_nits,bt2390_nits,deltae_itp_table,deltae_itp_max,"
                 "deltae_itp_p99,share_above_1jnd\n");
    for (const PreviewItem& item : d.items) {
        for (const PreviewRow& row : item.rows) {
            if (row.staticPath) {  // no curve, so nothing compared with it
                fprintf(out, "%s,%u,-1,%.9g,,,,,,,,,,,,\n", item.name.c_str(), row.panelPeak,
                        double(row.record.sourcePeak));
                continue;
            }
            char start[256], end[128];
            snprintf(start, sizeof start, "%s,%u,%d,%.9g,%.9g,%.9g", item.name.c_str(), row.panelPeak, row.record.id,
                     double(row.record.sourcePeak), row.record.deviation.largest, row.largestDifference);
            snprintf(end, sizeof end, "%.9g,%.9g,%.9g", row.tableItp.largest, row.tableItp.p99,
                     row.tableItp.shareAbove1);
            if (row.patches.empty()) fprintf(out, "%s,,,,,,,,%s\n", start, end);
            for (const PatchReading& p : row.patches)
                fprintf(out, "%s,%s,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%s\n", start, p.patch.name.c_str(), p.sourceNits,
                        p.idealNits, p.tableNits, p.clipNits, p.bt2390Nits, p.deltaEItpTable, end);
        }
    }
}

}  // namespace tonemill::tool
