#pragma once

#include <array>
#include <vector>

namespace tonemill::tool {

// ICtCp of ITU-R BT.2100 (the PQ form) and the colour difference ΔE ITP of
// ITU-R BT.2124 built on it. Light in, as everywhere in the tool, is linear
// BT.2020 RGB in cd/m² (absolute: 10000 is the top of PQ).

struct Ictcp {
    double i = 0.0;   // intensity: the PQ signal for a grey
    double ct = 0.0;  // blue-yellow
    double cp = 0.0;  // red-green
};

// Linear BT.2020 RGB in cd/m² to LMS (the BT.2100 matrix, coefficients in
// 1/4096), PQ on each of L, M, S, then the ICtCp matrix (1/4096 too).
// Values below 0 are taken as 0 and above 10000 as 10000 cd/m².
Ictcp ictcpFromBt2020(const std::array<double, 3>& nits);

// ΔE ITP = 720 · sqrt(ΔI² + (ΔCt / 2)² + ΔCp²): 1 is about one just
// noticeable difference (in a dark surround, for the most sensitive viewer).
double deltaEItp(const Ictcp& a, const Ictcp& b);
double deltaEItp(const std::array<double, 3>& nitsA, const std::array<double, 3>& nitsB);

// Of two greys (R = G = B, so Ct = Cp = 0 and I is the PQ signal):
// 720 · |PQ(a) − PQ(b)|, luminance in cd/m².
double deltaEItpOfGreys(double nitsA, double nitsB);

// The same conversion for many pixels: PQ through a table indexed by the bits
// of the luminance (512 steps an octave from 2^-64 to 2^14 cd/m², linear
// between them), which keeps ΔE ITP within 4e-5 of the direct formula above
// 1e-18 cd/m² (below 2^-64 cd/m² it is linear from 0, where the PQ formula
// itself jumps by 5e-4 JND). Made once (a 320 kB table), read from any thread.
class FastIctcp {
public:
    FastIctcp();
    // PQ signal of a luminance in cd/m².
    double pq(double nits) const;
    Ictcp fromBt2020(const std::array<double, 3>& nits) const;

private:
    std::vector<double> mPq;
};

}  // namespace tonemill::tool
