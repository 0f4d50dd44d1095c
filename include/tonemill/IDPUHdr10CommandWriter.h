#pragma once

#include "tonemill/export.h"
#include "tonemill/hdrCoef.h"

// The host's view of the plug-in. The virtual slot order is part of the host
// interface. Layers are indexed 0..15; per frame the host declares layers,
// calls getParams() and loads the block it returns.
class TONEMILL_EXPORT IDPUHdr10CommandWriter {
public:
    virtual ~IDPUHdr10CommandWriter();
    virtual bool setLayerStaticMetadata(int index, int dataspace, unsigned int min_luminance,
                                        unsigned int max_luminance) = 0;
    // `data` is a 312-byte _OrvaneHdrDynamicInfo kept by pointer; any other
    // size drops the layer's record.
    virtual bool setLayerOpaqueData(int index, void* data, unsigned long size) = 0;
    virtual bool setLayerImageInfo(int index, unsigned int value, bool alpha_premult) = 0;
    virtual bool setTargetInfo(int dataspace, void* data) = 0;
    virtual void setTargetDisplayLuminance(unsigned int min_luminance, unsigned int max_luminance) = 0;
    // The writer's block, or null when no layer was declared or a layer failed.
    virtual hdrCoef* getParams() = 0;
    // Copies tm_x and tm_y of the writer's block into `coef`.
    virtual void getTM(hdrCoef* coef) = 0;
    virtual void putParams(hdrCoef* coef) = 0;

    static IDPUHdr10CommandWriter* createInstance();
};
