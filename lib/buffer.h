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

// The size of a huge page, where the system has them (on x86-64 Linux).
inline constexpr size_t kHugePage = size_t{2} << 20;
// The same, for a buffer of whole huge pages that is filled as soon as it
// is had (a source read ahead): where the system gives huge pages on
// asking, in them, so that filling it takes one page fault for 2 MiB
// rather than one for each 4 KiB (buffer.cpp).
Buffer AllocateHugeBuffer(size_t n) noexcept;

// A buffer kept between calls: grown only, and lent to each call that
// needs one.
struct BufferSlot {
  Buffer bytes;
  size_t size = 0;

  // At least n bytes (what it held is lost), or false when they cannot be
  // had.
  bool AtLeast(size_t n) noexcept {
    if (bytes && size >= n) return true;
    bytes = AllocateBuffer(n);
    size = bytes ? n : 0;
    return size != 0;
  }
};

}  // namespace tovra::detail
