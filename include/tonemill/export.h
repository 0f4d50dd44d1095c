#pragma once

// Marks the names a host may resolve in the shipped libraries. Everything
// else is compiled with hidden visibility.
#if defined(__GNUC__)
#define TONEMILL_EXPORT __attribute__((visibility("default")))
#else
#define TONEMILL_EXPORT
#endif
