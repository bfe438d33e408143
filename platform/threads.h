// How many threads the program's work may use.
#pragma once

namespace tovra {

// The count that TOVRA_THREADS sets (a whole number from 1 up; others are
// ignored), or 0 for one per core the process may run on, as the library
// counts them.
int ThreadsToUse();

}  // namespace tovra
