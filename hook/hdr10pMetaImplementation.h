#pragma once

#include "base/export.h"
#include "hook/hdr10pMetaInterface.h"

// The default hook: the interface's own do-nothing operations.
class TONEMILL_EXPORT hdr10pMetaImplementation : public hdr10pMetaInterface {
public:
    ~hdr10pMetaImplementation() override;
};
