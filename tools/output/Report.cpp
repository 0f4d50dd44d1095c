/*
 * Builds the report as one string of HTML and writes it in one go. writeReport() calls the section
 * functions in page order; these lead to curveChart(), gainChart() and timelineChart(), which
 * sample their values and let Plot turn data coordinates into SVG. Lines carry only a class name
 * and kStyle gives each class its colour, so the classes, the style and the legends must agree.
 * Records beyond chartLimit get a table row but no card. The functions at the end open the charts,
 * style sheet and escaping to the preview page, which depends on the same class names.
 */
#include "tools/output/Report.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "tools/common/Bt2390.h"
#include "tools/common/ColourScience.h"

namespace tonemill::tool {

namespace {

// One pass over the bytes, so an ampersand written here is not escaped again, and the bytes of
// UTF-8 characters pass unchanged. Single quotes are left alone: attribute values have to use
// double quotes. Text must be escaped once, as a second call would turn entities into visible
// text.
std::string escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string number(double value, int decimals) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string general(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Room around a plot area for ticks and axis titles, in pixels.
struct Margins {
    double left = 52, right = 12, top = 12, bottom = 34;
};

// A plot area inside an SVG element, mapping data coordinates to pixels.
class Plot {
public:
    // Width and height are those of the plot area; the margins come on top. Each data range must
    // have distinct ends, since px() and py() divide by its length.
    Plot(double width, double height, double x0, double x1, double y0, double y1, Margins margins = {})
        : mWidth(width), mHeight(height), mX0(x0), mX1(x1), mY0(y0), mY1(y1), mM(margins) {}

    // With a left margin of 52 and a width of 280 over 0 to 1, x = 0.5 lands at 52 + 140 = 192.
    double px(double x) const { return mM.left + (x - mX0) / (mX1 - mX0) * mWidth; }
    // SVG y grows downwards, so the range is flipped: with a top margin of 30 and a height of 280,
    // the lowest value is at 310 and the highest at 30.
    double py(double y) const { return mM.top + mHeight - (y - mY0) / (mY1 - mY0) * mHeight; }
    double svgWidth() const { return mM.left + mWidth + mM.right; }
    double svgHeight() const { return mM.top + mHeight + mM.bottom; }

    // Leaves the svg element open: the caller appends the content and the closing tag. The
    // background comes first because SVG paints in document order, later elements over earlier
    // ones.
    std::string open(const std::string& label) const {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(svgWidth(), 0) + "\" height=\"" +
               number(svgHeight(), 0) + "\" role=\"img\" aria-label=\"" + escape(label) + "\">" +
               "<rect x=\"" + number(mM.left, 1) + "\" y=\"" + number(mM.top, 1) + "\" width=\"" +
               number(mWidth, 1) + "\" height=\"" + number(mHeight, 1) + "\" class=\"area\"/>";
    }

    // Polyline through points. Where it leaves the plot's y range it stops
    // at the edge with a marker (a triangle pointing the way it went, its
    // title the farthest value beyond), and it starts again where it comes
    // back: nothing is drawn flat along an edge.
    std::string path(const std::vector<std::pair<double, double>>& points, const std::string& cls) const {
        // The line and the triangles are gathered apart, so the markers can follow the path and
        // lie over it. While pen is false, the next lineTo() begins a new piece within the same
        // path instead of drawing from the last position.
        std::string d, marks;
        bool pen = false;
        // Within a millionth of the range an edge is inside: a curve that
        // ends on the edge up to rounding is drawn, not marked.
        const double slack = 1e-6 * (mY1 - mY0);
        // On a range of 0 to 1 the slack is 0.000001, so 1.0000005 counts as inside; lineTo() then
        // gets the value clamped to 1.
        auto inside = [&](double y) { return y >= mY0 - slack && y <= mY1 + slack; };
        auto edgeOf = [&](double y) { return y > mY1 ? mY1 : mY0; };
        // Linear interpolation for the x at which the segment meets the edge: from (0.2, 0.9) to
        // (0.3, 1.1) with edge 1 it gives 0.25. It is called with one point inside and one
        // outside, so the two y values differ and the divisor is not zero.
        auto crossing = [](const std::pair<double, double>& a, const std::pair<double, double>& b, double edge) {
            return a.first + (b.first - a.first) * (edge - a.second) / (b.second - a.second);
        };
        auto lineTo = [&](double x, double y) {
            d += pen ? " L" : " M";
            d += number(px(x), 2) + "," + number(py(y), 2);
            pen = true;
        };
        // A run outside the range: where it left, by which edge, and the
        // farthest value in it.
        struct Outside {
            double x = 0.0, edge = 0.0, beyond = 0.0;
            bool open = false;
        } out;
        auto closeOutside = [&] {
            // Does nothing when no run is open, so gaps, returns and the end of the curve can call
            // it without a test.
            if (!out.open) return;
            // The triangle has an 8 px base on the edge and its tip 6 px beyond: upwards for the
            // top edge, where smaller SVG y is higher, downwards for the bottom one.
            const double cx = px(out.x), cy = py(out.edge), dir = out.edge == mY1 ? -1.0 : 1.0;
            marks += "<path class=\"clipmark\" d=\"M" + number(cx - 4, 2) + "," + number(cy, 2) + " L" +
                     number(cx + 4, 2) + "," + number(cy, 2) + " L" + number(cx, 2) + "," + number(cy + 6 * dir, 2) +
                     " Z\"><title>off the chart, to " + escape(general(out.beyond)) + "</title></path>";
            out.open = false;
        };
        auto openOutside = [&](double x, double y) { out = {x, edgeOf(y), y, true}; };
        const std::pair<double, double>* previous = nullptr;
        for (const auto& point : points) {
            const auto& [x, y] = point;
            // A gap ends the open run with its marker, lifts the pen and forgets the previous
            // point, so the next finite point starts afresh and no line bridges the gap.
            if (!std::isfinite(x) || !std::isfinite(y)) {
                closeOutside();
                pen = false;
                previous = nullptr;
                continue;
            }
            // The first point, or the first after a gap. If it is already outside there is no
            // crossing to compute, so the marker goes at its own x.
            if (previous == nullptr) {
                if (inside(y))
                    lineTo(x, std::clamp(y, mY0, mY1));
                else
                    openOutside(x, y);
            } else if (inside(previous->second) && inside(y)) {
                lineTo(x, std::clamp(y, mY0, mY1));
            } else if (inside(previous->second)) {  // leaves
                const double edge = edgeOf(y);
                const double at = crossing(*previous, point, edge);
                lineTo(at, edge);
                pen = false;
                openOutside(at, y);
            } else if (inside(y)) {  // comes back
                closeOutside();
                // The pen is up, so the first lineTo() starts a new piece at the crossing and the
                // second draws on to the point. The edge is taken from the previous point, as this
                // one is inside.
                const double edge = edgeOf(previous->second);
                lineTo(crossing(*previous, point, edge), edge);
                lineTo(x, std::clamp(y, mY0, mY1));
            } else if (edgeOf(y) != out.edge) {  // from beyond one edge to beyond the other
                // The stretch between the two points is not drawn, although it spans the plot;
                // each side gets a marker of its own.
                closeOutside();
                openOutside(x, y);
            } else if (std::fabs(y - out.edge) > std::fabs(out.beyond - out.edge)) {
                // Keeps the value farthest from the edge: 1.2, 1.5, 1.3 above an edge at 1 is
                // reported as 1.5.
                out.beyond = y;
            }
            previous = &point;
        }
        // A curve that ends outside has no return to close its run, so its marker is added here.
        closeOutside();
        if (d.empty()) return marks;
        return "<path class=\"" + cls + "\" d=\"" + d + "\"/>" + marks;
    }

    std::string dot(double x, double y, const std::string& cls, const std::string& title) const {
        if (!std::isfinite(x) || !std::isfinite(y) || y < mY0 || y > mY1) return "";
        return "<circle class=\"" + cls + "\" cx=\"" + number(px(x), 2) + "\" cy=\"" + number(py(y), 2) +
               "\" r=\"2.6\"><title>" + escape(title) + "</title></circle>";
    }

    // Grid line and label come together, which is why callers add ticks before the curves:
    // otherwise the grid would cross over them.
    std::string xTick(double x, const std::string& label) const {
        // Labels at the right edge end there, so they stay inside the picture.
        const char* anchor = px(x) > mM.left + mWidth - 20 ? "end" : "middle";
        return "<line class=\"grid\" x1=\"" + number(px(x), 2) + "\" y1=\"" + number(mM.top, 1) + "\" x2=\"" +
               number(px(x), 2) + "\" y2=\"" + number(mM.top + mHeight, 1) + "\"/><text class=\"tick\" x=\"" +
               number(px(x), 2) + "\" y=\"" + number(mM.top + mHeight + 14, 1) + "\" text-anchor=\"" + anchor +
               "\">" + escape(label) + "</text>";
    }
    std::string yTick(double y, const std::string& label) const {
        return "<line class=\"grid\" x1=\"" + number(mM.left, 1) + "\" y1=\"" + number(py(y), 2) + "\" x2=\"" +
               number(mM.left + mWidth, 1) + "\" y2=\"" + number(py(y), 2) + "\"/><text class=\"tick\" x=\"" +
               number(mM.left - 5, 1) + "\" y=\"" + number(py(y) + 4, 2) + "\" text-anchor=\"end\">" +
               escape(label) + "</text>";
    }
    // A second scale: labels above the plot at x, below the bottom labels
    // (row 1) at x, or right of it at y.
    std::string topTick(double x, const std::string& label) const {
        return text(px(x), mM.top - 5, "middle", "tick alt", label);
    }
    // At 27 px below the plot this sits between the xTick() labels at 14 px and the axis title,
    // which the record charts' bottom margin of 48 puts at 44 px. The default margin of 34 would
    // leave the title at 30.
    std::string bottomTick2(double x, const std::string& label) const {
        return text(px(x), mM.top + mHeight + 27, "middle", "tick alt", label);
    }
    std::string rightTick(double y, const std::string& label) const {
        return text(mM.left + mWidth + 5, py(y) + 4, "start", "tick alt", label);
    }
    std::string topLabel(const std::string& label) const {
        return text(mM.left + mWidth / 2, 11, "middle", "axis alt", label);
    }
    std::string rightLabel(const std::string& label) const {
        return "<text class=\"axis alt\" transform=\"translate(" + number(svgWidth() - 6, 1) + "," +
               number(mM.top + mHeight / 2, 1) + ") rotate(90)\" text-anchor=\"middle\">" + escape(label) + "</text>";
    }
    std::string xLabel(const std::string& label) const {
        return "<text class=\"axis\" x=\"" + number(mM.left + mWidth / 2, 1) + "\" y=\"" +
               number(svgHeight() - 4, 1) + "\" text-anchor=\"middle\">" + escape(label) + "</text>";
    }
    std::string yLabel(const std::string& label) const {
        return "<text class=\"axis\" transform=\"translate(12," + number(mM.top + mHeight / 2, 1) +
               ") rotate(-90)\" text-anchor=\"middle\">" + escape(label) + "</text>";
    }

private:
    std::string text(double x, double y, const char* anchor, const char* cls, const std::string& label) const {
        return "<text class=\"" + std::string(cls) + "\" x=\"" + number(x, 2) + "\" y=\"" + number(y, 2) +
               "\" text-anchor=\"" + anchor + "\">" + escape(label) + "</text>";
    }

    double mWidth, mHeight, mX0, mX1, mY0, mY1;
    Margins mM;
};

// Nits as axis labels: 10000, 203, 0.1.
std::string nitsLabel(double value) {
    char text[64];
    // Three significant digits would print 1000 as 1e+03, so from 100 up whole nits are used:
    // 203.4 gives 203, while 0.0512 stays as it is.
    snprintf(text, sizeof text, value >= 100.0 ? "%.0f" : "%.3g", value);
    return text;
}

// The BT.2390 EETF of a record's panel, when the panel is known: in the
// charts' normalised axes (input 1 = the record's source peak, output 1 =
// the panel peak).
struct NormalisedEetf {
    Bt2390Eetf eetf;
    double sourcePeak, panelPeak;
    // Normalised input to nits, through the EETF, then to a share of the panel peak. With a source
    // peak of 1000 and a panel of 500, input 0.1 is 100 nits; if the EETF leaves that unchanged,
    // the result is 0.2.
    double operator()(double x) const { return applyBt2390(eetf, x * sourcePeak) / panelPeak; }
};
std::optional<NormalisedEetf> eetfOf(const ReportRecord& r) {
    // All three values have to be known, as they set up the EETF or scale its axes. The negated
    // comparisons also turn away NaN.
    if (!(r.panel.peak > 0.0) || !(r.panel.layerPeak > 0.0) || !(r.sourcePeak > 0.0f)) return std::nullopt;
    return NormalisedEetf{makeBt2390Eetf({r.panel.layerPeak, 0.0, r.panel.peak, r.panel.min}), double(r.sourcePeak),
                          r.panel.peak};
}

// Room for the nits scales above and right of a record's chart.
constexpr Margins kRecordChartMargins{52, 46, 30, 48};

// Output over input on linear axes: identity, the record's own curve, the
// adapted curve, the table and the BT.2390 EETF; nits of the source above,
// of the panel on the right.
std::string curveChart(const ReportRecord& r) {
    Plot plot(280, 280, 0.0, 1.0, 0.0, 1.0, kRecordChartMargins);
    std::string svg = plot.open("tone curve of record " + std::to_string(r.id));
    for (int i = 0; i <= 4; ++i) {
        svg += plot.xTick(i / 4.0, number(i / 4.0, 2));
        svg += plot.yTick(i / 4.0, number(i / 4.0, 2));
        if (r.sourcePeak > 0.0f) svg += plot.topTick(i / 4.0, nitsLabel(r.sourcePeak * i / 4.0));
        if (r.panel.peak > 0.0) svg += plot.rightTick(i / 4.0, nitsLabel(r.panel.peak * i / 4.0));
    }
    svg += plot.path({{0.0, 0.0}, {1.0, 1.0}}, "identity");
    constexpr int kSamples = 400;
    // 401 points with both ends included, so the curve reaches input 1 exactly. On a plot 280 px
    // wide that is more than one sample per pixel.
    auto sampled = [&](auto outputAt) {
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i <= kSamples; ++i) points.push_back({i / double(kSamples), outputAt(i / double(kSamples))});
        return points;
    };
    if (r.record.tone_mapping_flag == 1) {
        const ToneCurve own = toneCurveOf(r.record);
        svg += plot.path(sampled([&](double x) { return evaluate(own, x); }), "own");
    }
    const std::optional<NormalisedEetf> eetf = eetfOf(r);
    if (eetf) {
        svg += plot.path(sampled(*eetf), "bt2390");
        // The knee comes in nits and is brought to the chart's input axis. At 1 or beyond it would
        // lie on or past the right edge, which dot() does not check.
        const double knee = bt2390KneeStartNits(eetf->eetf) / eetf->sourcePeak;
        if (knee < 1.0)
            svg += plot.dot(knee, (*eetf)(knee), "bt2390knee",
                            "BT.2390 knee start: " + nitsLabel(knee * eetf->sourcePeak) + " nits");
    }
    const ToneCurve adapted = toneCurveOf(r.adapted);
    svg += plot.path(sampled([&](double x) { return evaluate(adapted, x); }), "adapted");
    if (!r.table.empty()) {
        // Sampled like the curves rather than joined from point to point: the gain is what is
        // interpolated linearly, so output between two points is not a straight line.
        svg += plot.path(sampled([&](double x) { return tableOutput(r.table, x); }), "table");
        for (size_t i = 0; i < r.table.size(); ++i) {
            const TablePoint& p = r.table[i];
            // The table holds gains, so output is input times gain: x 0.25 with gain 1.6 is drawn
            // at 0.4.
            svg += plot.dot(p.x, p.x * p.gain, "knot",
                            "point " + std::to_string(i) + ": input " + general(p.x) + ", gain " + general(p.gain));
        }
    }
    svg += plot.xLabel("input (normalised linear)");
    svg += plot.yLabel("output");
    if (r.sourcePeak > 0.0f) svg += plot.topLabel("source nits");
    if (r.panel.peak > 0.0) svg += plot.rightLabel("panel nits");
    return svg + "</svg>";
}

// Gain (output / input) over the input on a log2 axis, where the table's
// points near black are visible; under each input its nits and PQ signal.
// The gain axis ends above the largest gain of every curve drawn, up to 64;
// a curve beyond that leaves with a marker.
std::string gainChart(const ReportRecord& r) {
    const ToneCurve adapted = toneCurveOf(r.adapted);
    const std::optional<ToneCurve> own =
        r.record.tone_mapping_flag == 1 ? std::optional<ToneCurve>(toneCurveOf(r.record)) : std::nullopt;
    const std::optional<NormalisedEetf> eetf = eetfOf(r);
    constexpr double kLow = -27.0;
    // Starting at 1 keeps the identity line within the plot even when the gains are all below it.
    double top = 1.0;
    // A point at input 0 is left out because the log axis cannot show it, and an infinite gain
    // would ruin the scale.
    for (const TablePoint& p : r.table)
        if (p.x > 0 && std::isfinite(p.gain)) top = std::max(top, p.gain);
    // 271 probes a tenth of a power of two apart, from 2^-27 to 1 inclusive. x is never 0, so the
    // quotients are defined, and a NaN as second argument of std::max leaves top as it was.
    for (int i = 0; i <= 270; ++i) {
        const double x = std::exp2(kLow + i / 10.0);
        top = std::max(top, evaluate(adapted, x) / x);
        if (own) top = std::max(top, evaluate(*own, x) / x);
        if (eetf) top = std::max(top, (*eetf)(x) / x);
    }
    // 8% of headroom: a largest gain of 2.5 makes the axis end at 2.7, while 60 would give 64.8
    // and is held at 64.
    top = std::min(top * 1.08, 64.0);
    Plot plot(280, 280, kLow, 0.0, 0.0, top, kRecordChartMargins);
    std::string svg = plot.open("gain of record " + std::to_string(r.id));
    for (int e = -24; e <= 0; e += 6) {
        svg += plot.xTick(e, e == 0 ? std::string("1") : "2^" + std::to_string(e));
        if (r.sourcePeak > 0.0f) {
            // The exponent is turned back into nits: at -6 a source peak of 1000 gives 15.625,
            // labelled 15.6. The PQ signal is defined on absolute nits, so it too needs a known
            // peak.
            const double nits = r.sourcePeak * std::exp2(e);
            svg += plot.topTick(e, nitsLabel(nits));
            svg += plot.bottomTick2(e, number(pqInverseEotf(nits), 3));
        }
    }
    for (int i = 0; i <= 4; ++i) svg += plot.yTick(top * i / 4.0, general(top * i / 4.0));
    svg += plot.path({{kLow, 1.0}, {0.0, 1.0}}, "identity");
    constexpr int kSamples = 540;
    auto sampled = [&](auto gainAt) {
        std::vector<std::pair<double, double>> points;
        for (int i = 0; i <= kSamples; ++i) {
            const double e = kLow + (0.0 - kLow) * i / kSamples;
            points.push_back({e, gainAt(std::exp2(e))});
        }
        return points;
    };
    if (own) svg += plot.path(sampled([&](double x) { return evaluate(*own, x) / x; }), "own");
    if (eetf) svg += plot.path(sampled([&](double x) { return (*eetf)(x) / x; }), "bt2390");
    svg += plot.path(sampled([&](double x) { return evaluate(adapted, x) / x; }), "adapted");
    if (!r.table.empty()) {
        svg += plot.path(sampled([&](double x) { return tableGain(r.table, x); }), "table");
        for (size_t i = 0; i < r.table.size(); ++i) {
            const TablePoint& p = r.table[i];
            if (p.x <= 0) continue;
            svg += plot.dot(std::log2(p.x), p.gain, "knot",
                            "point " + std::to_string(i) + ": input " + general(p.x) + ", gain " + general(p.gain));
        }
    }
    svg += plot.xLabel(r.sourcePeak > 0.0f ? "input (log2; below: its PQ signal)" : "input (log2)");
    svg += plot.yLabel("gain (output / input)");
    if (r.sourcePeak > 0.0f) svg += plot.topLabel("source nits");
    return svg + "</svg>";
}

// Minimum and maximum of `value(i)` over the frames of each of `columns`
// equal buckets.
template <class F>
std::vector<std::pair<double, double>> buckets(size_t frames, size_t columns, F value) {
    // Inverted infinities let the first value set both bounds. A bucket that gets no usable value
    // keeps them, and timelineChart() skips it by that.
    std::vector<std::pair<double, double>> out(columns, {INFINITY, -INFINITY});
    for (size_t i = 0; i < frames; ++i) {
        // Multiplying before dividing spreads the frames evenly in integers: with 1760 frames and
        // 880 columns, frame 3 goes to column 1. As i is below frames, the index stays below
        // columns.
        auto& b = out[i * columns / frames];
        const double v = value(i);
        b.first = std::min(b.first, v);
        b.second = std::max(b.second, v);
    }
    return out;
}

std::string timelineChart(const ReportData& d, const std::string& label, double top,
                          const std::vector<std::pair<std::string, std::function<double(size_t)>>>& series,
                          const std::string& yName) {
    const size_t frames = d.frameNumbers.size();
    const size_t columns = std::max<size_t>(1, std::min<size_t>(frames, 880));
    Plot plot(880, 150, 0.0, double(columns), 0.0, top);
    std::string svg = plot.open(label);
    for (int i = 0; i <= 4; ++i) svg += plot.yTick(top * i / 4.0, general(top * i / 4.0));
    size_t previous = SIZE_MAX;
    for (int i = 0; i <= 4; ++i) {
        // Five ticks at quarters of the frame range: 101 frames give 0, 25, 50, 75 and 100. For 3
        // frames the integer division gives 0, 0, 1, 1, 2 and the repeats are skipped.
        const size_t frame = std::min(frames - 1, (frames - 1) * size_t(i) / 4);
        if (frame == previous) continue;  // short inputs: one tick per frame
        previous = frame;
        svg += plot.xTick(double(frame) * columns / frames + 0.5, std::to_string(d.frameNumbers[frame]));
    }
    for (const auto& [cls, value] : series) {
        const auto b = buckets(frames, columns, value);
        std::vector<std::pair<double, double>> upper, lower;
        for (size_t c = 0; c < columns; ++c) {
            if (!std::isfinite(b[c].first)) continue;
            upper.push_back({c + 0.5, b[c].second});
            lower.push_back({c + 0.5, b[c].first});
        }
        // A single point would make a path with a move and no line, which paints nothing.
        if (columns == 1 && !upper.empty()) {  // a lone frame: a short flat line
            upper = {{0.0, upper[0].second}, {1.0, upper[0].second}};
            lower.clear();
        }
        svg += plot.path(upper, cls);
        // With one frame per column minimum and maximum coincide, so the lower line is drawn only
        // when frames share columns. The extra class makes it fainter and keeps the colour.
        if (columns < frames) svg += plot.path(lower, cls + " low");
    }
    svg += plot.xLabel("frame");
    svg += plot.yLabel(yName);
    return svg + "</svg>";
}

std::string curveText(const _OrvaneHdrDynamicInfo& r) {
    std::string text = "knee (" + std::to_string(r.knee_point_x) + ", " + std::to_string(r.knee_point_y) +
                       "), " + std::to_string(r.num_bezier_curve_anchors) + " anchors";
    if (r.num_bezier_curve_anchors) {
        text += ":";
        // The count printed above is the record's own, but at most 15 anchors are read whatever it
        // says.
        for (unsigned i = 0; i < r.num_bezier_curve_anchors && i < 15; ++i)
            text += " " + std::to_string(r.bezier_curve_anchors[i]);
    }
    return text;
}

// A run whose ends are equal prints as one number: (0, 11) and (40, 40) read 0–11, 40. Six runs
// are listed, and the closing count is of all runs, not of the rest. The result holds entities, so
// it must not be escaped.
std::string runsText(const ReportRecord& r) {
    std::string text;
    for (size_t i = 0; i < r.runs.size() && i < 6; ++i) {
        if (i) text += ", ";
        const auto& [a, b] = r.runs[i];
        text += a == b ? std::to_string(a) : std::to_string(a) + "&ndash;" + std::to_string(b);
    }
    if (r.runs.size() > 6) text += ", &hellip; (" + std::to_string(r.runs.size()) + " runs)";
    return text;
}

// Curves need fill:none, as SVG fills a path with black by default. The rule for alt comes after
// those for tick and axis, so at equal weight its brown wins on the second scales.
const char* kStyle = R"(
body{font:14px/1.4 system-ui,sans-serif;margin:24px;color:#222;max-width:1100px}
h1{font-size:22px;margin:0 0 8px}h2{font-size:18px;margin:28px 0 8px}h3{font-size:15px;margin:0 0 6px}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}td,th{padding:2px 10px 2px 0;text-align:left;vertical-align:top}
table.list td,table.list th{border-bottom:1px solid #e4e4e4;padding:3px 10px 3px 4px}
.facts th{color:#555;font-weight:normal}
.record{border:1px solid #ddd;border-radius:6px;padding:12px;margin:14px 0}
.charts{display:flex;flex-wrap:wrap;gap:12px}
.legend span{display:inline-block;margin-right:14px}.legend i{display:inline-block;width:18px;height:0;border-top:2px solid;vertical-align:middle;margin-right:4px}
svg{background:#fff}.area{fill:#fafafa;stroke:#bbb}.grid{stroke:#e6e6e6}.tick{font-size:10px;fill:#666}.axis{font-size:11px;fill:#444}
.identity{fill:none;stroke:#999;stroke-dasharray:4 3;stroke-width:1}
.own{fill:none;stroke:#e08a00;stroke-dasharray:6 3;stroke-width:1.6}
.adapted{fill:none;stroke:#1f5fbf;stroke-width:2}
.table{fill:none;stroke:#d62728;stroke-width:1}.knot{fill:#d62728}
.bt2390{fill:none;stroke:#2ca02c;stroke-dasharray:2 2;stroke-width:1.8}.bt2390knee{fill:#2ca02c}
.clipmark{fill:#000}.alt{fill:#7a5a00}
.peak{fill:none;stroke:#6a3d9a;stroke-width:1.4}.kneex{fill:none;stroke:#1f5fbf;stroke-width:1.4}.kneey{fill:none;stroke:#2ca02c;stroke-width:1.4}
.low{stroke-opacity:.45}
.warn{color:#a33}.note{color:#555}
)";

// The source peak and the adapted knee point over the frames.
std::string timelineSection(const ReportData& d) {
    std::string html = "<h2>Timeline</h2>\n";
    // At least 100 nits, so the range is never empty; the largest finite peak then gets 5% of
    // headroom, 1000 ending the axis at 1050.
    double peakTop = 100.0;
    for (float p : d.sourcePeak)
        if (std::isfinite(p)) peakTop = std::max(peakTop, double(p));
    peakTop *= 1.05;
    html += "<div class=\"legend\"><span><i style=\"color:#6a3d9a\"></i>source peak (nits)</span></div>";
    html += timelineChart(d, "source peak per frame", peakTop,
                          {{"peak", [&](size_t i) { return double(d.sourcePeak[i]); }}}, "nits");
    html += "<div class=\"legend\"><span><i style=\"color:#1f5fbf\"></i>adapted knee point x</span>"
            "<span><i style=\"color:#2ca02c\"></i>adapted knee point y</span> (/4095)</div>";
    html += timelineChart(d, "adapted knee point per frame", 1.0,
                          {{"kneex", [&](size_t i) { return d.adaptedKneeX[i] / 4095.0; }},
                           {"kneey", [&](size_t i) { return d.adaptedKneeY[i] / 4095.0; }}},
                          "knee point");
    // 880 is the column limit of timelineChart(); the two numbers must stay equal.
    if (d.frameNumbers.size() > 880)
        html += "<p class=\"note\">Each column spans several frames; the faint line is the column's minimum, "
                "the solid one its maximum.</p>";
    return html;
}

// One row per distinct record; those drawn below link to their charts.
std::string recordTable(const ReportData& d) {
    std::string html = "<h2>Distinct records</h2>\n<table class=\"list\"><tr><th>record</th><th>frames</th><th>shown in</th>"
                       "<th>source peak</th><th>targeted</th><th>own curve</th><th>adapted curve</th>"
                       "<th>largest table deviation</th><th>in &Delta;E ITP (greys)</th></tr>\n";
    for (const ReportRecord& r : d.records) {
        html += "<tr><td>";
        // curveSection() counts records instead of looking at ids, so these links lead to a card
        // as long as ids number the records from 0 in list order.
        if (r.id < static_cast<int32_t>(d.chartLimit))
            html += "<a href=\"#record-" + std::to_string(r.id) + "\">" + std::to_string(r.id) + "</a>";
        else
            html += std::to_string(r.id);
        // runsText() returns markup and goes in as it is. Without a table both deviation cells are
        // a dash; an unknown panel peak blanks just the last.
        html += "</td><td>" + std::to_string(r.frameCount) + "</td><td>" + runsText(r) + "</td><td>" +
                general(r.sourcePeak) + " nits</td><td>" +
                std::to_string(r.record.targeted_system_display_maximum_luminance) + " nits</td><td>" +
                (r.record.tone_mapping_flag == 1 ? escape(curveText(r.record)) : std::string("none")) +
                "</td><td>" + escape(curveText(r.adapted)) + "</td><td>" +
                (r.table.empty() ? std::string("&ndash;") : number(r.deviation.largest, 5)) + "</td><td>" +
                (r.table.empty() || !(r.panel.peak > 0.0) ? std::string("&ndash;") : number(r.deviationItp.largest, 4)) +
                "</td></tr>\n";
    }
    return html + "</table>\n";
}

// A record's facts and its two charts.
std::string recordCard(const ReportRecord& r) {
    std::string html = "<div class=\"record\" id=\"record-" + std::to_string(r.id) + "\"><h3>Record " +
                       std::to_string(r.id) + " &mdash; " + std::to_string(r.frameCount) +
                       (r.frameCount == 1 ? " frame" : " frames") + " (" + runsText(r) + ")</h3>\n<table class=\"facts\">";
    html += "<tr><th>source peak</th><td>" + general(r.sourcePeak) + " nits (targeted display " +
            std::to_string(r.record.targeted_system_display_maximum_luminance) + " nits)</td></tr>";
    html += "<tr><th>own curve</th><td>" +
            (r.record.tone_mapping_flag == 1 ? escape(curveText(r.record))
                                             : std::string("none (tone_mapping_flag ") +
                                                   std::to_string(r.record.tone_mapping_flag) +
                                                   "): a basis curve is generated") +
            "</td></tr>";
    html += "<tr><th>adapted curve</th><td>" + escape(curveText(r.adapted)) + "</td></tr>";
    if (r.table.empty()) {
        html += "<tr><th>table</th><td class=\"warn\">no table</td></tr>";
    } else {
        html += "<tr><th>largest deviation</th><td>" + number(r.deviation.largest, 6) + " of full output, at input " +
                general(r.deviation.atInput) + " (table against the adapted curve)</td></tr>";
        if (r.panel.peak > 0.0) html += "<tr><th>in &Delta;E ITP</th><td>" + itpDeviationText(r) + "</td></tr>";
    }
    if (!r.blockReturned)
        html += "<tr><th>block</th><td class=\"warn\">getParams() returned no block for this record; the "
                "table comes from meta2lut_dtm</td></tr>";
    return html + "</table>\n<div class=\"charts\">" + curveChart(r) + gainChart(r) + "</div></div>\n";
}

// The charts of the first `chartLimit` records, and a note for the rest.
std::string curveSection(const ReportData& d) {
    std::string html =
        "<h2>Curves</h2>\n<div class=\"legend\"><span><i style=\"color:#999;border-top-style:dashed\"></i>identity</span>"
        "<span><i style=\"color:#e08a00;border-top-style:dashed\"></i>the record's own curve</span>"
        "<span><i style=\"color:#1f5fbf\"></i>curve adapted to the panel</span>"
        "<span><i style=\"color:#d62728\"></i>33-point table (gain interpolated linearly)</span>"
        "<span><i style=\"color:#2ca02c;border-top-style:dotted\"></i>BT.2390 EETF (static metadata: layer peak to "
        "panel)</span></div>\n"
        "<p class=\"note\">Black (left, bottom) axes are normalised: input 1 is the record's source peak, output 1 "
        "the panel peak; brown axes give source nits (top), panel nits (right) and, under the gain chart, the PQ "
        "signal of the input. A black triangle marks where a curve leaves the chart (its title: how far).</p>\n";
    size_t drawn = 0;
    for (const ReportRecord& r : d.records) {
        if (drawn >= d.chartLimit) break;
        ++drawn;
        html += recordCard(r);
    }
    // With 12 records and a limit of 10 the note speaks of 2 more; a limit of 0 draws none and
    // counts them all.
    if (d.records.size() > drawn)
        html += "<p class=\"note\">" + std::to_string(d.records.size() - drawn) +
                " more records are not drawn (see --report-records); their tables are in frames.csv.</p>\n";
    return html;
}

}  // namespace

// Input times source peak gives nits: 0.1 of 1000 reads 100. Callers use this only where the
// record has a table, as there is no deviation to quote otherwise.
std::string itpDeviationText(const ReportRecord& r) {
    return number(r.deviationItp.largest, 4) + " on greys, at input " + general(r.deviationItp.atInput) + " (" +
           nitsLabel(r.deviationItp.atInput * r.sourcePeak) + " nits); 1 is about one just noticeable difference";
}

void writeReport(FILE* out, const ReportData& d) {
    std::string html;
    html += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + escape(d.title) +
            "</title><style>" + kStyle + "</style></head><body>\n";
    html += "<h1>" + escape(d.title) + "</h1>\n<table class=\"facts\">";
    for (const auto& [name, value] : d.facts) html += "<tr><th>" + escape(name) + "</th><td>" + escape(value) + "</td></tr>";
    html += "</table>\n";
    for (const std::string& note : d.notes) html += "<p class=\"note\">" + escape(note) + "</p>\n";
    // An input without frames gets no timeline: timelineChart() would wrap around on frames - 1
    // and divide by zero.
    if (!d.frameNumbers.empty()) html += timelineSection(d);
    html += recordTable(d);
    html += curveSection(d);
    html += "</body></html>\n";
    fwrite(html.data(), 1, html.size(), out);
}

// The functions above have internal linkage; these wrappers open them to the preview page, so both
// pages show the same charts and escape alike.
std::string recordCurveChart(const ReportRecord& record) { return curveChart(record); }
std::string recordGainChart(const ReportRecord& record) { return gainChart(record); }
const char* reportStyleSheet() { return kStyle; }
std::string htmlEscape(const std::string& text) { return escape(text); }

}  // namespace tonemill::tool
