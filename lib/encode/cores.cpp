/*
 * Counts the processors in the process's affinity mask, falling back on the hardware's count where
 * the mask cannot be had. The result is at least 1.
 */
#include "lib/encode/cores.h"

#include <algorithm>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace tovra::detail {

int CoresAvailable() noexcept {
#if defined(_WIN32)
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    int n = 0;
    // Each pass clears the lowest set bit, so a mask of binary 1011 takes three.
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

}  // namespace tovra::detail
