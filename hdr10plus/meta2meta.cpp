#include "hdr10plus/meta2meta.h"

// STUB: replaced by the real implementation.
void meta2meta(unsigned int, unsigned int, _OrvaneHdrDynamicInfo&) {}
namespace tonemill {
void adaptRecord(unsigned int, _OrvaneHdrDynamicInfo&, TraceBuffer&) {}
}
