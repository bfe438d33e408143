// How many threads the program's work may use.
#pragma once

namespace tovra {

// The cores the process may run on (its affinity), or the count that
// TOVRA_THREADS sets (a whole number from 1 up; others are ignored).
int ThreadsToUse();

// The cores the process may run on.
int CoresAvailable();

}  // namespace tovra
