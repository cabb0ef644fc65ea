// Random bytes from the system's random source: the generator the system's
// key functions use, not a sequence seeded from the clock. Windows only
// (random_win.cpp); the portable core receives such bytes as values.
#pragma once

#include <cstddef>

// Fills `out` with `count` random bytes; false (and `out` undefined) when
// the system gives none.
bool SystemRandomBytes(void* out, size_t count);
