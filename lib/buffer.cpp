#include "lib/buffer.h"

#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#endif

namespace tovra::detail {

Buffer AllocateHugeBuffer(size_t n) noexcept {
#if defined(__linux__) && !defined(__EMSCRIPTEN__) && defined(MADV_HUGEPAGE)
  // Aligned to a huge page, and asked for in them (which the system may
  // refuse: the buffer works either way).
  void* p = nullptr;
  if (::posix_memalign(&p, kHugePage, n) != 0) return nullptr;
  (void)::madvise(p, n, MADV_HUGEPAGE);
  return Buffer(static_cast<uint8_t*>(p));
#else
  return AllocateBuffer(n);
#endif
}

}  // namespace tovra::detail
