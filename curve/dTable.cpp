#include "curve/dTable.h"

// STUB: replaced by the generated table.
const double dTable[1025] = {};
