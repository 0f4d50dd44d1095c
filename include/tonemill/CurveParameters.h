#pragma once

#include <cstdint>

// The in-memory tone curve: a knee point and the inner anchors of a Bezier
// curve of order `order`, all normalised to 0..1.
struct CurveParameters {
    double knee_point_x;
    double knee_point_y;
    uint32_t order;
    double bezier_curve_anchors[14];
};
