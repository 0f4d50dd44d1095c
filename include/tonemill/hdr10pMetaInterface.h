#pragma once

#include "tonemill/export.h"

// The metadata-hook plug-in interface. The virtual slot order is part of the
// host interface.
class hdr10pMetaInterface {
public:
    virtual ~hdr10pMetaInterface() {}
    // Takes two metadata buffers and three values; the default does nothing
    // and returns 0.
    virtual int meta2meta(void*, unsigned int, unsigned int, void*, unsigned int) { return 0; }
    virtual void setLogLevel(int) {}

    TONEMILL_EXPORT static hdr10pMetaInterface* createInstance();
};
