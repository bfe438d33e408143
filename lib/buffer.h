// Bytes from malloc, released with free: buffers that are not cleared, so
// that only the pages written are ever touched.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tovra::detail {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t[], FreeDeleter>;

// n bytes, or null when they cannot be had.
inline Buffer AllocateBuffer(size_t n) noexcept { return Buffer(static_cast<uint8_t*>(std::malloc(n))); }

}  // namespace tovra::detail
