#pragma once

namespace Json {
class Value;
}

class Hdr10Lut;

// The JSON preset reader: checks each entry of a preset file and files the
// valid ones into a store (PresetLists); every rejected entry is logged and
// skipped. The store's exported loading members are thin wrappers of these.
namespace tonemill {

// Hdr10Lut::load: opens and parses the file, then files its "eotf", "oetf"
// and "gamut_mapping" sections under the store's lock. False when the file
// cannot be opened or is not a JSON object. Never throws.
bool loadPresetFile(Hdr10Lut& store, const char* path);

// One section each; the EOTF and OETF lists are sorted afterwards.
void readEotfSection(Hdr10Lut& store, const Json::Value& eotf);
void readOetfSection(Hdr10Lut& store, const Json::Value& oetf);
void readGamutMappingSection(Hdr10Lut& store, const Json::Value& gamutMapping);

// Hdr10Lut::registerSingleOetf: one OETF entry of 33 + 33 values filed under
// the given transfer and keys, unsorted.
void readSingleOetf(Hdr10Lut& store, const Json::Value& entry, unsigned int transfer,
                    unsigned int rootKey, unsigned int key);

// An object with "function" and `count` "x-values" and "y-values"; logged
// when not.
bool hasLutShape(const Json::Value& entry, const char* kind, unsigned long count);

// The transfer index named by the entry's "function", or -1 (logged).
int transferFunctionOf(const Json::Value& entry);

}  // namespace tonemill
