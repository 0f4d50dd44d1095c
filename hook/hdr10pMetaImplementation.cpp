/*
 * Each createInstance call allocates a separate hook, which the caller must delete.
 */
#include "hook/hdr10pMetaImplementation.h"

hdr10pMetaImplementation::~hdr10pMetaImplementation() {}

hdr10pMetaInterface* hdr10pMetaInterface::createInstance() {
    return new hdr10pMetaImplementation();
}
