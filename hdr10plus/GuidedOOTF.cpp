#include "tonemill/GuidedOOTF.h"

#include <algorithm>

#include "base/log.h"
#include "base/units.h"
#include "hdr10plus/FloatCompare.h"
#include "hdr10plus/OOTFTuning.h"
#include "tonemill/BasisOOTF.h"

using tonemill::clampUnit;
using tonemill::kGuidedTuning;
using tonemill::smallerOf;

namespace {

// The in-memory curve holds kMaxAnchors (14) inner anchors, so order 15 is
// the highest it can describe; a larger order is read as 15.
constexpr uint32_t kMaxAnchors = tonemill::kMaxAnchors;
constexpr uint32_t kMaxOrder = kMaxAnchors + 1;

// Number of anchor slots an order fills: order - 1, none for order 0.
uint32_t anchorSlots(uint32_t order) { return order == 0 ? 0 : std::min(order - 1, kMaxAnchors); }

// Knee point and anchors of a curve that is the straight line: anchor i is
// (i + 1) / order.
void writeStraightLine(CurveParameters& out, double knee, uint32_t order, const double* line) {
    out.knee_point_x = knee;
    out.knee_point_y = knee;
    out.order = order;
    for (uint32_t i = 0; i < anchorSlots(order); ++i) out.bezier_curve_anchors[i] = line[i];
}

}  // namespace

void GuidedOOTF(LuminanceParameters& lum, CurveParameters& in, float sourcePeak, unsigned int targetedPeak,
                unsigned int panelPeak, CurveParameters& out) {
    const float targetedF = static_cast<float>(targetedPeak);
    const float panelF = static_cast<float>(panelPeak);
    const float targetedOrSource = targetedF > sourcePeak ? targetedF : sourcePeak;
    const float panelOrSource = panelF > sourcePeak ? panelF : sourcePeak;

    const uint32_t order = std::min(in.order, kMaxOrder);
    // Blend entries: order - 1, at least one; the arrays bound it at 14 even
    // for an order of 0, where order - 1 wraps.
    uint32_t blendCount = order - 1u;
    if (blendCount == 0) blendCount = 1;
    blendCount = std::min(blendCount, kMaxAnchors);

    double line[kMaxAnchors] = {};
    for (uint32_t i = 0; i < blendCount; ++i) {
        line[i] = static_cast<double>(i + 1) / static_cast<double>(order);
    }

    if (panelPeak < kGuidedTuning.darkestPanel) {
        static_assert(kGuidedTuning.darkestPanel == 200, "the message names the darkest panel");
        tonemill::logError("Error GuidedOOTF : target peak under 200 nits not supported at this time");
        writeStraightLine(out, 0.0, order, line);
        return;
    }
    if (targetedPeak == panelPeak) {
        out = in;
        return;
    }
    if (panelF >= sourcePeak) {
        writeStraightLine(out, static_cast<double>(kGuidedTuning.straightLineKnee), order, line);
        return;
    }

    const float targetedRatio = targetedF / targetedOrSource;
    const float panelRatio = panelF / panelOrSource;

    // The record's own anchor i, or the straight line where it has none.
    auto metadataAnchor = [&](uint32_t i) -> double {
        if (order != 0 && i < order - 1) return in.bezier_curve_anchors[i];
        return static_cast<double>(i + 1) / static_cast<double>(order);
    };

    double anchors[kMaxAnchors] = {};
    double kneeY;
    if (panelPeak > targetedPeak) {
        // Between the targeted display and the source peak: towards the
        // straight line, fully at the source peak.
        const float toLine = clampUnit((panelRatio - targetedRatio) / (1.0f - targetedRatio));
        const float keep = 1.0f - toLine;
        kneeY = clampUnit(in.knee_point_y * static_cast<double>(keep) +
                          static_cast<double>(toLine * kGuidedTuning.straightLineKnee));
        for (uint32_t i = 0; i < blendCount; ++i) {
            anchors[i] = line[i] * static_cast<double>(toLine) + metadataAnchor(i) * static_cast<double>(keep);
        }
    } else {
        // Between the darkest panel and the targeted display: towards the
        // basis curve of the darkest panel, fully at its peak.
        const float darkestF = static_cast<float>(kGuidedTuning.darkestPanel);
        const float darkestRatio = darkestF / panelOrSource;
        const float toRecord = clampUnit((panelRatio - darkestRatio) / (targetedRatio - darkestRatio));
        const float toBasis = 1.0f - toRecord;
        CurveParameters basis{};
        BasisOOTF(lum, darkestF, sourcePeak, basis);
        kneeY = clampUnit(in.knee_point_y * static_cast<double>(toRecord) +
                          basis.knee_point_y * static_cast<double>(toBasis));
        // Beyond its ninth anchor the basis curve continues as (i + 1) / 10,
        // above 1 from i = 10 on; that is not clamped.
        auto basisAnchor = [&](uint32_t i) -> double {
            if (basis.order != 0 && i < basis.order - 1) return basis.bezier_curve_anchors[i];
            return static_cast<double>(i + 1) / static_cast<double>(basis.order);
        };
        for (uint32_t i = 0; i < blendCount; ++i) {
            anchors[i] = metadataAnchor(i) * static_cast<double>(toRecord) +
                         basisAnchor(i) * static_cast<double>(toBasis);
        }
    }

    const double kneeX = kneeY * static_cast<double>(panelRatio);
    const float p1 = tonemill::calcP1(static_cast<float>(kneeX), static_cast<float>(kneeY), panelF, sourcePeak,
                                      tonemill::kP1Tuning, nullptr);
    anchors[0] = static_cast<double>(p1);
    for (uint32_t j = 1; j < blendCount; ++j) {
        anchors[j] = smallerOf(anchors[j], static_cast<double>(j + 1) * static_cast<double>(p1));
    }

    out.knee_point_x = kneeX;
    out.knee_point_y = kneeY;
    out.order = order;
    for (uint32_t i = 0; i < anchorSlots(order); ++i) out.bezier_curve_anchors[i] = anchors[i];
}
