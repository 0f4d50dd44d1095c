#pragma once

#include <string>

namespace tonemill::tool {

// A film's HDR10 static metadata (ST 2086 mastering display, CTA-861.3
// content light levels), in cd/m²; 0 where the film does not give it.
struct StaticMetadata {
    double masteringPeak = 0.0;  // the mastering display's maximum luminance
    double masteringMin = 0.0;   // its minimum
    double maxCll = 0.0;         // the brightest pixel of the film (MaxCLL)
    double maxFall = 0.0;        // the brightest frame average (MaxFALL)
    bool any() const { return masteringPeak > 0.0 || maxCll > 0.0; }
};

// The static peak a display takes for a layer, as nits the host tells the
// library, and where it came from ("the film's MaxCLL", ...).
struct StaticPeak {
    unsigned nits = 1000;
    std::string source;
    bool assumed = true;  // neither the user nor the film gave it
};

// The peak of a layer of this film, as a display stack chooses it: MaxCLL
// when the film gives one at or below its mastering display's peak (the
// content's own brightest pixel, which no mastering display exceeds), else
// the mastering display's peak, else 1000 cd/m² (the usual HDR10 grade)
// with `assumed` set. MaxCLL above the mastering peak is taken as a
// mistake and ignored. Rounded to the nearest cd/m², at most 10000.
StaticPeak staticPeakOf(const StaticMetadata& film);

// "MaxCLL 1500 cd/m2, MaxFALL 400 cd/m2, mastering display 0.005-4000
// cd/m2", or "none".
std::string describeStaticMetadata(const StaticMetadata& film);

}  // namespace tonemill::tool
