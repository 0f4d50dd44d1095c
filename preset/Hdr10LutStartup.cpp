/*
 * Loads a preset only when a path is given, then dumps the tables whether that load succeeded,
 * failed or was skipped.
 */
#include "preset/Hdr10LutStartup.h"

#include "base/log.h"
#include "tonemill/Hdr10Lut.h"

namespace tonemill {

void startPresetStore(Hdr10Lut& store, const char* presetPath) {
    const bool named = presetPath != nullptr && presetPath[0] != '\0';
    logDebug("Loading HDR10 preset from %s", named ? presetPath : "no hdr10 preset file");
    if (named) store.load(presetPath);
    store.showEotf();
    store.showOetf();
    store.showGM();
}

}  // namespace tonemill
