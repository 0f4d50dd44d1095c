#include "tools/output/AnalysisReport.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "tools/common/ColourScience.h"
#include "tools/output/Report.h"

namespace tonemill::tool {

namespace {

// The plot area and the margins around it, in SVG units: the timeline is 56 + 820 + 10 = 886 wide
// and 10 + 220 + 32 = 262 high.
constexpr double kWidth = 820, kHeight = 220, kLeft = 56, kTop = 10, kBottom = 32, kRight = 10;
// One column per unit of plot width; more points would not be told apart.
constexpr size_t kMaxColumns = 820;

// The buffer bounds the text: snprintf cuts anything longer than 63 characters.
std::string fixed(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Light levels are stored in tenths of a cd/m2: 12345 is shown as "1234.5".
std::string nits(uint32_t tenths) { return fixed(tenths / 10.0, 1); }

// The chart's vertical scale is the PQ signal, 0 to 1, which keeps dark and bright levels readable
// in one plot.
double pqOfTenths(uint32_t tenths) { return pqInverseEotf(tenths / 10.0); }

// Per column of the chart, the largest (or the mean) of `value` over the
// frames it spans; NaN where no frame has a value.
std::vector<double> columnValues(size_t frames, size_t columns, const std::function<double(size_t)>& value,
                                 bool largest) {
    // NaN doubles as "no value yet", so a column without values stays NaN and the callers leave it
    // blank.
    std::vector<double> out(columns, NAN);
    std::vector<size_t> counts(columns, 0);
    for (size_t f = 0; f < frames; ++f) {
        const double v = value(f);
        // Skipped before counting, so a mean covers only the frames that have a value.
        if (std::isnan(v)) continue;
        // With 1640 frames and 820 columns, frames 0 and 1 fall in column 0 and frame 1639 in
        // column 819. Since f < frames, the result stays below `columns`.
        const size_t c = f * columns / frames;
        double& o = out[c];
        // The first value replaces the NaN, because a sum with NaN stays NaN and so does std::max
        // with NaN as its first argument.
        if (std::isnan(o))
            o = v;
        else
            o = largest ? std::max(o, v) : o + v;
        ++counts[c];
    }
    // Until here a mean column holds the sum; columns without a value are left alone, as 0 / 0 is
    // no use.
    if (!largest)
        for (size_t c = 0; c < columns; ++c)
            if (counts[c]) out[c] /= double(counts[c]);
    return out;
}

// Maps frames, columns and PQ values to SVG coordinates. Both counts must be above zero, as the
// positions divide by them.
struct Axes {
    size_t frames, columns;
    // The middle of a column: with 820 columns, column 0 lies at 56.5.
    double x(double column) const { return kLeft + (column + 0.5) / double(columns) * kWidth; }
    // The left edge of a frame. Passing `frames` itself gives the right edge of the plot, 876,
    // where the last scene's band ends.
    double xOfFrame(size_t f) const { return kLeft + double(f) / double(frames) * kWidth; }
    // SVG's y grows downwards, so the signal is flipped: PQ 1 lies at 10 (the top) and PQ 0 at
    // 230.
    double y(double pq) const { return kTop + (1.0 - pq) * kHeight; }
};

// A NaN ends the current line and the next value starts a new one, so missing values show as gaps
// and not as a straight line across them.
std::string polyline(const Axes& a, const std::vector<double>& values, const std::string& cls) {
    std::string svg, points;
    // Closes the line gathered so far; without points, as after two NaN in a row, it adds nothing.
    auto flush = [&] {
        if (!points.empty()) svg += "<polyline class=\"" + cls + "\" points=\"" + points + "\"/>";
        points.clear();
    };
    for (size_t c = 0; c < values.size(); ++c) {
        if (std::isnan(values[c])) {
            flush();
            continue;
        }
        // A single column would be one point, which draws no line, so it is stretched into a level
        // line from the left edge to the right.
        const double x0 = values.size() == 1 ? kLeft : a.x(double(c));
        points += fixed(x0, 1) + "," + fixed(a.y(values[c]), 1) + " ";
        if (values.size() == 1) points += fixed(kLeft + kWidth, 1) + "," + fixed(a.y(values[c]), 1) + " ";
    }
    flush();
    return svg;
}

// The class names are those given to polyline and written into the SVG below. The curve colours
// are repeated in the legend of writeAnalysisReport and have to change together with it.
const char* kStyle = R"(
.cut{stroke:#999;stroke-width:.6}.sceneband{fill:#eef3fb}
.mpeak{fill:none;stroke:#6a3d9a;stroke-width:1.5}.mavg{fill:none;stroke:#6a3d9a;stroke-width:1;stroke-dasharray:3 2}
.cpeak{fill:none;stroke:#e08a00;stroke-width:1.5}.cavg{fill:none;stroke:#e08a00;stroke-width:1;stroke-dasharray:3 2}
.gpeak{fill:none;stroke:#2ca02c;stroke-width:1.2}
.finding{fill:#d62728}
)";

// SVG paints in document order, so the scene bands come first, then the cuts, the grid and the
// labels, and the curves last, on top.
std::string timeline(const AnalysisSetup& setup, const std::vector<FrameRow>& rows, const FilmAnalysis& an) {
    const size_t frames = rows.size();
    // A short film gets a column per frame (5 frames, 5 columns); a longer one shares the 820.
    const Axes a{frames, std::max<size_t>(1, std::min(frames, kMaxColumns))};
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(kLeft + kWidth + kRight, 0) +
                      "\" height=\"" + fixed(kTop + kHeight + kBottom, 0) +
                      "\" role=\"img\" aria-label=\"light levels per frame\">";
    svg += "<rect class=\"area\" x=\"" + fixed(kLeft, 0) + "\" y=\"" + fixed(kTop, 0) + "\" width=\"" +
           fixed(kWidth, 0) + "\" height=\"" + fixed(kHeight, 0) + "\"/>";
    // Scenes: every other one shaded, a line at each cut.
    if (an.sceneCount <= 2000) {
        // Reached only with up to 2000 scenes; beyond that the bands and cut lines are left out.
        size_t scene = 0;
        for (size_t f = 0; f < frames; ++f) {
            if (!an.sceneStarts[f]) continue;
            // Ends up at the first frame of the next scene, or at `frames` for the last one.
            size_t end = f + 1;
            while (end < frames && !an.sceneStarts[end]) ++end;
            // The counter moves on even for an unshaded scene: scenes 1, 3, 5 are shaded and scene
            // 0 is not.
            if (scene++ % 2 == 1)
                svg += "<rect class=\"sceneband\" x=\"" + fixed(a.xOfFrame(f), 1) + "\" y=\"" + fixed(kTop, 0) +
                       "\" width=\"" + fixed(a.xOfFrame(end) - a.xOfFrame(f), 1) + "\" height=\"" +
                       fixed(kHeight, 0) + "\"/>";
            // Frame 0 starts a scene but follows no cut.
            if (f > 0)
                svg += "<line class=\"cut\" x1=\"" + fixed(a.xOfFrame(f), 1) + "\" x2=\"" + fixed(a.xOfFrame(f), 1) +
                       "\" y1=\"" + fixed(kTop, 0) + "\" y2=\"" + fixed(kTop + kHeight, 0) + "\"/>";
        }
    }
    // Grid lines at round light levels, placed by their PQ value and hence unevenly: 100 cd/m2 is
    // about PQ 0.508 and lies at y 118.2, while 10000 lies at the top edge.
    for (double n : {0.1, 1.0, 10.0, 100.0, 1000.0, 4000.0, 10000.0}) {
        const double y = a.y(pqInverseEotf(n));
        svg += "<line class=\"grid\" x1=\"" + fixed(kLeft, 0) + "\" x2=\"" + fixed(kLeft + kWidth, 0) + "\" y1=\"" +
               fixed(y, 1) + "\" y2=\"" + fixed(y, 1) + "\"/><text class=\"tick\" x=\"" + fixed(kLeft - 4, 0) +
               "\" y=\"" + fixed(y + 3, 1) + "\" text-anchor=\"end\">" + (n < 1 ? fixed(n, 1) : fixed(n, 0)) +
               "</text>";
    }
    // Five labels from the first frame to the last: 101 frames give 0, 25, 50, 75 and 100.
    for (int i = 0; i <= 4; ++i) {
        const size_t f = (frames - 1) * size_t(i) / 4;
        // Half a frame's width moves the label to the frame's middle, where the curves have their
        // point when each frame has its own column.
        svg += "<text class=\"tick\" x=\"" + fixed(a.xOfFrame(f) + 0.5 * kWidth / double(frames), 1) + "\" y=\"" +
               fixed(kTop + kHeight + 13, 0) + "\" text-anchor=\"middle\">" + std::to_string(f) + "</text>";
    }
    svg += "<text class=\"axis\" x=\"" + fixed(kLeft + kWidth / 2, 0) + "\" y=\"" +
           fixed(kTop + kHeight + 28, 0) + "\" text-anchor=\"middle\">frame</text>";
    svg += "<text class=\"axis\" transform=\"translate(12 " + fixed(kTop + kHeight / 2, 0) +
           ") rotate(-90)\" text-anchor=\"middle\">cd/m&#178; (PQ scale)</text>";

    auto peakOf = [](const std::array<uint32_t, 3>& m) { return std::max({m[0], m[1], m[2]}); };
    // Averages are reduced by their mean, taken over PQ values and not over cd/m2; peaks by their
    // largest, so that a single bright frame in a long film stays visible.
    svg += polyline(a, columnValues(frames, a.columns, [&](size_t f) { return pqOfTenths(rows[f].averageMaxRgb); }, false), "mavg");
    svg += polyline(a, columnValues(frames, a.columns, [&](size_t f) { return pqOfTenths(peakOf(rows[f].maxScl)); }, true), "mpeak");
    // One entry can serve a whole scene, so the generated peak is found through entryOfFrame and
    // then runs level across that scene.
    svg += polyline(a, columnValues(frames, a.columns, [&](size_t f) {
        return pqOfTenths(peakOf(an.entries[an.entryOfFrame[f]].maxScl)); }, true), "gpeak");
    if (setup.carriesHdr10Plus) {
        auto carried = [&](size_t f, bool peak) {
            const FrameRow& r = rows[f];
            // A frame without carried statistics becomes a gap in the curve. The cast is needed
            // because NAN is a float and both returns of the lambda must have the same type.
            if (r.carried == CarriedKind::None) return double(NAN);
            return pqOfTenths(peak ? r.carriedStatistics.largestMaxScl() : r.carriedStatistics.averageMaxRgb);
        };
        svg += polyline(a, columnValues(frames, a.columns, [&](size_t f) { return carried(f, false); }, false), "cavg");
        svg += polyline(a, columnValues(frames, a.columns, [&](size_t f) { return carried(f, true); }, true), "cpeak");
    }
    return svg + "</svg>";
}

// One strip per finding, a mark in each column with a frame that has it.
std::string findingStrips(const std::vector<FrameRow>& rows, const FilmAnalysis& an) {
    const size_t frames = rows.size();
    const Axes a{frames, std::max<size_t>(1, std::min(frames, kMaxColumns))};
    constexpr double kStrip = 14;
    // The extra 160 units on the right hold the finding codes beside the strips.
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fixed(kLeft + kWidth + kRight + 160, 0) +
                      "\" height=\"" + fixed(kStrip * kFindingCount + 4, 0) +
                      "\" role=\"img\" aria-label=\"findings per frame\">";
    for (int k = 0; k < kFindingCount; ++k) {
        // Strips are 14 units apart and 11 high, which leaves a gap of 3 between them.
        const double y = 2 + kStrip * k;
        svg += "<rect class=\"area\" x=\"" + fixed(kLeft, 0) + "\" y=\"" + fixed(y, 0) + "\" width=\"" +
               fixed(kWidth, 0) + "\" height=\"" + fixed(kStrip - 3, 0) + "\"/>";
        svg += "<text class=\"tick\" x=\"" + fixed(kLeft + kWidth + 6, 0) + "\" y=\"" + fixed(y + 9, 0) + "\">" +
               findingCode(Finding(k)) + "</text>";
        const FindingSet bit = findingBit(Finding(k));
        // Presence is coded as 1 or NaN, so taking the largest marks a column as soon as one of
        // its frames has the finding.
        const std::vector<double> marks = columnValues(
            frames, a.columns, [&](size_t f) { return (an.findings[f] & bit) ? 1.0 : double(NAN); }, true);
        // A mark fills its column: 82 units wide for 10 frames, 1 unit from 820 frames on.
        const double w = std::max(1.0, kWidth / double(a.columns));
        for (size_t c = 0; c < marks.size(); ++c)
            if (!std::isnan(marks[c]))
                svg += "<rect class=\"finding\" x=\"" + fixed(kLeft + double(c) * kWidth / double(a.columns), 1) +
                       "\" y=\"" + fixed(y, 0) + "\" width=\"" + fixed(w, 1) + "\" height=\"" + fixed(kStrip - 3, 0) +
                       "\"/>";
    }
    return svg + "</svg>";
}

// Indexed by the value of Finding, so the order must follow that enumeration, and a new finding
// needs its text here: a missing one would be a null pointer, which the string concatenation
// cannot take. The texts are HTML already and go into the page unescaped.
const char* kFindingMeaning[kFindingCount] = {
    "the picture's 99.98th percentile of maxRGB is brighter than the carried largest MaxScl by more than one "
    "just-noticeable step (PQ 1/720, &Delta;E ITP 1 on greys): the curve clips those highlights",
    "the carried largest MaxScl is more than 0.1 in PQ (72 &Delta;E ITP on greys) above the brightest maxRGB of "
    "the frame's scene: the curve dims the frame for nothing",
    "the carried metadata changes between two frames of one detected scene (a flicker risk)",
    "a detected cut where the carried metadata stays the same",
    "the frame has no payload of its own (it repeats the last one)",
};

std::string findingsSection(const std::vector<FrameRow>& rows, const FilmAnalysis& an) {
    std::string html = "<h2>Audit of the carried metadata</h2>\n";
    html += findingStrips(rows, an);
    html += "<table class=\"list\"><tr><th>finding</th><th>frames</th><th>which</th><th>meaning</th></tr>";
    // Findings that occur nowhere are listed too, with "none", unlike in the terminal summary.
    for (int k = 0; k < kFindingCount; ++k) {
        const FindingSet bit = findingBit(Finding(k));
        const size_t count = an.framesWithFinding[size_t(k)];
        html += "<tr><td>" + std::string(findingCode(Finding(k))) + "</td><td>" + std::to_string(count) +
                "</td><td>" +
                (count ? htmlEscape(frameRuns(rows.size(), [&](size_t f) { return (an.findings[f] & bit) != 0; }, 40))
                       : std::string("none")) +
                "</td><td class=\"note\">" + kFindingMeaning[k] + "</td></tr>";
    }
    return html + "</table>\n";
}

// Describes how the values were made and lists the entries, one table row each, with the frames
// that use them.
std::string generatedSection(const AnalysisSetup& setup, const std::vector<FrameRow>& rows, const FilmAnalysis& an) {
    std::string html = "<h2>Generated metadata (measured.json)</h2>\n<p>";
    html += setup.perFrame ? "Every frame carries its own measurement (--per-frame); SceneId counts the detected scenes. "
                           : "Every frame of a scene carries the scene's values, so the metadata changes only at cuts: "
                             "MaxScl and slots 5 and 99 the largest of the scene's frames, AverageRGB and the other "
                             "slots their mean. ";
    html += setup.targetDisplay ? "Profile B: a Bezier curve for a " + std::to_string(setup.targetDisplay) +
                                      "-nit display from the library's BasisOOTF."
                                : std::string("Profile A: no curve, TargetedSystemDisplayMaximumLuminance 0.");
    html += "</p>\n<p class=\"note\">The distribution list is not monotonic: slot 5 holds the 99.99th percentile of "
            "luminance Y, slot 10 the share of pixels with Y at most 100 cd/m&#178; (a percent, not a light "
            "level), slot 99 the 99.98th percentile of maxRGB; the others are percentiles of maxRGB. Values in "
            "cd/m&#178;.</p>\n";
    html += "<table class=\"list\"><tr><th>" + std::string(setup.perFrame ? "frame" : "scene") +
            "</th><th>frames</th><th>MaxScl R, G, B</th><th>AverageRGB</th>";
    // These headings follow kDistributionIndex, and the cells below follow g.distribution; the two
    // must stay in the same order.
    for (uint8_t p : FrameMeasurement::kDistributionIndex) html += "<th>" + std::to_string(p) + "</th>";
    if (setup.targetDisplay) html += "<th>curve</th>";
    html += "</tr>";
    // Bounds the size of the page, since with one entry per frame the table would grow with the
    // film.
    constexpr size_t kMaxListed = 500;
    // First and last frame of each entry. The start values are reversed, so that the first frame
    // seen sets both: frames 3, 4 and 5 give (SIZE_MAX, 0), then (3, 3), (3, 4) and (3, 5).
    std::vector<std::pair<size_t, size_t>> spans(an.entries.size(), {SIZE_MAX, 0});
    for (size_t f = 0; f < rows.size(); ++f) {
        auto& s = spans[an.entryOfFrame[f]];
        s.first = std::min(s.first, f);
        s.second = std::max(s.second, f);
    }
    for (size_t e = 0; e < an.entries.size() && e < kMaxListed; ++e) {
        const GeneratedStatistics& g = an.entries[e];
        const auto [first, last] = spans[e];
        html += "<tr><td>" + std::to_string(e) + "</td><td>" +
                (first == last ? std::to_string(first) : std::to_string(first) + "&ndash;" + std::to_string(last)) +
                "</td><td>" + nits(g.maxScl[0]) + ", " + nits(g.maxScl[1]) + ", " + nits(g.maxScl[2]) + "</td><td>" +
                nits(g.averageMaxRgb) + "</td>";
        // The value at position 2 is a percent and is printed as stored; the others are tenths of
        // a cd/m2 and go through nits().
        for (size_t k = 0; k < g.distribution.size(); ++k)
            html += "<td>" + (k == 2 ? std::to_string(g.distribution[k]) + "&#8239;%" : nits(g.distribution[k])) + "</td>";
        // The curve texts come from the setup, separately from the entries, hence the check of
        // their number before indexing.
        if (setup.targetDisplay && e < setup.entryCurves.size()) html += "<td>" + htmlEscape(setup.entryCurves[e]) + "</td>";
        html += "</tr>";
    }
    html += "</table>\n";
    // With 620 entries, 500 are listed and the note says 120 more.
    if (an.entries.size() > kMaxListed)
        html += "<p class=\"note\">" + std::to_string(an.entries.size() - kMaxListed) +
                " more entries are not listed; every frame's values are in measured.json and analysis.csv.</p>\n";
    return html;
}

}  // namespace

void writeAnalysisReport(FILE* out, const AnalysisSetup& setup, const std::vector<FrameRow>& rows,
                         const FilmAnalysis& an) {
    const std::string title = "tonemill analyze: " + setup.film;
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + htmlEscape(title) +
                       "</title><style>" + reportStyleSheet() + kStyle + "</style></head><body>\n";
    html += "<h1>" + htmlEscape(title) + "</h1>\n<table class=\"facts\">";
    auto fact = [&](const std::string& name, const std::string& value) {
        html += "<tr><th>" + htmlEscape(name) + "</th><td>" + htmlEscape(value) + "</td></tr>";
    };
    fact("video", setup.video);
    fact("frames", std::to_string(rows.size()));
    fact("scenes", std::to_string(an.sceneCount) + " (a cut where the share of the picture whose maxRGB changes step, "
                                                   "in PQ and against its median, is above " +
                       fixed(setup.sceneThreshold, 3) + " and stands out of the shot)");
    fact("carried HDR10+", setup.carriesHdr10Plus ? "yes: audited below" : "none");
    fact("generated", setup.perFrame ? "one entry per frame" : "one entry per scene");
    html += "</table>\n<h2>Timeline</h2>\n";
    html += "<div class=\"legend\"><span><i style=\"color:#6a3d9a\"></i>measured peak (largest MaxScl)</span>"
            "<span><i style=\"color:#6a3d9a;border-top-style:dashed\"></i>measured average maxRGB</span>"
            "<span><i style=\"color:#2ca02c\"></i>generated peak</span>";
    if (setup.carriesHdr10Plus)
        html += "<span><i style=\"color:#e08a00\"></i>carried peak</span>"
                "<span><i style=\"color:#e08a00;border-top-style:dashed\"></i>carried average</span>";
    html += "</div>\n" + timeline(setup, rows, an) + "\n";
    html += "<p class=\"note\">Scenes alternate in shade, with a line at each cut.";
    if (rows.size() > kMaxColumns)
        html += " Each point spans several frames: peaks show the largest of them, averages their mean.";
    html += "</p>\n";
    if (an.audited()) html += findingsSection(rows, an);
    html += generatedSection(setup, rows, an);
    html += "</body></html>\n";
    fwrite(html.data(), 1, html.size(), out);
}

}  // namespace tonemill::tool
