/*
 * Picks a thread count of at least 1: a valid TOVRA_THREADS wins, otherwise the processors this
 * process may run on count.
 */
#include "platform/threads.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tovra {

namespace {
constexpr long kMostThreads = 1024;
}

int CoresAvailable() {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    // Clears the lowest set bit per pass, so a mask of 0b1011 gives 3.
    int n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

int ThreadsToUse() {
  if (const char* value = std::getenv("TOVRA_THREADS"); value != nullptr && *value != '\0') {
    char* end = nullptr;
    const long n = std::strtol(value, &end, 10);
    // "4x" or 0 falls through to the cores; 5000 becomes 1024.
    if (*end == '\0' && n >= 1) return static_cast<int>(std::min(n, kMostThreads));
  }
  return CoresAvailable();
}

}  // namespace tovra
