/*
 * Reads the environment afresh on each call, keeping no state.
 */
#include "platform/threads.h"

#include <algorithm>
#include <cstdlib>

namespace tovra {

namespace {
constexpr long kMostThreads = 1024;
}

int ThreadsToUse() {
  if (const char* value = std::getenv("TOVRA_THREADS"); value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // Capped before the cast: "5000", or an overflow strtol returns as LONG_MAX, gives 1024; "8x"
    // falls through to 0.
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min(n, kMostThreads));
  }
  return 0;
}

}  // namespace tovra
