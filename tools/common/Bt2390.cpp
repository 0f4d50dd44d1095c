/*
 * Rolls a source luminance off to a display's range in PQ scaled to the source: makeBt2390Eetf
 * derives the curve's parameters once, and the other two functions read them and undo the scaling
 * with the same blackPq and whitePq.
 */
#include "tools/common/Bt2390.h"

#include <algorithm>

#include "tools/common/ColourScience.h"

namespace tonemill::tool {

Bt2390Eetf makeBt2390Eetf(const Bt2390Range& range) {
    Bt2390Eetf e;
    e.blackPq = pqInverseEotf(range.sourceBlack);
    e.whitePq = pqInverseEotf(range.sourceWhite);
    const double span = e.whitePq - e.blackPq;
    if (!(span > 0.0)) {  // no source range: everything is its white
        e.minLum = e.maxLum = 1.0;
        e.kneeStart = 1.0;
        return e;
    }
    e.minLum = (pqInverseEotf(range.displayMin) - e.blackPq) / span;
    e.maxLum = (pqInverseEotf(range.displayPeak) - e.blackPq) / span;
    // A display far below the source puts KS under 0; the spline then starts
    // at black.
    e.kneeStart = std::max(0.0, 1.5 * e.maxLum - 0.5);
    return e;
}

double applyBt2390(const Bt2390Eetf& e, double nits) {
    const double span = e.whitePq - e.blackPq;
    // Tested before the division below; the negated form also catches a NaN span.
    if (!(span > 0.0)) return pqEotf(e.whitePq);
    const double e1 = std::clamp((pqInverseEotf(nits) - e.blackPq) / span, 0.0, 1.0);
    double e2 = e1;
    // The second test keeps the divisor 1 - ks above zero.
    if (e1 >= e.kneeStart && e.kneeStart < 1.0) {
        const double ks = e.kneeStart;
        const double t = (e1 - ks) / (1.0 - ks);
        const double t2 = t * t, t3 = t2 * t;
        // With maxLum 0.8 and ks 0.7, t = 0 gives 0.7 at slope 1, joining the unchanged part
        // smoothly, and t = 1 gives 0.8.
        e2 = (2.0 * t3 - 3.0 * t2 + 1.0) * ks + (t3 - 2.0 * t2 + t) * (1.0 - ks) + (-2.0 * t3 + 3.0 * t2) * e.maxLum;
    }
    const double u = 1.0 - e2;
    const double e3 = e2 + e.minLum * (u * u) * (u * u);
    return pqEotf(e3 * span + e.blackPq);
}

double bt2390KneeStartNits(const Bt2390Eetf& e) { return pqEotf(e.kneeStart * (e.whitePq - e.blackPq) + e.blackPq); }

}  // namespace tonemill::tool
