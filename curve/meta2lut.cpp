#include "curve/meta2lut.h"

// STUB: replaced by the real implementation.
void meta2lut_dtm(unsigned int, unsigned int, void*, unsigned int*, unsigned int*, unsigned int) {}
void meta2lut_eotf(unsigned int, void*, unsigned int*, unsigned int*, unsigned int) {}
namespace tonemill {
void meta2lutDtm(unsigned int, unsigned int, const void*, unsigned int*, unsigned int*, unsigned int, TraceBuffer&) {}
}
