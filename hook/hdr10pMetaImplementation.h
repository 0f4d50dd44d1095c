#pragma once

#include "tonemill/export.h"
#include "tonemill/hdr10pMetaInterface.h"

// The default hook: the interface's own do-nothing operations.
class TONEMILL_EXPORT hdr10pMetaImplementation : public hdr10pMetaInterface {
public:
    ~hdr10pMetaImplementation() override;
};
