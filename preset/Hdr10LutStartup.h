#pragma once

class Hdr10Lut;

namespace tonemill {

// What a store does when it is built: the preset banner at debug priority,
// a load of `presetPath` unless it is empty, then the three table dumps.
// The constructor passes the build-time setting TONEMILL_HDR10_PRESET.
void startPresetStore(Hdr10Lut& store, const char* presetPath);

}  // namespace tonemill
