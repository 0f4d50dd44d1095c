#include "tools/common/StaticMetadata.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tonemill::tool {

namespace {

unsigned roundedNits(double nits) { return unsigned(std::lround(std::min(nits, 10000.0))); }

std::string nitsText(double nits) {
    char text[32];
    snprintf(text, sizeof text, "%g", nits);
    return text;
}

}  // namespace

StaticPeak staticPeakOf(const StaticMetadata& film) {
    const bool masteringGiven = film.masteringPeak >= 0.5;
    if (film.maxCll >= 0.5 && (!masteringGiven || film.maxCll <= film.masteringPeak))
        return {roundedNits(film.maxCll), "the film's MaxCLL", false};
    if (masteringGiven) return {roundedNits(film.masteringPeak), "the film's mastering display peak", false};
    return {1000, "assumed: the film gives no MaxCLL or mastering display", true};
}

std::string describeStaticMetadata(const StaticMetadata& film) {
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
    if (film.maxCll > 0.0) add("MaxCLL " + nitsText(film.maxCll) + " cd/m2");
    if (film.maxFall > 0.0) add("MaxFALL " + nitsText(film.maxFall) + " cd/m2");
    if (film.masteringPeak > 0.0)
        add("mastering display " + nitsText(film.masteringMin) + "-" + nitsText(film.masteringPeak) + " cd/m2");
    return text.empty() ? "none" : text;
}

}  // namespace tonemill::tool
