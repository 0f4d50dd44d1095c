#include "preset/Hdr10Lut.h"

#include <json/json.h>

// STUB: replaced by the real implementation.
Hdr10Lut gHdr10Lut;
Hdr10Lut::Hdr10Lut() {}
Hdr10Lut::~Hdr10Lut() {}
bool Hdr10Lut::load(const char*) { return false; }
void Hdr10Lut::showEotf() {}
void Hdr10Lut::showOetf() {}
void Hdr10Lut::showGM() {}
Hdr10Lut::EotfPosition Hdr10Lut::getEotf(unsigned int, unsigned int) { return eotfNotFound(); }
Hdr10Lut::OetfRootPosition Hdr10Lut::getOetfRoot(unsigned int, unsigned int) { return oetfNotFound(); }
Hdr10Lut::OetfPosition Hdr10Lut::getOetf(OetfRootPosition root, unsigned int) { return root->second.begin(); }
Hdr10Lut::GamutMappingPosition Hdr10Lut::getGamutMapping(unsigned int, unsigned int) { return gamutMappingEnd(); }
void Hdr10Lut::initializeEotf(Json::Value&) {}
void Hdr10Lut::initializeOetf(Json::Value&) {}
void Hdr10Lut::initializeGamutMapping(Json::Value&) {}
void Hdr10Lut::registerSingleOetf(Json::Value&, unsigned int, unsigned int, unsigned int) {}
bool Hdr10Lut::validateJsonLut(Json::Value&, const char*, unsigned long) { return false; }
int Hdr10Lut::getTransferFunctionType(Json::Value&) { return -1; }
