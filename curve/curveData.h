#pragma once

#include <cstdint>

#include "tonemill/OrvaneHdrDynamicInfo.h"

// A curve evaluated at the integer inputs 0..mRange.
class curveData {
public:
    virtual ~curveData() {}
    virtual int getY(int x) = 0;

    _OrvaneHdrDynamicInfo mMeta;  // the source's own copy of a record
    int32_t mRange;               // largest input
    uint32_t mLuminance;          // nits; lower bound of the EOTF normalisation peak
};

// The record's knee-point-and-Bezier tone curve as the ratio of normalised
// output to normalised input, 1048575 standing for 1.
class OETFCurveData : public curveData {
public:
    int getY(int x) override;
};

// The PQ EOTF of a 10-bit code, clipped at the peak of the record's
// statistics (at least mLuminance, at most 10000 nits); 65535 is the peak.
class EOTFCurveData : public curveData {
public:
    int getY(int x) override;
};
